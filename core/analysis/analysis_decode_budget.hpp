// The run-wide budget for decoded pixels of the look-alike comparison. Every verdict
// worker takes a grant before it decodes; the grant goes back when the image holding it
// is dropped. Blocking takers are served strictly first come, first served, so a large
// request is never starved by a stream of small ones, and a wish above the whole budget
// runs alone. The lock is held only while the counters change, never across a read or a
// decode. Never fails: a take waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace lu::analysis {

class DecodeBudget;

// Bytes taken from a DecodeBudget. Move-only; the bytes go back when the grant is
// released or destroyed, whichever comes first. It keeps its budget alive, so it may
// outlive the handle it came from. An empty grant (default or moved-from) holds 0.
class DecodeGrant {
 public:
  DecodeGrant() = default;
  DecodeGrant(DecodeGrant&& other) noexcept;
  DecodeGrant& operator=(DecodeGrant&& other) noexcept;
  DecodeGrant(const DecodeGrant&) = delete;
  DecodeGrant& operator=(const DecodeGrant&) = delete;
  ~DecodeGrant();

  std::uint64_t amount() const { return amount_; }
  // Gives the bytes back now and wakes every waiter; a second call does nothing.
  void release();
  // Moves min(bytes, amount()) of this grant into a new one of the same budget, so that
  // one blocking take can serve two images that are freed at different times.
  DecodeGrant split(std::uint64_t bytes);

 private:
  friend class DecodeBudget;
  struct State;
  DecodeGrant(std::shared_ptr<State> state, std::uint64_t amount);
  std::shared_ptr<State> state_;
  std::uint64_t amount_ = 0;
};

// A handle to one shared budget; copies refer to the same budget. Thread-safe. Every
// take is cut to the capacity, so it can always be served once nothing else is out.
class DecodeBudget {
 public:
  // A capacity of 0 counts as 1.
  explicit DecodeBudget(std::uint64_t capacity);

  // Takes the bytes at once when no blocking taker is waiting and they fit; otherwise
  // answers nothing and changes nothing (it never overtakes a waiting take).
  std::optional<DecodeGrant> try_take(std::uint64_t bytes) const;
  // Draws a ticket and waits until it is served and the bytes fit.
  DecodeGrant take(std::uint64_t bytes) const;
  // Waits only until the bytes fit; draws no ticket and waits for none.
  DecodeGrant take_unordered(std::uint64_t bytes) const;
  // Gives back `amount` bytes (used never drops below 0) and wakes every waiter. Grants
  // call this themselves; it is public for the budget's own bookkeeping tests.
  void release(std::uint64_t amount) const;

  std::uint64_t capacity() const;
  std::uint64_t used() const;
  // The largest `used` ever seen.
  std::uint64_t peak() const;

 private:
  std::shared_ptr<DecodeGrant::State> state_;
};

}  // namespace lu::analysis
