// The thumbnail route of the loopback server: GET /thumb/<id>?k=<key>[&s=1600], where
// <key> is the first 16 characters of the file's content key. The handler runs on the
// main thread and only parses and queues; three workers "thumb-0" to "thumb-2" take the
// newest request first, each with its own database connection and open archive, and
// answer with the cached or newly rendered JPEG. At most 400 requests wait: beyond that
// the oldest are answered 503. Sends no error texts and never logs.
//
// File ids are reused when rows are replaced, so an answer may be kept by the page only
// when its address names the content it shows: with a key that matches, a 200 may be
// kept for a year; a key that does not match is 404; an address without a key is
// answered but never kept. A file that cannot be shown is answered 415 with
// kUndecodable, never a 5xx: the fault is the file's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/thread_safety.hpp"
#include "core/store/guard.hpp"
#include "shell/shell.hpp"

namespace lu::app::thumbs_server {

inline constexpr int kWorkers = 3;
inline constexpr std::size_t kMaxWaiting = 400;
// How many characters of the content key an address carries.
inline constexpr std::size_t kKeyChars = 16;
// The 415 body for a file whose bytes cannot be shown (not an image this program
// decodes, a damaged one, one too large to take in); the page draws its placeholder.
inline constexpr std::string_view kUndecodable = R"({"unavailable":"undecodable"})";

// One queued request.
struct ThumbRequest {
  shell::SchemeResponder responder;  // used exactly once
  std::int64_t file_id = 0;
  std::uint32_t size = 320;
  std::optional<std::string> key;  // from the address; none when it names no key
};

// The request queue shared by the handler and the workers; lives until the process ends.
class ThumbQueue {
 public:
  // Appends at the back, then answers 503 to the oldest while more than kMaxWaiting wait.
  // A poisoned queue answers the request 503 instead.
  void push(ThumbRequest request) EXCLUDES(mu_);
  // The newest request; waits while none is there. None once the queue is poisoned.
  std::optional<ThumbRequest> take() EXCLUDES(mu_);
  std::size_t waiting() EXCLUDES(mu_);

 private:
  // Marks the queue poisoned when a holder of its lock fails inside.
  class Hold;
  Mutex mu_;
  std::condition_variable cv_;
  std::deque<ThumbRequest> requests_ GUARDED_BY(mu_);  // newest at the back
  bool poisoned_ GUARDED_BY(mu_) = false;
};

// The file id of an address path: "/" removed at both ends, then an optional sign and
// digits within 64 bits; none for anything else.
std::optional<std::int64_t> parse_file_id(std::string_view path);
// The size a query asks: 1600 when its first piece starting with "s=" holds an unsigned
// 32-bit number (optional "+") above 320; 320 in every other case.
std::uint32_t parse_size(std::string_view query);
// The value of the query's first piece starting with `prefix` ("k="), if any.
std::optional<std::string> query_piece(std::string_view query, std::string_view prefix);

// Creates the queue and starts the three workers; a thread that cannot start is left
// out. Never fails.
std::shared_ptr<ThumbQueue> start_workers(const guard::WritableRoots& data_roots, const std::filesystem::path& db_path,
                                          const guard::WritableRoots& thumb_roots);

// The "thumb" scheme handler: 503 before the state is registered, 404 for a path that is
// no file id; otherwise the request is queued. Returns at once.
void handle_request(shell::Host& host, shell::SchemeRequest request, shell::SchemeResponder responder);

// The body of one worker: serves queued requests until the queue is poisoned.
void serve_requests(guard::WritableRoots data_roots, std::filesystem::path db_path, guard::WritableRoots thumb_roots,
                    std::shared_ptr<ThumbQueue> queue);

// Answers with the status and body. 200: image/jpeg, kept a year when `keep` (else
// no-store); any other status: no-store, and JSON for 415.
void respond(shell::SchemeResponder& responder, int status, std::string body = {}, bool keep = false);

}  // namespace lu::app::thumbs_server
