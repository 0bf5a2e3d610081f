#include "core/scan/media_record.hpp"

#include <algorithm>
#include <cstring>

#include "core/platform/memory.hpp"
#include "core/source/zip_read.hpp"
#include "core/store/db.hpp"

namespace lu::media {

namespace {

// Texts of a job are small (paths, digests, names); blocks of 1 MiB keep the waste low
// without a large first allocation for a small job.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

}  // namespace

void MediaList::reserve(std::size_t n) {
  if (n <= items_.capacity()) return;
  items_.reserve(n);
  // Half a million records fill hundreds of MiB, written once in order.
  platform::advise_huge_pages(items_.data(), items_.capacity() * sizeof(Media));
}

std::string_view MediaList::keep(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > block_size_ - block_used_) {
    std::size_t size = std::max(kBlockBytes, s.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_size_ = size;
    block_used_ = 0;
  }
  char* at = blocks_.back().get() + block_used_;
  std::memcpy(at, s.data(), s.size());
  block_used_ += s.size();
  return {at, s.size()};
}

std::string_view MediaList::shared(std::string_view s) {
  if (auto it = shared_.find(s); it != shared_.end()) return *it;
  std::string_view kept = keep(s);
  shared_.insert(kept);
  return kept;
}

std::span<const std::uint8_t> MediaList::keep_bytes(std::span<const std::uint8_t> b) {
  std::string_view kept = keep({reinterpret_cast<const char*>(b.data()), b.size()});
  return {reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()};
}

std::shared_ptr<const std::filesystem::path> MediaList::root_of(std::string_view source_path) {
  if (auto it = roots_.find(source_path); it != roots_.end()) return it->second;
  // A source that is a regular file (a Takeout zip) has its files relative to the folder
  // that holds it; every other source is its own root. One status call per source.
  std::string path(source_path);
  auto root = std::make_shared<const std::filesystem::path>(db::source_folder(path));
  roots_.emplace(std::move(path), root);
  return root;
}

MediaReader::MediaReader() = default;
MediaReader::MediaReader(MediaReader&&) noexcept = default;
MediaReader& MediaReader::operator=(MediaReader&&) noexcept = default;
MediaReader::~MediaReader() = default;

}  // namespace lu::media
