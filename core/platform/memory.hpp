// Memory pressure as the kernel reports it: the "some avg10" share of time in which tasks
// stalled on memory (/proc/pressure/memory) and the available share of memory
// (/proc/meminfo). The memory gate of the workers samples it every 250 ms at most.
// Reads two small proc files; never allocates beyond their text and never fails: an
// unreadable source simply gives no reading.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lu::platform {

struct MemoryReading {
  std::optional<double> some_avg10;       // percent of the last 10 s some task stalled on memory
  std::optional<double> available_ratio;  // MemAvailable / MemTotal, 0 to 1
};

// Stall share at or above which the system counts as under pressure (percent).
inline constexpr double kPressureStallPercent = 20.0;
// Available share below which the system counts as under pressure.
inline constexpr double kPressureAvailableRatio = 0.06;

// "some avg10=N" of a pressure file's text; none when the line or the field is missing.
std::optional<double> parse_psi_some_avg10(std::string_view text);
// MemAvailable / MemTotal of a meminfo text; none when either is missing or the total is 0.
std::optional<double> parse_available_ratio(std::string_view text);

// Reads both sources from the given files (the system's by default).
MemoryReading read_memory(const std::filesystem::path& pressure = "/proc/pressure/memory",
                          const std::filesystem::path& meminfo = "/proc/meminfo");

// High pressure: a stall share read and at or above the threshold, or an available
// share read and below its threshold. No reading at all is never high.
bool is_pressure_high(const MemoryReading& reading);

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size) with huge
// pages. For large buffers written once from start to end (a file held whole, half a
// million records): with 4 KiB pages their first writes cost one page fault per 4 KiB,
// which took more time than the work itself. Only advice, to be given before the first
// write; never fails.
void advise_huge_pages(const void* data, std::size_t size);

// Buffers from `kMapFrom` bytes up are mapped straight from the kernel (huge pages
// advised) and unmapped when freed; smaller ones come from the heap. Decoded pictures
// of 10 to 40 MiB, freed on worker threads, otherwise stay held by each thread's heap
// arena after their picture is dropped and nearly doubled the process's peak over the
// memory its decodes had been granted. Throws std::bad_alloc when memory is refused.
inline constexpr std::size_t kMapFrom = std::size_t{1} << 20;
void* map_buffer(std::size_t bytes);
void unmap_buffer(void* data, std::size_t bytes) noexcept;

// The allocator for such buffers. Under the address sanitizer every buffer comes from
// the heap, so that it still sees each write past a picture's end.
template <class T>
struct MappedAllocator {
  using value_type = T;
  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (kSanitized || bytes < kMapFrom) return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    return static_cast<T*>(map_buffer(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (kSanitized || bytes < kMapFrom) return ::operator delete(p, std::align_val_t{alignof(T)});
    unmap_buffer(p, bytes);
  }
  friend bool operator==(const MappedAllocator&, const MappedAllocator&) { return true; }

 private:
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kSanitized = true;
#elif defined(__has_feature)
  static constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
  static constexpr bool kSanitized = false;
#endif
};

}  // namespace lu::platform
