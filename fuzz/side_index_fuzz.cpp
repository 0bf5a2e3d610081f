// The side store's reader over hostile pack and index files: the input up to its first
// zero byte is the pack, the rest the index. Every blob handed out must match its name,
// and no index line may make the reader allocate what the pack cannot hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "core/source/sidestore.hpp"

namespace {
const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "side-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

void put(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t cut = 0;
  while (cut < size && data[cut] != 0) ++cut;
  put(folder() / "side-1-0.pack.lu-scratch", data, cut);
  std::size_t rest = cut < size ? cut + 1 : size;
  put(folder() / "side-1-0.idx.lu-scratch", data + rest, size - rest);
  auto store = lu::sidestore::open_reader(folder(), 1);
  if (!store) return 0;
  for (const auto& [key, entry] : store->entries) {
    auto blob = lu::sidestore::read_blob(*store, key);
    if (blob && lu::sidestore::to_hex(lu::sidestore::blake3_of(*blob)) != key) std::abort();
  }
  return 0;
}
