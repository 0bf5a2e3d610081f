// The scan worker: reads the files of one device group's sources, one source after
// another. For each entry it decides whether it must be read at all (a rescan passes
// over files whose stored size and mtime still match), reads what must be read in full
// with BLAKE3 or lightly with a light key, and hands each file on as a FileRecord: to
// the record channel when nothing more is to be done, or with its bytes to the side-store
// pass. Then it measures its disk's seek time and settles its sources' disk facts.
// Every read of a source looks at the stop flag per chunk, so a cancel ends the scan
// within one chunk of the file being read.
// Sources are only ever opened read-only; nothing here fails the scan: records say what
// went wrong.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/thread_safety.hpp"
#include "core/source/read_light.hpp"
#include "core/scan/scan_channel.hpp"
#include "core/scan/scan_readers.hpp"
#include "core/scan/scan_record.hpp"
#include "core/scan/scan_run.hpp"
#include "core/scan/scan_types.hpp"

namespace lu::scan {

// What every worker of one scan shares; built by the driver before the workers start.
struct ScanShared {
  ScanShared(ScanRun& r, const ScanOptions& o) : run(r), options(o), read_gate(o.read_budget) {}
  ScanRun& run;
  const ScanOptions& options;
  budget::Budget read_gate;
  std::atomic<std::uint64_t> files_handed_on{0};
  std::atomic<bool> stopped_early{false};
  std::atomic<std::uint64_t> side_pending{0};
  KnownRows known;
  std::optional<SizeCounts> sizes;  // none: no size is known to be unique
  std::map<std::int64_t, WalkList> lists;
  MeasuredDiskFacts measured;
  StoredDiskFacts stored;
  // One entry per scanned source, made before the workers start; written only by the
  // worker of that source.
  std::map<std::int64_t, FoundRows> found;
};

// One worker's context.
// One plain file's read, handed from the group's worker to a reader.
struct PlainRead {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool light = false;
  FileRecord record;
  ReadClass cls = ReadClass::other;
  budget::Grant share;
};

struct WorkerContext {
  ScanShared& shared;
  std::vector<db::SourceRow> sources;
  Sender<sidestore::PassItem> side;
  Sender<FileRecord> records;
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> probe_list;  // at most 8, files of 1 MiB or more
  // The staging disk lock when the group's disk is the library's: held for whole reads.
  std::shared_ptr<Mutex> disk_lock;
  // The group's readers while its sources are read, when its disk takes reads in parallel.
  ReaderPool<PlainRead>* readers = nullptr;
};

// How many files of the group are read at once: several only on a disk known to be
// solid-state (the system's word, else the facts an earlier scan stored for one of its
// sources); one on a hard disk or an unknown one, beside the staging writer on the
// library's disk, and under a file cap (its count would run past the cap).
unsigned group_readers(const WorkerContext& ctx);

inline constexpr std::size_t kProbeListMax = 8;
inline constexpr std::uint64_t kProbeMinSize = 1'048'576;
inline constexpr std::uint64_t kProbeRead = 4096;

// Body of a scan worker: every source of the group in order, then the seek probe and
// the disk facts. Reports through the channels, the shared counters and measured facts.
void work_group(WorkerContext& ctx);

// One entry of source `source`: answers true when the worker must stop (stop flag or
// max_files reached; stopped_early is then raised).
bool handle_entry(WorkerContext& ctx, const db::SourceRow& source, const ScanEntry& entry);

// The stored row of (rel_path, zip_entry) has the same size and mtime, its last read did
// not fail, and it is not a light-only row whose size the census does not know to be unique.
bool is_unchanged(const ScanShared& shared, std::int64_t source_id, const std::string& rel_path,
                  const std::string& zip_entry, std::uint64_t size, std::int64_t mtime);

// Hands a read file on: a read error becomes an unreadable record ("read failed: "), a
// read result goes to the side-store pass with its reservation. Counts files_handed_on,
// and for a result files_read and the covered bytes. A read cut short by the stop flag
// hands nothing on: the file is not at fault, and a cancelled scan records none of it.
void hand_on(WorkerContext& ctx, FileRecord record, ReadClass cls, Result<read::SourceBytes> read,
             budget::Grant reservation);

// Reads at most 4,096 bytes at `offset` once, with the page cache dropped for that range
// first, and counts them as source bytes read. Errors: open, advice or read failures.
Result<std::size_t> probe_read(const std::filesystem::path& path, std::uint64_t offset);

// The seek probe over the probe list: the median of up to 16 timed reads at golden-ratio
// offsets (after one untimed warm-up read), and the number of samples.
std::pair<std::optional<double>, std::uint32_t> seek_probe(
    const std::vector<std::pair<std::filesystem::path, std::uint64_t>>& probe_list);

// The disk facts of one source from the OS answer, the probe and the stored facts.
MeasuredFacts settle_disk_facts(const std::optional<disktype::DiskAnswer>& os, std::optional<double> seek_ms,
                                std::uint32_t samples, const std::optional<std::pair<db::DiskMedium, db::DiskOrigin>>& stored);

}  // namespace lu::scan
