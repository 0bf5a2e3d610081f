// Large buffers mapped from the kernel: zero on arrival, whole to the last byte, and given
// back to the system when freed rather than kept by the heap.
#include "core/platform/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace lu::platform {
namespace {

std::uint64_t resident_bytes() {
  std::uint64_t pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(Memory, AMappedBufferArrivesZeroAndLeavesTheProcessWhenFreed) {
  constexpr std::size_t kBytes = (std::size_t{64} << 20) + 12345;  // not a whole number of pages
  const std::uint64_t before = resident_bytes();
  auto* p = static_cast<std::uint8_t*>(map_buffer(kBytes));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::all_of(p, p + kBytes, [](std::uint8_t b) { return b == 0; }));
  std::fill(p, p + kBytes, std::uint8_t{0xA5});
  EXPECT_EQ(p[kBytes - 1], 0xA5);
  EXPECT_GE(resident_bytes(), before + (std::uint64_t{60} << 20));
  unmap_buffer(p, kBytes);
  EXPECT_LT(resident_bytes(), before + (std::uint64_t{16} << 20));
  unmap_buffer(nullptr, kBytes);  // nothing to give back
}

TEST(Memory, AnImpossibleMappingIsRefusedAsAllocationFailure) {
  EXPECT_THROW(map_buffer(std::size_t{1} << 62), std::bad_alloc);
}

TEST(Memory, TheAllocatorKeepsBytesAcrossTheMappingThreshold) {
  // Small buffers come from the heap, large ones are mapped: growing from one to the
  // other and back must carry every byte and free each block the way it was taken.
  std::vector<std::uint8_t, MappedAllocator<std::uint8_t>> v(1000, 7);
  v.resize(kMapFrom * 3, 9);
  EXPECT_EQ(v[999], 7);
  EXPECT_EQ(v[1000], 9);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v, (std::vector<std::uint8_t, MappedAllocator<std::uint8_t>>(10, 7)));
}

}  // namespace
}  // namespace lu::platform
