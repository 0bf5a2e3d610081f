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
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    bool closed() const;

   private:
    friend class EventHub;
    mutable Mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> frames_ GUARDED_BY(mu_);
    bool closed_ GUARDED_BY(mu_) = false;
  };

  // Frames a subscriber may have waiting before it is dropped (its page reconnects).
  static constexpr std::size_t kMaxQueued = 4096;

  std::shared_ptr<Stream> subscribe();
  void unsubscribe(const std::shared_ptr<Stream>& stream);
  // Queues the frame for every subscriber.
  void broadcast(std::string_view event, std::string_view json);
  // Closes every stream (shutdown).
  void close_all();
  // Closes the stream open the longest (its page reconnects), to make room for a new one.
  void drop_oldest();
  std::size_t subscribers() const;

 private:
  static void close(Stream& s);
  mutable Mutex mu_;
  std::vector<std::shared_ptr<Stream>> streams_ GUARDED_BY(mu_);
};

}  // namespace lu::shell
