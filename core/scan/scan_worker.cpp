/*
 * Turns the entries of one device group into file records and bytes for the side-store pass, then
 * measures the disk under them. Control runs from the group to its sources, to entries, and for
 * Takeout zips to members; at each level a true answer means stop and travels back up. An entry is
 * first marked as found, then compared with its stored row, and only then read under a budget
 * share and handed on, so unchanged files cost no read. Reads run on the worker itself or on a
 * pool of readers, which must finish before the disk is probed. Counters, known rows and the stop
 * flag are shared with the other workers, while the channels carry the results out.
 */
#include "core/scan/scan_worker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/platform/fs_calls.hpp"
#include "core/source/sources_classify.hpp"
#include "core/platform/fs.hpp"
#include "core/scan/scan_walker.hpp"
#include "core/store/srcio.hpp"
#include "core/source/zip_read.hpp"

namespace lu::scan {

namespace {

using Kind = sources::FileClass::Kind;
namespace fs = std::filesystem;

// Multiples of this fraction, taken modulo 1, spread evenly over 0 to 1 without soon repeating,
// which keeps the probe offsets far apart.
constexpr double kGolden = 0.61803398875;
// With at least this many timed reads, a probe may replace a stored medium that did not come from
// the system.
constexpr std::uint32_t kTrustedSamples = 8;
// A median up to and including this value counts as solid state: 2.0 ms gives ssd, 2.1 ms gives
// hdd.
constexpr double kSsdSeekMs = 2.0;

// The stop checks made before every entry and every zip member.
bool must_stop(WorkerContext& ctx) {
  ScanShared& s = ctx.shared;
  const auto& max = s.options.max_files;
  // The cap is compared with files_handed_on, which only hand_on raises, so unchanged and skipped
  // entries do not use it up.
  if (s.run.stop.load() || (max && s.files_handed_on.load() >= *max)) {
    s.stopped_early = true;
    return true;
  }
  return false;
}

// Looks up without inserting: the map is shared by the workers and its shape must not change while
// they run. A source without an entry gives null, and the three helpers below then do nothing.
FoundRows* found_rows(WorkerContext& ctx, std::int64_t source_id) {
  auto it = ctx.shared.found.find(source_id);
  return it == ctx.shared.found.end() ? nullptr : &it->second;
}

// Marks one row as still present. Callers do this before they decide whether to read, so an
// unchanged file is marked too.
void found(WorkerContext& ctx, std::int64_t source_id, const std::string& rel, const std::string& entry) {
  if (FoundRows* f = found_rows(ctx, source_id)) f->keys.insert(RowKey{rel, entry});
}

// Marks a whole zip by its path, for the cases where its members are not gone through one by one.
void found_whole(WorkerContext& ctx, std::int64_t source_id, const std::string& rel) {
  if (FoundRows* f = found_rows(ctx, source_id)) f->whole.insert(rel);
}

// Once cleared, the flag is not set again here: one unreadable folder is enough to leave the set
// of found rows partial.
void walk_incomplete(WorkerContext& ctx, std::int64_t source_id) {
  if (FoundRows* f = found_rows(ctx, source_id)) f->complete = false;
}

// Keeps the first entries of 1 MiB or more, up to the list's limit. Takeout zips qualify as well;
// placeholders, packages and errors do not, since they cannot stand for a plain read from this
// disk.
void note_probe(WorkerContext& ctx, const ScanEntry& e) {
  Kind k = e.walk.cls.kind;
  if (e.walk.size < kProbeMinSize || k == Kind::placeholder || k == Kind::package || k == Kind::error) return;
  if (ctx.probe_list.size() < kProbeListMax) ctx.probe_list.emplace_back(e.walk.path, e.walk.size);
}

// Relaxed order is enough because each counter stands alone and publishes no other data.
void seen(ScanShared& s, std::uint64_t bytes) {
  s.run.files_seen.fetch_add(1, std::memory_order_relaxed);
  s.run.bytes_seen.fetch_add(bytes, std::memory_order_relaxed);
}

// Any media kind other than video is read as a photo. The class other is left for kinds that are
// never read.
ReadClass read_class(const sources::FileClass& cls) {
  if (cls.kind == Kind::sidecar) return ReadClass::sidecar;
  if (cls.kind != Kind::media) return ReadClass::other;
  return cls.media == sources::MediaKind::video ? ReadClass::video : ReadClass::photo;
}

read::MediaKind media_kind(ReadClass cls) {
  if (cls == ReadClass::photo) return read::MediaKind::photo;
  if (cls == ReadClass::video) return read::MediaKind::video;
  return read::MediaKind::other;
}

// Without a census a null pointer is passed, so the rule gets no evidence that a size is unique.
bool light_allowed(const WorkerContext& ctx, ReadClass cls, std::string_view ext, std::uint64_t size) {
  const ScanShared& s = ctx.shared;
  return light_key_allowed(cls, ext, size, s.options.skip_hash_min_size, s.sizes ? &*s.sizes : nullptr);
}

// A source file opened for the scan: every read and seek looks at the stop flag first,
// so a cancel ends a read within one chunk, whatever the file's size.
Result<std::unique_ptr<read::SeekReader>> open_stoppable(const WorkerContext& ctx, const fs::path& path) {
  auto file = read::MeteredFile::open(path);
  if (!file) return fail(file.error());
  return std::make_unique<read::StopReader>(std::make_unique<read::MeteredFile>(std::move(*file)), ctx.shared.run.stop);
}

// For files that are settled without a read. The record goes straight to the record channel and
// does not count towards the file cap.
void send_with_outcome(WorkerContext& ctx, FileRecord r, LedgerOutcome outcome, std::string reason) {
  r.ledger = std::pair{outcome, std::move(reason)};
  ctx.records.send(std::move(r));
}

// A plain media or sidecar file: reserve, read (lightly when allowed), hand on.
Result<read::SourceBytes> read_plain_bytes(const WorkerContext& ctx, const PlainRead& job) {
  auto file = open_stoppable(ctx, job.path);
  if (!file) return fail(file.error());
  if (job.light) {
    auto l = read::light_read_file(**file, 0, job.size, media_kind(job.cls));
    if (!l) return fail(l.error());
    // An empty answer is no error: the light reader declined this file, and a full read follows.
    if (*l) return std::move(**l);
    // The light attempt may have moved the position, and the full read has to begin at byte 0 to
    // cover the whole file.
    auto rewound = (*file)->seek(0, read::Whence::start);
    if (!rewound) return fail(rewound.error());
  }
  return read::read_whole(**file, job.size);
}

// Runs on a reader thread while the worker goes on with later entries, so files of one group can
// be handed on out of order.
void finish_plain(WorkerContext& ctx, PlainRead&& job) {
  auto read = read_plain_bytes(ctx, job);
  hand_on(ctx, std::move(job.record), job.cls, std::move(read), std::move(job.share));
}

void read_plain(WorkerContext& ctx, const ScanEntry& e, FileRecord record, ReadClass cls) {
  std::uint64_t size = e.walk.size;
  // Taken here, before a reader gets the job: a busy budget holds the worker back.
  budget::Grant share = ctx.shared.read_gate.take_unordered(read::read_share_for_size(size));
  PlainRead job{e.walk.path, size, light_allowed(ctx, cls, e.walk.ext, size), std::move(record), cls,
                std::move(share)};
  // No disk lock is needed on this path: group_readers answers 1 when the group has one, and then
  // there is no pool.
  if (ctx.readers) return ctx.readers->submit(std::move(job));
  std::unique_lock<Mutex> reading;
  if (ctx.disk_lock) reading = std::unique_lock(*ctx.disk_lock);
  auto read = read_plain_bytes(ctx, job);
  // Released before handing on, so that a wait in the channel does not keep the disk from the
  // lock's other users.
  if (reading) reading.unlock();
  hand_on(ctx, std::move(job.record), cls, std::move(read), std::move(job.share));
}

// Reads one opened zip member of a media or sidecar class.
Result<read::SourceBytes> read_member(WorkerContext& ctx, zip::Archive& archive, std::size_t index,
                                      zip::MemberReader& member, const fs::path& zip_path,
                                      std::unique_ptr<read::SeekReader>& direct, ReadClass cls,
                                      std::string_view ext) {
  const zip::MemberInfo& info = archive.member(index);
  // Sidecars are read in full whatever their size; the light rule is not asked.
  if (cls == ReadClass::sidecar) return read::read_and_hash(member, {}, info.size);
  if (!light_allowed(ctx, cls, ext, info.size)) {
    std::unique_lock<Mutex> reading;
    if (ctx.disk_lock) reading = std::unique_lock(*ctx.disk_lock);
    return read::read_and_hash(member, {}, info.size);
  }
  // Method 0 means stored: the member's bytes lie unchanged in the zip, so a light read can seek
  // to them directly. A compressed or encrypted member has to go through the member reader.
  if (info.method == 0 && !info.encrypted) {
    auto offset = archive.data_offset(index);
    if (!offset) return fail(offset.error());
    // Opened at the first stored member that may be read lightly, then reused for the rest of this
    // zip, because the caller owns the pointer.
    if (!direct) {
      auto opened = open_stoppable(ctx, zip_path);
      if (!opened) return fail(opened.error());
      direct = std::move(*opened);
    }
    auto l = read::light_read_file(*direct, *offset, info.size, media_kind(cls));
    if (!l) return fail(l.error());
    if (*l) return std::move(**l);
    // Asking for the data offset ended the member reader: the full read needs a new one.
    auto again = archive.open_member(index);
    if (!again) return fail(again.error());
    return read::read_and_hash(**again, {}, info.size);
  }
  auto l = read::light_read_entry(member, info.size, media_kind(cls));
  if (!l) return fail(l.error());
  // Otherwise the answer holds the head already taken from the member's stream. It is passed on so
  // that the full read continues from there and the hash still covers every byte.
  if (auto* bytes = std::get_if<read::SourceBytes>(&*l)) return std::move(*bytes);
  return read::read_and_hash(member, std::move(std::get<read::NotLight>(*l).head), info.size);
}

// "a/b/c.jpg" gives "c.jpg", a name without a slash comes back whole, and one that ends in a slash
// gives an empty text.
std::string last_component(std::string_view name) {
  auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The zip_entry of a member that cannot be opened: "#<index>", unless another member's
// key is that text; then "#<index>#1", "#<index>#2", ... until no other key is, so the
// readable member's row is not replaced by this one.
std::string unreadable_entry(const zip::Archive& archive, std::size_t index) {
  std::string entry = zip::indexed_name("", index);
  for (std::size_t attempt = 1;; ++attempt) {
    auto owner = archive.find(entry);
    // A key owned by this same member is no clash. The loop ends because each attempt gives a new
    // text and the archive has finitely many members.
    if (!owner || *owner == index) return entry;
    entry = zip::indexed_name("", index, attempt);
  }
}

// One member of an open Takeout zip. Answers true to stop.
bool handle_member(WorkerContext& ctx, const db::SourceRow& source, const ScanEntry& e, zip::Archive& archive,
                   std::size_t index, std::unique_ptr<read::SeekReader>& direct) {
  if (must_stop(ctx)) return true;
  const zip::MemberInfo& info = archive.member(index);
  if (info.is_dir()) return false;
  const std::string& rel = e.walk.rel_path;
  // Marked before any test, so the member's row counts as present whether it is unchanged, skipped
  // or fails to read.
  found(ctx, source.id, rel, info.key);
  // Stored under its key, never its text name alone: two members whose names read as one
  // text must stay two rows, each found again by what its row holds.
  if (is_unchanged(ctx.shared, source.id, rel, info.key, info.size, e.walk.mtime)) {
    seen(ctx.shared, info.size);
    return false;
  }
  // A member that could not be opened keeps its row while the zip is unchanged.
  std::string bad_entry = unreadable_entry(archive, index);
  if (is_unchanged(ctx.shared, source.id, rel, bad_entry, 0, e.walk.mtime)) {
    found(ctx, source.id, rel, bad_entry);
    return false;
  }
  auto member = archive.open_member(index);
  if (!member) {
    found(ctx, source.id, rel, bad_entry);
    // Stored with size 0, the same size the check above compares with, so the next scan recognises
    // the row while the zip's mtime stays the same.
    FileRecord r = new_record(source.id, rel, bad_entry, 0, e.walk.mtime, "");
    send_with_outcome(ctx, std::move(r), LedgerOutcome::unreadable, "zip entry unreadable: " + member.error().text);
    return false;
  }
  seen(ctx.shared, info.size);
  std::string last = last_component(info.name);
  FileRecord r = new_record(source.id, rel, info.key, info.size, e.walk.mtime, sources::extension(last));
  // Classified by the last component alone; whether the record has a Takeout album also counts.
  sources::FileClass cls = sources::classify_name(last, r.takeout_album.has_value());
  if (cls.kind == Kind::skip) {
    send_with_outcome(ctx, std::move(r), LedgerOutcome::skipped_non_media, cls.reason);
    return false;
  }
  if (cls.kind != Kind::media && cls.kind != Kind::sidecar) {
    send_with_outcome(ctx, std::move(r), LedgerOutcome::skipped_non_media, "nested archive (not opened)");
    return false;
  }
  ReadClass rc = read_class(cls);
  // Taken before any byte is read, so a full budget holds the worker here. The share goes on to
  // hand_on with the result.
  budget::Grant share = ctx.shared.read_gate.take_unordered(read::read_share_for_size(info.size));
  std::string ext = r.ext;
  auto read = read_member(ctx, archive, index, **member, e.walk.path, direct, rc, ext);
  // A failed read is handed on as well and the next member follows; a stop is noticed by the check
  // at the start of that member.
  hand_on(ctx, std::move(r), rc, std::move(read), std::move(share));
  return false;
}

// Needs e.members to be set. Only the plain "#<index>" row is tried for an unreadable member: one
// stored as "#3#1" makes this answer false, and the zip is then opened and judged member by
// member. An empty list answers true.
bool all_members_unchanged(const WorkerContext& ctx, std::int64_t source_id, const ScanEntry& e) {
  for (const ZipMemberEntry& m : *e.members) {
    if (is_unchanged(ctx.shared, source_id, e.walk.rel_path, m.key, m.size, e.walk.mtime)) continue;
    // a member that could not be opened, under its plain "#<index>" row
    if (!is_unchanged(ctx.shared, source_id, e.walk.rel_path, zip::indexed_name("", m.index), 0, e.walk.mtime))
      return false;
  }
  return true;
}

bool handle_zip(WorkerContext& ctx, const db::SourceRow& source, const ScanEntry& e) {
  ScanShared& s = ctx.shared;
  // Uses the member list kept by the walker, so an unchanged zip is passed over without being
  // opened. Entries that come from a direct walk have no list and go on to the open.
  if (e.members && all_members_unchanged(ctx, source.id, e)) {
    for (const ZipMemberEntry& m : *e.members) seen(s, m.size);
    found_whole(ctx, source.id, e.walk.rel_path);
    return false;
  }
  auto archive = [&]() -> Result<zip::Archive> {
    auto file = open_stoppable(ctx, e.walk.path);
    if (!file) return fail(file.error());
    return zip::Archive::open(std::move(*file));
  }();
  if (!archive && must_stop(ctx)) return true;  // cancelled while its directory was read
  if (!archive) {
    // The members cannot be listed now, so every row stored under this zip is kept as found rather
    // than taken for gone.
    found_whole(ctx, source.id, e.walk.rel_path);
    // Counts the zip as one file seen but adds no bytes, as none of its content could be reached.
    seen(s, 0);
    if (!is_unchanged(s, source.id, e.walk.rel_path, "", e.walk.size, e.walk.mtime)) {
      FileRecord r = new_record(source.id, e.walk.rel_path, "", e.walk.size, e.walk.mtime, "zip");
      send_with_outcome(ctx, std::move(r), LedgerOutcome::unreadable, "zip unreadable: " + archive.error().text);
    }
    return false;
  }
  found(ctx, source.id, e.walk.rel_path, "");
  std::unique_ptr<read::SeekReader> direct;  // the zip opened once more for light reads in place
  for (std::size_t i = 0; i < archive->count(); ++i) {
    if (handle_member(ctx, source, e, *archive, i, direct)) return true;
  }
  return false;
}

// Works from the list the walker kept for this source, or walks the source now when there is none.
// Sets stopped only when an entry asked to stop; a failed walk is reported as a source error and
// the group goes on.
void work_source(WorkerContext& ctx, const db::SourceRow& source, bool& stopped) {
  ctx.shared.run.set_current_source(source.path);
  auto list = ctx.shared.lists.find(source.id);
  if (list != ctx.shared.lists.end()) {
    if (list->second.error) {
      walk_incomplete(ctx, source.id);
      ctx.records.send(source_error_record(source.id, *list->second.error));
      return;
    }
    for (const ScanEntry& e : list->second.entries) {
      if (handle_entry(ctx, source, e)) {
        stopped = true;
        return;
      }
    }
    return;
  }
  auto walked = sources::walk_source(source.path, ctx.shared.options.placeholder_test, 0,
                                     [&](sources::WalkEntry&& w) {
                                       // Without a member list, a Takeout zip found here is always
                                       // opened, even if nothing in it has changed.
                                       if (handle_entry(ctx, source, ScanEntry{std::move(w), std::nullopt})) {
                                         stopped = true;
                                       }
                                       return stopped;
                                     },
                                     ctx.shared.options.unopened);
  // Entries visited before the failure have already been handled; only the source as a whole is
  // marked incomplete.
  if (!walked) {
    walk_incomplete(ctx, source.id);
    ctx.records.send(source_error_record(source.id, walked.error().text));
  }
}

// Probes once for the whole group and asks the system about the first source only, then settles
// each source against its own stored facts. The slow steps come before the lock, which covers just
// the shared map.
void settle_group_facts(WorkerContext& ctx) {
  auto [seek, samples] = seek_probe(ctx.probe_list);
  std::optional<disktype::DiskAnswer> os;
  const auto& query = ctx.shared.options.disk_type;
  if (!ctx.sources.empty() && query && !srcio::device_for_path(ctx.sources.front().path)) {
    os = query(ctx.sources.front().path);
  }
  MutexLock lock(ctx.shared.measured.lock);
  for (const db::SourceRow& source : ctx.sources) {
    std::optional<std::pair<db::DiskMedium, db::DiskOrigin>> stored;
    if (auto it = ctx.shared.stored.find(source.id); it != ctx.shared.stored.end()) stored = it->second;
    ctx.shared.measured.by_source[source.id] = settle_disk_facts(os, seek, samples, stored);
  }
}

// Needs a size of at least 4,096, or the unsigned subtraction wraps. With a fraction below 1 the
// block read ends within the file. For 1,048,576 bytes and 0.618..., the product is 645,524,
// rounded down to the block start 643,072.
std::uint64_t probe_offset(double fraction, std::uint64_t size) {
  auto offset = static_cast<std::uint64_t>(std::floor(fraction * static_cast<double>(size - kProbeRead)));
  return offset - offset % kProbeRead;
}

}  // namespace

bool is_unchanged(const ScanShared& shared, std::int64_t source_id, const std::string& rel_path,
                  const std::string& zip_entry, std::uint64_t size, std::int64_t mtime) {
  auto src = shared.known.find(source_id);
  // A source without stored rows has nothing to compare with, so all its files count as changed.
  if (src == shared.known.end() || !src->second) return false;
  auto row = src->second->find(RowKey{rel_path, zip_entry});
  if (row == src->second->end()) return false;
  const KnownRow& k = row->second;
  // A failed read is tried again at each scan, even when size and mtime still match.
  if (static_cast<std::uint64_t>(k.size) != size || k.mtime != mtime || k.failed) return false;
  if (!k.light_only) return true;
  if (!shared.sizes) return false;
  auto c = shared.sizes->find(size);
  // A light-only row stands while the census counts its size at most once. If a second file of
  // that size appears, the count is 2 and the file is read again.
  return c == shared.sizes->end() || c->second < 2;
}

// The order matters: the probe list is filled before the unchanged test, so a rescan that reads
// nothing can still time the disk, and the row is marked found before any return that skips the
// file.
bool handle_entry(WorkerContext& ctx, const db::SourceRow& source, const ScanEntry& e) {
  if (must_stop(ctx)) return true;
  note_probe(ctx, e);
  const sources::WalkEntry& w = e.walk;
  if (w.cls.kind == Kind::takeout_zip) return handle_zip(ctx, source, e);
  found(ctx, source.id, w.rel_path, "");
  if (w.cls.kind == Kind::error) walk_incomplete(ctx, source.id);  // what lies below it is unknown
  seen(ctx.shared, w.size);
  if (is_unchanged(ctx.shared, source.id, w.rel_path, "", w.size, w.mtime)) return false;
  FileRecord r = new_record(source.id, w.rel_path, "", w.size, w.mtime, w.ext);
  if (w.identity) {
    r.dev = static_cast<std::int64_t>(w.identity->first);
    r.inode = static_cast<std::int64_t>(w.identity->second);
  }
  switch (w.cls.kind) {
    case Kind::skip: send_with_outcome(ctx, std::move(r), LedgerOutcome::skipped_non_media, w.reason()); break;
    case Kind::error: send_with_outcome(ctx, std::move(r), LedgerOutcome::unreadable, w.reason()); break;
    case Kind::placeholder:
      r.is_placeholder = true;
      // The content is not fetched, so the kind can come only from the extension.
      r.kind = std::string(placeholder_kind(w.ext));
      send_with_outcome(ctx, std::move(r), LedgerOutcome::skipped, "cloud placeholder");
      break;
    case Kind::package:
      r.is_package = true;
      send_with_outcome(ctx, std::move(r), LedgerOutcome::skipped, "library package (not opened)");
      break;
    case Kind::media:
    case Kind::sidecar: read_plain(ctx, e, std::move(r), read_class(w.cls)); break;
    // Already handled by handle_zip above; listed so that the switch covers this kind.
    case Kind::takeout_zip: break;
  }
  return false;
}

void hand_on(WorkerContext& ctx, FileRecord record, ReadClass cls, Result<read::SourceBytes> read,
             budget::Grant reservation) {
  ScanShared& s = ctx.shared;
  // Only a failed read is dropped on a stop. One that completed before the flag was seen is still
  // handed on.
  if (!read && s.run.stop.load()) {
    // Cut short by a cancel: the file is not at fault and nothing of it is recorded; its
    // stored row, if any, stays as it was.
    reservation.release();
    // Raised here too, since this may be the last file and must_stop may not run again.
    s.stopped_early = true;
    return;
  }
  // Failed reads count towards the file cap as well as good ones.
  s.files_handed_on.fetch_add(1);
  record.kind = std::string(kind_text(cls));
  if (!read) {
    // No bytes are held after a failure, so the share goes back before the send, which might wait.
    reservation.release();
    record.error = read.error().text;
    record.ledger = std::pair{LedgerOutcome::unreadable, "read failed: " + read.error().text};
    ctx.records.send(std::move(record));
    return;
  }
  s.run.files_read.fetch_add(1, std::memory_order_relaxed);
  s.run.bytes_read.fetch_add(read->size, std::memory_order_relaxed);
  // Worked out before the record is moved into the item below.
  bool json = cls == ReadClass::sidecar && record.ext == "json";
  // Raised before the send, so the count never lags behind an item already in the channel.
  s.side_pending.fetch_add(1);
  // The reservation travels with the bytes, which keeps their budget share taken beyond this call.
  ctx.side.send(sidestore::PassItem{std::move(record), std::move(*read), std::move(reservation), json});
}

void work_group(WorkerContext& ctx) {
  std::optional<ReaderPool<PlainRead>> readers;
  // With one reader no pool is made, and read_plain reads on the worker's own thread.
  if (unsigned n = group_readers(ctx); n > 1) {
    readers.emplace(n, [&ctx](PlainRead&& job) { finish_plain(ctx, std::move(job)); });
    ctx.readers = &*readers;
  }
  bool stopped = false;
  for (const db::SourceRow& source : ctx.sources) {
    work_source(ctx, source, stopped);
    if (stopped) break;
  }
  if (readers) {
    ctx.readers = nullptr;
    // Every read is handed on before the group's senders close.
    if (!readers->finish()) diag::panic("a reading thread of the scan ended abnormally");
  }
  // Comes after the readers have finished, so the group's own reads do not disturb the timing. It
  // also runs after a stop, with the probe files gathered so far.
  settle_group_facts(ctx);
}

unsigned group_readers(const WorkerContext& ctx) {
  constexpr unsigned kSolidStateReaders = 4;
  if (ctx.disk_lock || ctx.shared.options.max_files || ctx.sources.empty()) return 1;
  const auto& query = ctx.shared.options.disk_type;
  if (query && !srcio::device_for_path(ctx.sources.front().path)) {
    // The system's answer is final when there is one; without it the stored facts decide.
    if (auto os = query(ctx.sources.front().path)) return os->solid_state ? kSolidStateReaders : 1;
  }
  bool solid = false;
  for (const db::SourceRow& source : ctx.sources) {
    auto it = ctx.shared.stored.find(source.id);
    if (it == ctx.shared.stored.end()) continue;
    // One stored hard disk outweighs the rest: ssd and hdd give 1, ssd and a source without facts
    // give 4, and no facts at all give 1.
    if (it->second.first == db::DiskMedium::hdd) return 1;
    solid = true;
  }
  return solid ? kSolidStateReaders : 1;
}

Result<std::size_t> probe_read(const std::filesystem::path& path, std::uint64_t offset) {
  // O_NOFOLLOW refuses a path whose last part has become a symbolic link, and O_NONBLOCK keeps the
  // open from hanging on a pipe.
  platform::Fd fd(platform::open_keeping_atime(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail_errno(errno);
  // Asks the kernel to drop cached pages for the range, as a cached block would time memory
  // instead of the disk. The call returns its error number and does not set errno.
  int advice = ::posix_fadvise(fd.get(), static_cast<off_t>(offset), kProbeRead, POSIX_FADV_DONTNEED);
  if (advice != 0) return fail_errno(advice);
  std::uint8_t buf[kProbeRead];
  for (;;) {
    ssize_t n = platform::sys::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno);
    // Zero means the offset is at or past the end of the file; nothing is accounted then.
    if (n > 0) {
      srcio::account_read(0, srcio::next_handle(), offset, static_cast<std::uint64_t>(n));
      srcio::add_bytes_read(static_cast<std::uint64_t>(n));
    }
    return static_cast<std::size_t>(n);
  }
}

std::pair<std::optional<double>, std::uint32_t> seek_probe(
    const std::vector<std::pair<std::filesystem::path, std::uint64_t>>& probe_list) {
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> candidates;
  for (const auto& c : probe_list) {
    // Leaves room for the subtraction in probe_offset, whatever list the caller passes.
    if (c.second >= 8192) candidates.push_back(c);
  }
  if (candidates.empty()) return {std::nullopt, 0};
  (void)probe_read(candidates[0].first, probe_offset(kGolden, candidates[0].second));
  std::vector<double> samples;
  for (std::size_t k = 1; k <= 16; ++k) {
    // Goes round the files: with three candidates the order is 1, 2, 0, 1 and so on; with one,
    // each sample reads the same file at another offset.
    const auto& [path, size] = candidates[k % candidates.size()];
    double f = static_cast<double>(k + 1) * kGolden;
    // Keeps the fractional part: k = 1 gives 0.236, k = 2 gives 0.854 and k = 3 gives 0.472, so
    // reads in a row jump across the file.
    f -= std::floor(f);
    auto offset = probe_offset(f, size);
    // The measured time covers the open and the cache advice as well as the read.
    auto t0 = std::chrono::steady_clock::now();
    auto got = probe_read(path, offset);
    auto t1 = std::chrono::steady_clock::now();
    // Failed and empty reads are left out, so the sample count can be below 16 and shows how far
    // the median can be relied on.
    if (got && *got > 0) samples.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  auto count = static_cast<std::uint32_t>(samples.size());
  if (samples.empty()) return {std::nullopt, 0};
  std::sort(samples.begin(), samples.end());
  // The median keeps a few slow outliers from deciding. For an even count it is the upper middle
  // value: with 16 samples, the ninth smallest.
  return {samples[samples.size() / 2], count};
}

// Order of trust: the system's answer now, a stored system answer, a probe with enough samples,
// then the stored facts, or a weak probe if nothing is stored. The seek time and sample count are
// kept in every case. Five samples at 1.4 ms give ssd when nothing is stored, but leave a stored
// hdd as it is.
MeasuredFacts settle_disk_facts(const std::optional<disktype::DiskAnswer>& os, std::optional<double> seek_ms,
                                std::uint32_t samples,
                                const std::optional<std::pair<db::DiskMedium, db::DiskOrigin>>& stored) {
  MeasuredFacts m;
  m.seek_ms = seek_ms;
  m.samples = samples;
  std::optional<db::DiskMedium> probe;
  if (seek_ms) probe = *seek_ms <= kSsdSeekMs ? db::DiskMedium::ssd : db::DiskMedium::hdd;
  bool trusted = samples >= kTrustedSamples && seek_ms;
  if (os) {
    m.medium = os->solid_state ? db::DiskMedium::ssd : db::DiskMedium::hdd;
    m.origin = db::DiskOrigin::os;
    m.bus = os->bus;
  } else if (stored && stored->second == db::DiskOrigin::os) {
    // Even a probe with enough samples does not override what the system once said. The bus is not
    // filled in here, as stored facts do not carry it.
    m.medium = stored->first;
    m.origin = db::DiskOrigin::os;
  } else if (trusted) {
    m.medium = probe;
    m.origin = db::DiskOrigin::probe;
  } else if (!stored) {
    // The medium stays empty when no sample succeeded.
    m.medium = probe;
    m.origin = db::DiskOrigin::probe;
  } else {
    m.medium = stored->first;
    m.origin = stored->second;
  }
  return m;
}

}  // namespace lu::scan
