/*
 * Turns an event into one text frame and copies it into the queue of each open stream, where next
 * hands it out in order. The hub's lock guards the list, and each stream's own lock guards its
 * queue and closed flag; where both are needed, the hub's is taken first. Closing only marks a
 * stream and wakes its waiters, so it stays listed until unsubscribe removes it.
 */
#include "shell/events.hpp"

#include <algorithm>

namespace lu::shell {

std::string sse_frame(std::string_view event, std::string_view json) {
  std::string frame = "event: ";
  // A line break inside the name would end the field early; names never carry one.
  for (char c : event) frame += (c == '\n' || c == '\r') ? ' ' : c;
  frame += "\ndata: ";
  frame += json;  // compact JSON never contains a raw line break
  frame += "\n\n";
  return frame;
}

std::optional<std::string> EventHub::Stream::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mu_);
  // One fixed deadline keeps early wake-ups from stretching the wait.
  while (!closed_ && frames_.empty() && lock.wait_until(cv_, deadline) == std::cv_status::no_timeout) {
  }
  // Closing wins over queued frames: those still waiting are not handed out.
  if (closed_ || frames_.empty()) return std::nullopt;
  std::string frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

bool EventHub::Stream::closed() const {
  MutexLock lock(mu_);
  return closed_;
}

void EventHub::close(Stream& s) {
  {
    MutexLock lock(s.mu_);
    s.closed_ = true;
  }
  s.cv_.notify_all();
}

std::shared_ptr<EventHub::Stream> EventHub::subscribe() {
  auto s = std::make_shared<Stream>();
  MutexLock lock(mu_);
  streams_.push_back(s);
  return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Stream>& stream) {
  close(*stream);
  MutexLock lock(mu_);
  std::erase(streams_, stream);
}

void EventHub::broadcast(std::string_view event, std::string_view json) {
  std::string frame = sse_frame(event, json);
  MutexLock lock(mu_);
  for (auto& s : streams_) {
    bool overflow = false;
    {
      MutexLock slock(s->mu_);
      if (s->closed_) continue;
      if (s->frames_.size() >= kMaxQueued) {
        overflow = true;
      } else {
        s->frames_.push_back(frame);
      }
    }
    // close takes the stream's lock itself, so it must run after slock is released.
    if (overflow) close(*s);  // the page reconnects and asks for fresh state
    s->cv_.notify_all();
  }
}

void EventHub::close_all() {
  MutexLock lock(mu_);
  for (auto& s : streams_) close(*s);
}

void EventHub::drop_oldest() {
  MutexLock lock(mu_);
  for (auto& s : streams_) {
    // Streams are listed in order of arrival; skipping closed ones lets repeated calls each close
    // another.
    if (s->closed()) continue;
    close(*s);
    return;
  }
}

std::size_t EventHub::subscribers() const {
  MutexLock lock(mu_);
  return streams_.size();
}

}  // namespace lu::shell
