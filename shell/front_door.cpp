#include "shell/front_door.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

namespace lu::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHead = 64u << 10;   // request line and headers together
constexpr std::size_t kRecvChunk = 64u << 10;
constexpr auto kBodyDeadline = std::chrono::seconds(60);  // a whole body, however it trickles
constexpr auto kDrainTime = std::chrono::milliseconds(500);

// A TaskQueue that runs the accept loop's task at once: the task only hands the socket
// to the door thread, so the accept loop never waits for a worker.
class InlineQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

int ms_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Whether the bytes hold a complete request head (its empty line).
bool head_complete(std::string_view buf) {
  return buf.find("\r\n\r\n") != std::string_view::npos || buf.find("\n\r\n") != std::string_view::npos;
}

bool is_event_stream(std::string_view head) {
  constexpr std::string_view kEvents = "GET /events";
  return head.substr(0, kEvents.size()) == kEvents && head.size() > kEvents.size() &&
         (head[kEvents.size()] == ' ' || head[kEvents.size()] == '?');
}

// A request for an image route: answered after a render, so served apart from commands.
bool is_scheme_request(std::string_view head) {
  for (std::string_view route : {"GET /thumb/", "GET /card/", "HEAD /thumb/", "HEAD /card/"}) {
    if (head.substr(0, route.size()) == route) return true;
  }
  return false;
}

}  // namespace

struct FrontDoor::Conn {
  int fd = -1;
  std::string buf;               // bytes received and not yet served
  Clock::time_point deadline;    // the head must be complete by then
  std::uint64_t seq = 0;         // arrival order: the oldest waiting goes first when full
  bool draining = false;         // answered and closing: unread bytes are discarded until then
  bool close_after = false;      // set while served: no further request on this connection
};

namespace {

thread_local FrontDoor::Conn* t_serving = nullptr;

// The stream httplib reads a request from and writes its answer to: the head bytes the
// door thread already holds, then the socket, each read waiting at most the request
// timeout and the body capped in bytes. Bytes past this request (a pipelined next one)
// stay in the connection's buffer.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(FrontDoor::Conn& conn, const FrontDoorLimits& limits, std::size_t head_len)
      : conn_(conn), limits_(limits), head_len_(head_len), body_deadline_(Clock::now() + kBodyDeadline) {}

  bool is_readable() const override { return !conn_.buf.empty() || wait(POLLIN, read_wait()); }
  bool is_writable() const override { return wait(POLLOUT, static_cast<int>(limits_.write_timeout.count())); }

  ssize_t read(char* ptr, size_t size) override {
    if (conn_.buf.empty() && !fill()) return -1;
    std::size_t n = std::min(size, conn_.buf.size());
    served_ += n;
    if (limits_.max_raw_body && served_ > head_len_ + limits_.max_raw_body) {
      conn_.close_after = true;
      return -1;
    }
    std::copy_n(conn_.buf.data(), n, ptr);
    conn_.buf.erase(0, n);
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!is_writable()) return -1;
      ssize_t n = ::send(conn_.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return conn_.fd; }

 private:
  int read_wait() const {
    int per_read = static_cast<int>(limits_.request_timeout.count());
    return std::min(per_read, ms_until(body_deadline_));
  }

