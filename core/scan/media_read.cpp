// Reading one media file whole (see media_record.hpp).
#include <algorithm>

#include "core/scan/media_record.hpp"
#include "core/source/read_source.hpp"
#include "core/source/sources.hpp"
#include "core/source/zip_read.hpp"

namespace lu::media {

namespace {

constexpr std::size_t kChunk = std::size_t{4} << 20;

// Reads to the end, or until limit bytes are in (a file that grew since the scan yields
// at most one byte over the cap, which the caller sees as too large).
Status read_to_end(read::Reader& in, std::uint64_t limit, std::vector<std::uint8_t>& out) {
  while (out.size() < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - out.size()));
    std::size_t at = out.size();
    out.resize(at + want);
    auto n = in.read({out.data() + at, want});
    if (!n) {
      out.resize(at);
      return fail(n.error());
    }
    out.resize(at + *n);
    if (*n == 0) break;
  }
  return {};
}

// The reader's archive for `zip`: kept when it is the one opened last, else opened anew
// (the previous one stays when opening fails).
Result<zip::Archive*> archive_for(MediaReader& reader, const std::filesystem::path& zip) {
  if (reader.archive && reader.zip_path == zip) return reader.archive.get();
  auto opened = zip::Archive::open_file(zip);
  if (!opened) return fail(opened.error());
  reader.archive = std::make_unique<zip::Archive>(std::move(*opened));
  reader.zip_path = zip;
  return reader.archive.get();
}

}  // namespace

Result<std::vector<std::uint8_t>> read_media_bytes(MediaReader& reader, const Media& file, std::uint64_t cap) {
  if (file.size > cap) return fail(Error::invalid_input(std::to_string(file.size) + " bytes is over the per-file cap"));
  auto path = sources::join_rel_path(file.root ? *file.root : std::filesystem::path(), file.rel);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(file.size));
  std::uint64_t limit = cap == UINT64_MAX ? cap : cap + 1;
  if (file.entry.empty()) {
    auto f = read::MeteredFile::open(path);
    if (!f) return fail(f.error());
    if (auto ok = read_to_end(*f, limit, out); !ok) return fail(ok.error());
  } else {
    auto archive = archive_for(reader, path);
    if (!archive) return fail(archive.error());
    auto member = (*archive)->open_member(file.entry);
    if (!member) return fail(member.error());
    if (auto ok = read_to_end(**member, limit, out); !ok) return fail(ok.error());
  }
  reader.reads += 1;
  reader.bytes += out.size();
  return out;
}

}  // namespace lu::media
