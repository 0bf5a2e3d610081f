// The loopback server's front door. Any local process can connect without the token, so
// no connection may hold a thread while it is idle or slow: one door thread waits on
// every open connection at once and hands a connection to a worker only when a request
// head has fully arrived within the request timeout (else the connection is closed).
// Event streams (capped: the oldest is dropped when a new one needs its place) and the
// image routes (/thumb/, /card/, which wait on renders) run on workers of their own, so
// they never take the command workers. A request's body is read with the same timeout
// per read and is capped in bytes whatever its framing.
// Assumes HTTP/1.1 over loopback TCP; never lets one client delay another's command.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/base/thread_safety.hpp"

namespace lu::shell {

struct FrontDoorLimits {
  std::chrono::milliseconds request_timeout{5000};  // a whole head; each read of a body
  std::chrono::milliseconds write_timeout{5000};    // each write of an answer or event
  std::size_t command_workers = 16;
  // Thumbnail and card requests wait on renders that can take seconds each: they have
  // workers of their own, so that a thousand of them never hold up a command.
  std::size_t scheme_workers = 8;
  std::size_t event_workers = 16;                   // open event streams at most
  std::size_t max_connections = 512;                // waiting at the door; the oldest goes first
  std::uint64_t max_raw_body = 0;                   // bytes after the head, framing included
};

class FrontDoor : public httplib::Server {
 public:
  // `drop_oldest_stream` ends the oldest event stream (called when every event worker
  // is taken and another stream arrives).
  FrontDoor(FrontDoorLimits limits, std::function<void()> drop_oldest_stream);
  ~FrontDoor() override;
  FrontDoor(const FrontDoor&) = delete;
  FrontDoor& operator=(const FrontDoor&) = delete;

  // Starts the door thread and the workers, and lengthens the queue of connections not
  // yet accepted; call after binding, before listen_after_bind().
  void start_door();
  // Closes every waiting connection and joins the door thread and the workers (call
  // after stop(); requests being served finish first).
  void stop_door() EXCLUDES(mu_);
  // From a handler: the connection of the request being served closes after its answer
  // (a refused request, or a body cut off at its cap, leaves unread bytes behind).
  static void close_after_answer();
  // Open connections, waiting or served (for tests and the log).
  std::size_t connections() const { return open_.load(); }

  struct Conn;

 private:
  class Pool;
  bool process_and_close_socket(socket_t sock) override;
  void door_loop() EXCLUDES(mu_);
  void admit(std::unique_ptr<Conn> conn) EXCLUDES(mu_);
  void dispatch(std::unique_ptr<Conn> conn);
  void serve(std::unique_ptr<Conn> conn);
  void wake();

  FrontDoorLimits limits_;
  std::function<void()> drop_oldest_stream_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> open_{0};
  int wake_fd_ = -1;
  std::atomic<int> listen_fd_{-1};  // the bound socket, seen when the server makes it
  Mutex mu_;
  std::vector<std::unique_ptr<Conn>> incoming_ GUARDED_BY(mu_);
  std::thread door_;
  std::unique_ptr<Pool> commands_;
  std::unique_ptr<Pool> schemes_;
  std::unique_ptr<Pool> events_;
};

}  // namespace lu::shell
