// Reading a file whole for its thumbnail: a plain file, or a zip member through the
// archive the caller keeps open between files.
#include <algorithm>

#include "core/analysis/thumbs.hpp"
#include "core/source/read_source.hpp"

namespace lu::thumbs {

namespace {

constexpr std::size_t kChunk = 4u << 20;

// Reads `reader` to its end or to 512 MiB, whichever comes first, into a buffer
// reserved for the recorded size.
Result<Bytes> read_capped(read::Reader& reader, std::uint64_t recorded) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(recorded));
  while (out.size() < kMaxSourceBytes) {
    const std::size_t at = out.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, kMaxSourceBytes - at));
    out.resize(at + want);
    auto n = reader.read(std::span<std::uint8_t>(out.data() + at, want));
    if (!n) return fail(std::move(n.error()));
    out.resize(at + *n);
    if (*n == 0) break;
  }
  return out;
}

// The caller's archive when it is the source's, else the source's archive opened in
// its place (the old one is closed); on failure the caller keeps what it held.
Result<zip::Archive*> archive_for(OpenArchive& open, const std::filesystem::path& path) {
  if (open.archive && open.path == path) return &*open.archive;
  auto archive = zip::Archive::open_file(path);
  if (!archive) return fail(std::move(archive.error()));
  open.archive.reset();
  open.archive.emplace(std::move(*archive));
  open.path = path;
  return &*open.archive;
}

}  // namespace

Result<Bytes> read_source(OpenArchive& open, const ThumbSource& source) {
  if (source.size > static_cast<std::int64_t>(kMaxSourceBytes))
    return fail(Error::invalid_input(std::string(kTooLargeForThumbnail)));
  const auto recorded = static_cast<std::uint64_t>(std::max<std::int64_t>(source.size, 0));
  if (!source.zip_entry.empty()) {
    auto archive = archive_for(open, source.path);
    if (!archive) return fail(std::move(archive.error()));
    auto member = (*archive)->open_member(std::string_view(source.zip_entry));
    if (!member) return fail(std::move(member.error()));
    return read_capped(**member, recorded);
  }
  auto file = read::MeteredFile::open(source.path);
  if (!file) return fail(std::move(file.error()));
  return read_capped(*file, recorded);
}

}  // namespace lu::thumbs
