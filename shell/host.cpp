/*
 * Carries one reply from the code that serves a command to the thread waiting for it. An Answer
 * writes through a shared AnswerSlot, where the first put wins and wakes the waiters. An Answer
 * destroyed or overwritten while unanswered puts a 500 error there, which ends the wait.
 */
#include "shell/host.hpp"

namespace lu::shell {

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool AnswerSlot::put(Reply reply) {
  {
    MutexLock lock(mu_);
    if (reply_) return false;
    reply_ = std::move(reply);
  }
  cv_.notify_all();
  return true;
}

Reply AnswerSlot::wait() {
  MutexLock lock(mu_);
  while (!reply_) lock.wait(cv_);
  return *reply_;
}

std::optional<Reply> AnswerSlot::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mu_);
  // The deadline is fixed before the loop, so a wakeup without a reply does not lengthen the wait.
  while (!reply_ && lock.wait_until(cv_, deadline) == std::cv_status::no_timeout) {
  }
  return reply_;
}

Answer& Answer::operator=(Answer&& other) noexcept {
  if (this != &other) {
    if (slot_ && !answered_) slot_->put({500, dump_json(command_ + " ended without an answer")});
    slot_ = std::move(other.slot_);
    command_ = std::move(other.command_);
    answered_ = other.answered_;
    other.answered_ = true;
  }
  return *this;
}

Answer::~Answer() {
  if (slot_ && !answered_) slot_->put({500, dump_json(command_ + " ended without an answer")});
}

void Answer::reply(Reply reply) {
  if (answered_ || !slot_) return;
  answered_ = true;
  slot_->put(std::move(reply));
}

void Answer::ok(const Json& value) { reply({200, dump_json(value)}); }

void Answer::fail(std::string_view code, std::string_view text) {
  reply({400, dump_json(Json(std::string(text))), std::string(code)});
}

void Answer::release() {
  // Set so that a later reply() does nothing; whoever else holds the slot must now answer.
  answered_ = true;
  slot_.reset();
}

}  // namespace lu::shell
