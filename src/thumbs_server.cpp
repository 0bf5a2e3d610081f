/*
 * Answers thumbnail requests by passing them from the scheme handler to a few worker threads
 * through one locked queue. handle_request parses the address and pushes the request together with
 * its responder; a worker in serve_requests takes it and serve_one looks up the file, renders the
 * JPEG and responds. The responder moves along with the request, so whichever step ends the
 * request must answer it once. The queue is the state the threads share; database connection and
 * archive belong to a single worker. An exception under a Hold poisons the queue, after which
 * pushes get 503 and workers stop.
 */
#include "src/thumbs_server.hpp"

#include <charconv>
#include <exception>
#include <string>

#include "core/analysis/thumbs.hpp"
#include "core/store/db.hpp"
#include "src/commands/state.hpp"

namespace lu::app::thumbs_server {

class SCOPED_CAPABILITY ThumbQueue::Hold {
 public:
  // Remembers how many exceptions are already in flight, because a Hold may be created while the
  // stack is unwinding. With 1 at the start, 1 at the end is a normal exit and 2 means that
  // something failed inside.
  explicit Hold(ThumbQueue& q) ACQUIRE(q.mu_) : q_(q), lock_(q.mu_), exceptions_(std::uncaught_exceptions()) {}
  // A holder that leaves by an exception poisons the queue.
  ~Hold() RELEASE() {
    if (std::uncaught_exceptions() > exceptions_) q_.poisoned_ = true;
  }
  void unlock() RELEASE() { lock_.unlock(); }
  // Gives up the mutex while asleep and holds it again on return. Wake-ups can be spurious, so the
  // caller must test its condition in a loop.
  void wait(std::condition_variable& cv) { lock_.wait(cv); }

 private:
  ThumbQueue& q_;
  MutexLock lock_;
  int exceptions_;
};

void ThumbQueue::push(ThumbRequest request) {
  {
    Hold hold(*this);
    if (poisoned_) {
      // Releases the lock first, so that other threads need not wait while this request is
      // answered.
      hold.unlock();
      respond(request.responder, 503);
      return;
    }
    requests_.push_back(std::move(request));
    // The new request is already counted: with 400 waiting it makes 401, and the one at the front,
    // the oldest, is dropped. The new one always stays.
    while (requests_.size() > kMaxWaiting) {
      respond(requests_.front().responder, 503);
      requests_.pop_front();
    }
  }
  // One new request needs one worker, and the lock is already free when that worker wakes.
  cv_.notify_one();
}

std::optional<ThumbRequest> ThumbQueue::take() {
  Hold hold(*this);
  while (!poisoned_ && requests_.empty()) hold.wait(cv_);
  // Tested before the queue is touched: once poisoned, the result is none even if requests are
  // left.
  if (poisoned_) return std::nullopt;
  ThumbRequest newest = std::move(requests_.back());
  requests_.pop_back();
  return newest;
}

// A snapshot: the number may have changed by the time the caller uses it.
std::size_t ThumbQueue::waiting() {
  MutexLock lock(mu_);
  return requests_.size();
}

std::optional<std::int64_t> parse_file_id(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // from_chars accepts a minus but no plus, so the plus is removed by hand. Having removed one
  // rules out a minus after it: "+-5" gives none, "-5" gives -5.
  const bool plus = path.starts_with('+');
  if (plus) path.remove_prefix(1);
  std::string_view digits = !plus && path.starts_with('-') ? path.substr(1) : path;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), id);
  // Digits alone do not make an id: a number beyond 64 bits sets `ec` and gives none.
  if (ec != std::errc() || end != path.data() + path.size()) return std::nullopt;
  return id;
}

// Pieces are split at "&" and returned as written, without percent-decoding. For "s=1600&k=ab" and
// "k=" the first piece is skipped and "ab" returned. A bare "k=" gives an empty string, which is
// not the same as none.
std::optional<std::string> query_piece(std::string_view query, std::string_view prefix) {
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.starts_with(prefix)) return std::string(piece.substr(prefix.size()));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::uint32_t parse_size(std::string_view query) {
  auto value = query_piece(query, "s=");
  if (!value) return thumbs::kSmall;
  std::string_view v = *value;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.front() < '0' || v.front() > '9') return thumbs::kSmall;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return thumbs::kSmall;
  // Only two sizes are ever rendered: 320 gives the small one, 321 already the large one.
  return n > thumbs::kSmall ? thumbs::kLarge : thumbs::kSmall;
}

