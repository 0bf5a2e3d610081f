// A byte budget shared by threads: bytes in flight (file bytes read and not yet
// processed, pixels being decoded) are taken as grants that give their bytes back when
// they are dropped, so the holders together never hold more than the capacity. The scan
// bounds its reads and decodes with one (takers wait only for room); the look-alike
// comparison bounds its decoded pixels with one (blocking takers are served strictly
// first come, first served, so a large request is never starved by a stream of small
// ones). Every take is cut to the capacity, so it can always be served once nothing else
// is out. The lock is held only while the counters change, never across a read or a
// decode. Never fails: a take waits; never leaks: a grant gives its bytes back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace lu::budget {

class Budget;

// Bytes taken from a Budget. Move-only; the bytes go back when the grant is released or
// destroyed, whichever comes first. It keeps its budget alive, so it may outlive the
// handle it came from. An empty grant (default or moved-from) holds 0.
class Grant {
 public:
  Grant() = default;
  Grant(Grant&& other) noexcept;
  Grant& operator=(Grant&& other) noexcept;
  Grant(const Grant&) = delete;
  Grant& operator=(const Grant&) = delete;
  ~Grant();

  std::uint64_t amount() const { return amount_; }
  // Gives the bytes back now and wakes every waiter; a second call does nothing.
  void release();
  // Moves min(bytes, amount()) of this grant into a new one of the same budget, so that
  // one blocking take can serve two images that are freed at different times.
  Grant split(std::uint64_t bytes);

 private:
  friend class Budget;
  struct State;
  Grant(std::shared_ptr<State> state, std::uint64_t amount);
  std::shared_ptr<State> state_;
  std::uint64_t amount_ = 0;
};

// A handle to one shared budget; copies refer to the same budget. Thread-safe.
class Budget {
 public:
  // A capacity of 0 counts as 1.
  explicit Budget(std::uint64_t capacity);

  // Takes the bytes at once when no blocking taker is waiting and they fit; otherwise
  // answers nothing and changes nothing (it never overtakes a waiting take).
  std::optional<Grant> try_take(std::uint64_t bytes) const;
  // Draws a ticket and waits until it is served and the bytes fit.
  Grant take(std::uint64_t bytes) const;
  // Waits only until the bytes fit; draws no ticket and waits for none.
  Grant take_unordered(std::uint64_t bytes) const;
  // Gives back `amount` bytes (used never drops below 0) and wakes every waiter. Grants
  // call this themselves; it is public for the budget's own bookkeeping tests.
  void release(std::uint64_t amount) const;

  std::uint64_t capacity() const;
  // The bytes held by grants now.
  std::uint64_t used() const;
  // The largest `used` ever seen.
  std::uint64_t peak() const;

 private:
  std::shared_ptr<Grant::State> state_;
};

}  // namespace lu::budget
