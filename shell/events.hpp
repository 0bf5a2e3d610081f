// Native events to every connected page as Server-Sent Events. Any thread may emit; each
// connection has its own bounded queue, so a stalled page can never hold up an emitter.
// Never blocks an emitter on the network.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/thread_safety.hpp"

namespace lu::shell {

// One event in the wire form: "event: NAME\ndata: JSON\n\n".
std::string sse_frame(std::string_view event, std::string_view json);

class EventHub {
 public:
  // One subscriber (one open event stream).
  class Stream {
   public:
    // The next frame; none after the timeout (send a keep-alive) or once closed.
    std::optional<std::string> next(std::chrono::milliseconds timeout) EXCLUDES(mu_);
    bool closed() const EXCLUDES(mu_);

   private:
    friend class EventHub;
    mutable Mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> frames_ GUARDED_BY(mu_);
    bool closed_ GUARDED_BY(mu_) = false;
  };

  // Frames a subscriber may have waiting before it is dropped (its page reconnects).
  static constexpr std::size_t kMaxQueued = 4096;

  std::shared_ptr<Stream> subscribe() EXCLUDES(mu_);
  void unsubscribe(const std::shared_ptr<Stream>& stream) EXCLUDES(mu_);
  // Queues the frame for every subscriber.
  void broadcast(std::string_view event, std::string_view json) EXCLUDES(mu_);
  // Closes every stream (shutdown).
  void close_all() EXCLUDES(mu_);
  // Closes the stream open the longest (its page reconnects), to make room for a new one.
  void drop_oldest() EXCLUDES(mu_);
  std::size_t subscribers() const EXCLUDES(mu_);

 private:
  static void close(Stream& s) EXCLUDES(s.mu_);
  mutable Mutex mu_;
  std::vector<std::shared_ptr<Stream>> streams_ GUARDED_BY(mu_);
};

}  // namespace lu::shell