void respond(shell::SchemeResponder& responder, int status, std::string body, bool keep) {
  shell::SchemeResponse r;
  r.status = status;
  if (status == 200) {
    r.content_type = "image/jpeg";
    r.headers.emplace_back("cache-control", keep ? "max-age=31536000, immutable" : "no-store");
  } else {
    r.headers.emplace_back("cache-control", "no-store");
    if (status == 415) r.content_type = "application/json";
  }
  r.body = std::move(body);
  responder.respond(std::move(r));
}

void handle_request(shell::Host& host, shell::SchemeRequest request, shell::SchemeResponder responder) {
  auto state = host.states().get<AppState>();
  if (!state || !state->thumb_queue) {
    responder.respond({503, {}, {}, {}});
    return;
  }
  auto id = parse_file_id(request.name);
  if (!id) {
    respond(responder, 404);
    return;
  }
  // The responder moves away here, so any answer given by this function has to come before this
  // line.
  ThumbRequest queued{std::move(responder), *id, parse_size(request.raw_query), query_piece(request.raw_query, "k=")};
  state->thumb_queue->push(std::move(queued));
}

namespace {

bool is_bad_input(const Error& e) {
  return e.kind == ErrorKind::invalid_data || e.kind == ErrorKind::invalid_input;
}

// What one worker keeps between requests.
struct Worker {
  guard::WritableRoots data_roots;
  std::filesystem::path db_path;
  guard::WritableRoots thumb_roots;
  std::optional<db::Connection> conn;  // opened at the first request that needs it
  thumbs::OpenArchive archive;
};

// The answer to one request: the status, the JPEG and whether the page may keep it.
void serve_one(Worker& w, ThumbRequest& request) {
  if (!w.conn) {
    auto opened = db::open_job_db(w.data_roots, w.db_path);
    // `conn` stays empty after a failure, so the worker's next request tries to open the database
    // again.
    if (!opened) return respond(request.responder, 503);
    (void)db::trim_memory(*opened);
    w.conn.emplace(std::move(*opened));
  }
  auto source = thumbs::locate_file(*w.conn, request.file_id);
  // Two layers: the outer one fails when the lookup itself failed (500), the inner one is empty
  // when there is no such file (404).
  if (!source) return respond(request.responder, 500);
  if (!*source) return respond(request.responder, 404);
  // The address names other content than the file holds now: that photo is gone.
  const std::string key = (*source)->content_key.substr(0, kKeyChars);
  if (request.key && *request.key != key) return respond(request.responder, 404);
  auto jpeg = thumbs::render_file(w.thumb_roots, **source, request.size, w.archive);
  // Bytes that are no image this program decodes, or too large to take in, are the
  // file's own fault, not a failure here: the page shows that the photo can't be shown.
  if (!jpeg && is_bad_input(jpeg.error())) return respond(request.responder, 415, std::string(kUndecodable));
  if (!jpeg) return respond(request.responder, 500);
  // A key that did not match has already returned, so having a key here means it matched and the
  // page may keep the image.
  respond(request.responder, 200, std::string(jpeg->begin(), jpeg->end()), request.key.has_value());
}

}  // namespace

void serve_requests(guard::WritableRoots data_roots, std::filesystem::path db_path, guard::WritableRoots thumb_roots,
                    std::shared_ptr<ThumbQueue> queue) {
  // The connection starts empty and is opened by serve_one on the worker's own thread.
  Worker w{std::move(data_roots), std::move(db_path), std::move(thumb_roots), std::nullopt, {}};
  while (auto request = queue->take()) serve_one(w, *request);
}

std::shared_ptr<ThumbQueue> start_workers(const guard::WritableRoots& data_roots, const std::filesystem::path& db_path,
                                          const guard::WritableRoots& thumb_roots) {
  auto queue = std::make_shared<ThumbQueue>();
  // Each job captures its own copies of the roots and the path, and shares ownership of the queue,
  // which therefore lives as long as any worker does.
  for (int n = 0; n < kWorkers; ++n) {
    (void)spawn_job("thumb-" + std::to_string(n),
                    [data_roots, db_path, thumb_roots, queue] { serve_requests(data_roots, db_path, thumb_roots, queue); });
  }
  return queue;
}

}  // namespace lu::app::thumbs_server
