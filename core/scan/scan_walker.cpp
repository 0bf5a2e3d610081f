/*
 * Walks the sources of one device group in turn, counting files and bytes and building a census of
 * sizes, and keeps the entries of each source when asked. One state runs through all sources, so a
 * size found once in two of them counts as shared. A zip classed as Takeout is opened and counted
 * by its members instead of as one file. The stop flag is polled at each entry, and a stopped walk
 * yields nothing.
 */
#include "core/scan/scan_walker.hpp"

#include "core/store/srcio.hpp"
#include "core/source/takeout.hpp"
#include "core/source/zip_read.hpp"

namespace lu::scan {

namespace {

using Kind = sources::FileClass::Kind;

bool counts_in_census(Kind k) { return k == Kind::media || k == Kind::sidecar; }

void visit_zip(WalkerState& state, ScanEntry& entry) {
  auto archive = zip::Archive::open_file(entry.walk.path);
  if (!archive) {
    // The entry's member list stays unset here, which tells an archive that would not open from
    // one that opened without files.
    state.result.files += 1;  // counted as one file without bytes
    return;
  }
  std::vector<ZipMemberEntry> members;
  for (std::size_t i = 0; i < archive->count(); ++i) {
    const zip::MemberInfo& m = archive->member(i);
    if (m.is_dir()) continue;
    state.result.files += 1;
    state.result.bytes += m.size;
    if (counts_in_census(classify_member(m.name).kind)) count_size(state.result.sizes, m.size);
    // The index is the position in the archive with directories counted: a folder at 0 followed by
    // a photo gives the photo index 1.
    if (state.keep) members.push_back({m.key, m.size, i});
  }
  if (state.keep) entry.members = std::move(members);
}

}  // namespace

sources::FileClass classify_member(std::string_view member_name) {
  auto slash = member_name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? member_name : member_name.substr(slash + 1);
  // The name is classified by its last part, but the album is looked up on the whole path, since
  // the folders would be lost otherwise: "a/b/c.jpg" is classified as "c.jpg".
  return sources::classify_name(last, takeout::album_of_path(member_name).has_value());
}

unsigned listing_parallelism(const std::filesystem::path& root, const DiskQuery& disk_type) {
  if (srcio::device_for_path(root) || !disk_type) return 1;
  auto answer = disk_type(root);
  return answer && answer->solid_state ? 8 : 1;
}

bool visit_entry(WalkerState& state, sources::WalkEntry&& walk) {
  if (state.stop->load(std::memory_order_relaxed)) return true;
  ScanEntry entry{std::move(walk), std::nullopt};
  if (entry.walk.cls.kind == Kind::takeout_zip) {
    visit_zip(state, entry);
  } else {
    state.result.files += 1;
    state.result.bytes += entry.walk.size;
    if (counts_in_census(entry.walk.cls.kind)) count_size(state.result.sizes, entry.walk.size);
  }
  if (state.keep) state.entries.push_back(std::move(entry));
  // Polled again because listing a large zip can take long; true tells the walk to end.
  return state.stop->load(std::memory_order_relaxed);
}

std::optional<Enumeration> walk_group(const std::vector<db::SourceRow>& sources,
                                      const sources::PlaceholderTest& placeholder_test,
                                      const sources::UnopenedFolders& unopened, const DiskQuery& disk_type,
                                      bool keep_walk_lists, const std::atomic<bool>& stop) {
  WalkerState state;
  state.stop = &stop;
  state.keep = keep_walk_lists;
  // The first source's disk speaks for the whole group; an empty group has no first element to
  // ask.
  unsigned parallel = sources.empty() ? 1 : listing_parallelism(sources.front().path, disk_type);
  for (const db::SourceRow& source : sources) {
    // The previous round may have moved the entries out, so the vector is brought back to a known
    // empty state.
    state.entries.clear();
    auto walked = sources::walk_source(source.path, placeholder_test, parallel,
                                       [&](sources::WalkEntry&& e) { return visit_entry(state, std::move(e)); },
                                       unopened);
    // Tested before the walk's own result, so that a stop is not recorded as an error of the
    // source.
    if (stop.load()) return std::nullopt;
    if (!keep_walk_lists) continue;
    WalkList list{source.id, source.path, std::move(state.entries), std::nullopt};
    if (!walked) list.error = walked.error().text;
    state.result.lists.push_back(std::move(list));
  }
  return std::move(state.result);
}

}  // namespace lu::scan
