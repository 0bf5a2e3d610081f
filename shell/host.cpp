#include "shell/host.hpp"

namespace lu::shell {

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool AnswerSlot::put(Reply reply) {
  {
    std::lock_guard lock(mu_);
    if (reply_) return false;
    reply_ = std::move(reply);
  }
  cv_.notify_all();
  return true;
}

Reply AnswerSlot::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return reply_.has_value(); });
  return *reply_;
}

std::optional<Reply> AnswerSlot::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return reply_.has_value(); });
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
  answered_ = true;
  slot_.reset();
}

}  // namespace lu::shell
