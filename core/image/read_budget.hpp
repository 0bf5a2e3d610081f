// The scan's memory budget for bytes in flight: file bytes read and not yet processed,
// and pixels being decoded. Takers block until their share fits, so the workers and the
// side-store pass together never hold more than the capacity. Never fails, never leaks a
// share: a share gives its bytes back when it is dropped.
#pragma once

#include <cstdint>
#include <memory>

namespace lu::read {

class ReadBudget;

// Bytes held from one budget. Move-only; the bytes go back when the share is released
// or destroyed (whichever comes first). An empty share (default or moved-from) holds 0.
class ReadShare {
 public:
  ReadShare() = default;
  ReadShare(ReadShare&& other) noexcept;
  ReadShare& operator=(ReadShare&& other) noexcept;
  ReadShare(const ReadShare&) = delete;
  ReadShare& operator=(const ReadShare&) = delete;
  ~ReadShare();

  std::uint64_t amount() const { return amount_; }
  // Gives the bytes back now and wakes every waiter; a second call does nothing.
  void release();

 private:
  friend class ReadBudget;
  struct State;
  ReadShare(std::shared_ptr<State> state, std::uint64_t amount);
  std::shared_ptr<State> state_;
  std::uint64_t amount_ = 0;
};

// A handle to one shared budget; copies refer to the same budget. Thread-safe.
class ReadBudget {
 public:
  explicit ReadBudget(std::uint64_t capacity);

  // Takes `amount` bytes, first cut to the capacity, waiting while the bytes in use plus
  // the amount would exceed the capacity. Raises the highest use seen. The share keeps
  // the budget alive, so it may outlive this handle.
  ReadShare take(std::uint64_t amount) const;

  std::uint64_t capacity() const;
  std::uint64_t in_use() const;
  std::uint64_t peak() const;

 private:
  std::shared_ptr<ReadShare::State> state_;
};

// What the scan worker takes before reading a file or zip member of `size` bytes: the
// size itself (at least 1) up to 128 MiB, else 32 MiB (a larger file is kept as head
// and tail, never whole).
std::uint64_t read_share_for_size(std::uint64_t size);

}  // namespace lu::read
