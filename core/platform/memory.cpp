/*
 * Turns the text of two kernel files into a yes or no on memory pressure, and maps large buffers
 * straight from the kernel. read_memory parses each source on its own, so a missing one leaves the
 * other's reading intact, and is_pressure_high needs only one of them to cross its threshold. A
 * buffer from map_buffer goes back through unmap_buffer with the same byte count.
 */
#include "core/platform/memory.hpp"

#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace lu::platform {

namespace {

// Reads to the end of the stream, since proc files report no useful size beforehand. A file that
// cannot be opened gives an empty text, which the parsers answer with no reading.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// from_chars skips no leading blanks, hence the loop. It stops at the first character that is no
// part of a number, so "  123 kB" gives 123.
std::optional<double> number_at(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data() + pos) return std::nullopt;
  return value;
}

// The number after "<key>" at the start of a line of meminfo ("MemTotal:   123 kB").
std::optional<double> meminfo_field(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    if (line.starts_with(key)) return number_at(line, key.size());
    pos = eol + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> parse_psi_some_avg10(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    // The "full" line carries an avg10 field too, so the line is chosen before the field is looked
    // for.
    if (line.starts_with("some ")) {
      std::size_t at = line.find("avg10=");
      if (at == std::string_view::npos) return std::nullopt;
      return number_at(line, at + 6);
    }
    pos = eol + 1;
  }
  return std::nullopt;
}

std::optional<double> parse_available_ratio(std::string_view text) {
  auto total = meminfo_field(text, "MemTotal:");
  auto available = meminfo_field(text, "MemAvailable:");
  // Both fields are in kB, so the unit cancels: 800 of 16000 gives 0.05, which is_pressure_high
  // counts as high.
  if (!total || !available || *total <= 0) return std::nullopt;
  return *available / *total;
}

MemoryReading read_memory(const std::filesystem::path& pressure, const std::filesystem::path& meminfo) {
  MemoryReading r;
  r.some_avg10 = parse_psi_some_avg10(slurp(pressure));
  r.available_ratio = parse_available_ratio(slurp(meminfo));
  return r;
}

bool is_pressure_high(const MemoryReading& reading) {
  if (reading.some_avg10 && *reading.some_avg10 >= kPressureStallPercent) return true;
  return reading.available_ratio && *reading.available_ratio < kPressureAvailableRatio;
}

void advise_huge_pages(const void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down, so no page shared with neighbouring memory is advised: 6
  // MiB starting at 3 MiB gives 4 to 8 MiB. A range without a whole huge page leaves to at or
  // below from and is skipped.
  const std::uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (start + size) & ~(kHuge - 1);
  if (data && to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void* map_buffer(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not as null; a size of zero fails this way too.
  if (p == MAP_FAILED) throw std::bad_alloc();
  advise_huge_pages(p, bytes);
  return p;
}

void unmap_buffer(void* data, std::size_t bytes) noexcept {
  if (data) (void)::munmap(data, bytes);
}

}  // namespace lu::platform