  bool wait(short events, int ms) const {
    pollfd p{conn_.fd, events, 0};
    for (;;) {
      int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
  }

  bool fill() {
    if (!wait(POLLIN, read_wait())) return false;
    char chunk[kRecvChunk];
    for (;;) {
      ssize_t n = ::recv(conn_.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      conn_.buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? ::getpeername(conn_.fd, reinterpret_cast<sockaddr*>(&addr), &len)
                  : ::getsockname(conn_.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0 || addr.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  FrontDoor::Conn& conn_;
  const FrontDoorLimits& limits_;
  std::size_t head_len_;
  std::uint64_t served_ = 0;
  Clock::time_point body_deadline_;
};

}  // namespace

// A fixed set of worker threads serving connections in arrival order.
class FrontDoor::Pool {
 public:
  Pool(std::size_t threads, std::function<void(std::unique_ptr<Conn>)> work, std::function<void()> full)
      : work_(std::move(work)), full_(std::move(full)) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Pool() {
    for (auto& conn : stop()) ::close(conn->fd);
  }

  void push(std::unique_ptr<Conn> conn) EXCLUDES(mu_) {
    bool all_busy = false;
    {
      MutexLock lock(mu_);
      jobs_.push_back(std::move(conn));
      all_busy = busy_ + jobs_.size() > threads_.size();
    }
    cv_.notify_one();
    if (all_busy && full_) full_();
  }

  // Joins the workers once their requests are served; answers the connections still
  // queued, left unserved since the server is going away.
  std::deque<std::unique_ptr<Conn>> stop() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (stopped_) return {};
      stopped_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    MutexLock lock(mu_);
    return std::exchange(jobs_, {});
  }

 private:
  void run() EXCLUDES(mu_) {
    for (;;) {
      std::unique_ptr<Conn> conn;
      {
        MutexLock lock(mu_);
        while (!stopped_ && jobs_.empty()) lock.wait(cv_);
        if (stopped_) return;
        conn = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
      }
      work_(std::move(conn));
      MutexLock lock(mu_);
      --busy_;
    }
  }

  std::function<void(std::unique_ptr<Conn>)> work_;
  std::function<void()> full_;
  Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Conn>> jobs_ GUARDED_BY(mu_);
  std::size_t busy_ GUARDED_BY(mu_) = 0;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

FrontDoor::FrontDoor(FrontDoorLimits limits, std::function<void()> drop_oldest_stream)
    : limits_(limits), drop_oldest_stream_(std::move(drop_oldest_stream)) {
  new_task_queue = [] { return new InlineQueue; };
  set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_fd_ = sock;
  });
}

FrontDoor::~FrontDoor() { stop_door(); }

void FrontDoor::close_after_answer() {
  if (t_serving) t_serving->close_after = true;
}

void FrontDoor::start_door() {
  // The server listens with a queue of 5: a page opening its six connections at once, or
  // a burst of thumbnail requests, on a busy machine overflows it, and each connection
  // dropped there waits a second or more for the kernel to try again.
  if (int fd = listen_fd_.load(); fd >= 0) (void)::listen(fd, SOMAXCONN);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto serve_fn = [this](std::unique_ptr<Conn> c) { serve(std::move(c)); };
  commands_ = std::make_unique<Pool>(limits_.command_workers, serve_fn, nullptr);
  schemes_ = std::make_unique<Pool>(limits_.scheme_workers, serve_fn, nullptr);
  events_ = std::make_unique<Pool>(limits_.event_workers, serve_fn, drop_oldest_stream_);
  door_ = std::thread([this] { door_loop(); });
}

void FrontDoor::stop_door() {
  if (stopping_.exchange(true)) return;
  wake();
  if (door_.joinable()) door_.join();
  for (Pool* pool : {commands_.get(), schemes_.get(), events_.get()}) {
    if (!pool) continue;
    for (auto& conn : pool->stop()) {
      ::close(conn->fd);
      --open_;
    }
  }
  MutexLock lock(mu_);
  for (auto& c : incoming_) ::close(c->fd);
  incoming_.clear();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

void FrontDoor::wake() {
  std::uint64_t one = 1;
  if (wake_fd_ >= 0) [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

bool FrontDoor::process_and_close_socket(socket_t sock) {
  int flags = ::fcntl(sock, F_GETFL);
  ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  auto conn = std::make_unique<Conn>();
  conn->fd = sock;
  conn->deadline = Clock::now() + limits_.request_timeout;
  ++open_;
  admit(std::move(conn));
  return true;
}

void FrontDoor::admit(std::unique_ptr<Conn> conn) {
  if (stopping_) {
    ::close(conn->fd);
    --open_;
    return;
  }
  {
    MutexLock lock(mu_);
    incoming_.push_back(std::move(conn));
  }
  wake();
}

void FrontDoor::dispatch(std::unique_ptr<Conn> conn) {
  if (is_event_stream(conn->buf)) events_->push(std::move(conn));
  else if (is_scheme_request(conn->buf)) schemes_->push(std::move(conn));
  else commands_->push(std::move(conn));
}

// The door thread: reads request heads of every waiting connection, drops the ones
// whose time is up, and sends complete heads to the workers.
void FrontDoor::door_loop() {
  std::map<int, std::unique_ptr<Conn>> waiting;
  std::uint64_t next_seq = 0;
  auto drop = [&](std::map<int, std::unique_ptr<Conn>>::iterator it) {
    ::close(it->first);
    --open_;
    return waiting.erase(it);
  };
  std::vector<pollfd> fds;
  while (!stopping_) {
    {
      MutexLock lock(mu_);
      for (auto& c : incoming_) {
        c->seq = next_seq++;
        waiting.emplace(c->fd, std::move(c));
      }
      incoming_.clear();
    }
    while (waiting.size() > limits_.max_connections) {
      auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                     [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
      drop(oldest);
    }
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    auto soonest = Clock::now() + std::chrono::seconds(60);
    for (auto& [fd, c] : waiting) {
      fds.push_back(pollfd{fd, POLLIN, 0});
      soonest = std::min(soonest, c->deadline);
    }
    int r = ::poll(fds.data(), fds.size(), ms_until(soonest));
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      std::uint64_t v;
      [[maybe_unused]] auto n = ::read(wake_fd_, &v, sizeof v);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto it = waiting.find(fds[i].fd);
      Conn& c = *it->second;
      char chunk[kRecvChunk];
      ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        drop(it);
        continue;
      }
      if (c.draining) continue;  // discarded: the answer is out, the rest is not read
      c.buf.append(chunk, static_cast<std::size_t>(n));
      if (head_complete(c.buf)) {
        auto conn = std::move(it->second);
        waiting.erase(it);
        dispatch(std::move(conn));
      } else if (c.buf.size() > kMaxHead) {
        drop(it);
      }
    }
    auto now = Clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      it = it->second->deadline <= now ? drop(it) : std::next(it);
    }
  }
  for (auto it = waiting.begin(); it != waiting.end();) it = drop(it);
}

// One request on a worker. A connection that may carry another request goes back to the
// door thread; one that must close is drained briefly there, so the client can read its
// answer before the close.
void FrontDoor::serve(std::unique_ptr<Conn> conn) {
  std::size_t head_len = conn->buf.find("\r\n\r\n");
  head_len = head_len == std::string::npos ? conn->buf.size() : head_len + 4;
  ConnStream stream(*conn, limits_, head_len);
  bool closed = false;
  t_serving = conn.get();
  bool ok = process_request(stream, false, closed, nullptr);
  t_serving = nullptr;
  if (!ok || closed || conn->close_after) {
    ::shutdown(conn->fd, SHUT_WR);
    conn->draining = true;
    conn->buf.clear();
    conn->deadline = Clock::now() + kDrainTime;
  } else {
    conn->deadline = Clock::now() + limits_.request_timeout;
    if (head_complete(conn->buf)) return dispatch(std::move(conn));  // a pipelined request
  }
  admit(std::move(conn));
}

}  // namespace lu::shell
