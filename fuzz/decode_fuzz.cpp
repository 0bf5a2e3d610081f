// The image decoders' entries: header reads, decodes with metadata, the scan's photo
// decode with its fingerprints, the comparison decode with the pixel digest, and the
// quantisation walk. Each input also runs behind every format's magic bytes, so the
// fuzzer reaches every decoder from an empty corpus.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/image/decode.hpp"
#include "core/image/pixel_digest.hpp"
#include "core/source/signature.hpp"

namespace {

// Keeps each run's allocations well under libFuzzer's memory limit, and its time short:
// the unit tests cover the refusals of large pictures.
constexpr std::uint64_t kLimit = 16ull << 20;

void run_all(std::span<const std::uint8_t> bytes) {
  static lu::budget::Budget budget(256ull << 20);
  auto header = lu::decode::read_header(bytes, kLimit);
  if (header) {
    const unsigned scale = header->format == lu::decode::Format::jpeg ? 1u << (bytes.size() % 4) : 8;
    (void)lu::decode::decode(bytes, lu::decode::Options{kLimit, scale, true});
    if (lu::decode::output_bytes(*header) > kLimit) return;
  }
  lu::scan::FileRecord record;
  record.ends_with_eoi = true;
  record.orientation = bytes.empty() ? 1 : bytes.back() % 10;
  lu::signature::decode_photo(bytes, record, budget);
  (void)lu::pixel_digest::compute(bytes, budget, kLimit);
  (void)lu::signature::jpeg_quant_sum(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  run_all(bytes);
  static const std::string_view kMagic[] = {
      std::string_view("\xFF\xD8\xFF", 3), "\x89PNG\r\n\x1a\n", "GIF89a", "BM",
      std::string_view("II*\0", 4),        std::string_view("MM\0*", 4), "RIFF\0\0\0\0WEBP",
  };
  std::vector<std::uint8_t> prefixed;
  for (std::string_view magic : kMagic) {
    prefixed.assign(magic.begin(), magic.end());
    prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
    run_all(prefixed);
  }
  return 0;
}
