#include "core/analysis/analysis_decode_budget.hpp"

namespace lu::analysis {

void DecodeBudget::release(std::uint64_t amount) {
  {
    std::lock_guard<std::mutex> g(lock_);
    used_ = amount > used_ ? 0 : used_ - amount;
  }
  wake_.notify_all();
}

std::uint64_t DecodeBudget::peak() const {
  std::lock_guard<std::mutex> g(lock_);
  return peak_;
}

std::uint64_t DecodeBudget::used() const {
  std::lock_guard<std::mutex> g(lock_);
  return used_;
}

DecodeGrant& DecodeGrant::operator=(DecodeGrant&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = o.budget_;
    amount_ = o.amount_;
    o.budget_ = nullptr;
  }
  return *this;
}

void DecodeGrant::release() {
  if (!budget_) return;
  budget_->release(amount_);
  budget_ = nullptr;
}

}  // namespace lu::analysis
