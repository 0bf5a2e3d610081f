// What the application sees of the window shell: requests with their answer channel,
// event broadcast, the async task runtime and the typed state registry.
// Assumes answers are JSON; every request is answered exactly once (a dropped answer
// channel answers an error itself, so no caller ever waits forever).
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/base/thread_safety.hpp"

namespace lu::shell {

using Json = nlohmann::ordered_json;

// JSON text of a value; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_json(const Json& value);

// The response header that carries a failed command's code beside its text, so that the
// page branches on the code and shows the text.
inline constexpr std::string_view kErrorCodeHeader = "X-Lumbra-Error-Code";

// What an answered request carries back to the caller.
struct Reply {
  int status = 200;  // 200 with a JSON value, or an error status with a JSON string
  std::string body;  // JSON text
  std::string code;  // a failed command's code (kErrorCodeHeader); empty otherwise
};

// Shared between the answer side and the waiting side of one request.
class AnswerSlot {
 public:
  // Stores the reply unless one is stored already; answers whether it stored it.
  bool put(Reply reply) EXCLUDES(mu_);
  // Waits until a reply is stored.
  Reply wait() EXCLUDES(mu_);
  // Waits at most `timeout`; none when nothing was stored by then.
  std::optional<Reply> wait_for(std::chrono::milliseconds timeout) EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::condition_variable cv_;
  std::optional<Reply> reply_ GUARDED_BY(mu_);
};

// The answer channel of one request. Move-only; answering twice keeps the first answer.
// Destroying an unanswered channel answers "<command> ended without an answer".
class Answer {
 public:
  Answer() = default;
  Answer(std::shared_ptr<AnswerSlot> slot, std::string command)
      : slot_(std::move(slot)), command_(std::move(command)) {}
  Answer(Answer&&) noexcept = default;
  Answer& operator=(Answer&& other) noexcept;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer();

  void ok(const Json& value);          // success with a JSON value (null for nothing)
  // Failure: the error text, and the code that names its kind ("busy", "not_found").
  void fail(std::string_view code, std::string_view text);
  void reply(Reply reply);             // a raw reply (status and JSON text)
  bool answered() const { return answered_; }
  // Gives up the channel without answering; the caller answers "not found" itself.
  void release();

 private:
  std::shared_ptr<AnswerSlot> slot_;
  std::string command_;
  bool answered_ = false;
};

// Arguments of a request: a JSON value (an object for every page call) or raw bytes.
using Args = std::variant<Json, std::string>;

// One named command request. Owned by whoever serves it.
struct Request {
  std::string name;
  Args args = Json::object();
  Answer answer;
};

// The one command handler: answers true for a known name (and then owns the answer),
// false for an unknown one (and then leaves the request unanswered).
class Host;
using CommandHandler = std::function<bool(Host&, Request&&)>;

// Typed registry of shared state: one value per type, the first registration wins.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> get() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable Mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_ GUARDED_BY(mu_);
};

// The application's handle on the running shell. Safe to use from any thread.
class Host {
 public:
  virtual ~Host() = default;
  // Broadcasts a named event with its JSON payload to every connected page.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Runs a task on the async runtime (a small pool of threads).
  virtual void spawn(std::function<void()> task) = 0;
  // Puts the PNG file on the window's clipboard and waits until it is there; none when
  // no window shows the page (the caller then turns to a clipboard tool), else the
  // outcome (the error text when the picture cannot be read).
  virtual std::optional<std::expected<void, std::string>> copy_png_to_clipboard(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  StateRegistry& states() { return states_; }

 private:
  StateRegistry states_;
};

}  // namespace lu::shell
