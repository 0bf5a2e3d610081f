// Resumable comparison work: every compared cluster's outcome is kept in the table
// analysis_work under a fingerprint of everything it depends on (the parameters, every
// Media record of the run, the stored pixel digests and signatures), so that a cancelled,
// failed or killed analysis resumes where it stopped. Outcomes name files, assets and
// clusters by their position in the run's lists, never by database id; the fingerprint
// keeps those positions the same between runs that share outcomes.
//
// The stored form is compact JSON with its keys in a fixed order; reals travel as the bit
// patterns of their IEEE 754 doubles, so a resumed run reproduces them exactly. A stored
// row that does not read back strictly (a duplicated key, trailing text, a number out of
// range, an unknown class or outcome, a position outside the run's lists) is work to do
// again, never an error. Never fails the run over a write: a failed flush turns the store
// off for the rest of the run.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blake3.h"
#include "core/analysis/analysis_class.hpp"
#include "core/analysis/analysis_groups.hpp"
#include "core/analysis/analysis_params.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/scan/media_record.hpp"
#include "core/store/db_ledger_outcome.hpp"

namespace lu::analysis {

// The comparison's eleven counters. The first six say what was decided, the last five
// what was read to decide it.
struct Counts {
  std::uint64_t pixel_checks = 0;
  std::uint64_t digest_checks = 0;
  std::uint64_t stored_checks = 0;
  std::uint64_t stored_declined = 0;
  std::uint64_t too_large = 0;
  std::uint64_t decode_failed = 0;
  std::uint64_t files_read = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t side_reads = 0;
  std::uint64_t side_bytes = 0;
  std::uint64_t thumbs = 0;

  Counts& operator+=(const Counts& o);
  // What grew from `before` to this (every counter only grows).
  Counts since(const Counts& before) const;
  // Only the decision counters (pixel_checks to decode_failed): what a resumed cluster
  // adds to the run's totals.
  Counts decisions() const;
  bool operator==(const Counts&) const = default;
};

// One member of a group: its asset, the compared file, its class, the tile and mean
// differences when measured, and the verdict text.
struct StoredDraft {
  std::uint64_t a = 0;
  std::uint64_t f = 0;
  AnalysisClass v = AnalysisClass::lookalike;
  std::optional<double> t;
  std::optional<double> m;
  std::optional<std::string> x;
  bool operator==(const StoredDraft&) const = default;
};

// A member-list entry: the draft joins the group keyed (group class, keeper media index).
struct MemberEntry {
  AnalysisClass group = AnalysisClass::lookalike;
  std::uint64_t keeper = 0;
  StoredDraft draft;
  bool operator==(const MemberEntry&) const = default;
};

// What the comparison of one cluster decides.
struct ClusterOut {
  std::vector<MemberEntry> members;
  std::vector<LedgerDraft> ledger;
  std::vector<std::uint64_t> copies;  // asset indices set aside as copies
  bool operator==(const ClusterOut&) const = default;
};

// A cluster's outcome with the counters measured while it was compared.
struct StoredOut {
  ClusterOut out;
  Counts counts;
  bool operator==(const StoredOut&) const = default;
};

// ---- the fingerprint ----

// The run's input digest: the stored pixel digests and signatures it loaded for the
// comparison, each fed as a tag byte ("d" or "s"), the file id as 8 bytes little-endian
// and the stored bytes, in the order the run loads them.
class InputHasher {
 public:
  InputHasher();
  void add_pixel_digest(std::int64_t file_id, std::span<const std::uint8_t> stored);
  void add_signature(std::int64_t file_id, std::span<const std::uint8_t> stored);
  // The 32-byte digest of what was fed so far; the hasher itself is left unchanged.
  std::array<std::uint8_t, 32> digest() const;

 private:
  void add(char tag, std::int64_t file_id, std::span<const std::uint8_t> stored);
  blake3_hasher hasher_;
};

// The parameters as compact JSON, keys hamming_max to stored_verdicts in that order,
// with verdict_io always "auto" and read_fast_copies always true (neither changes what
// a comparison decides).
std::string params_json(const AnalysisParams& params);

// A record's debug text: "Media { id: 1, ..., capture_id: None }", every field in its
// declared order.
std::string media_debug_text(const media::Media& m);

// A real in the shortest decimal form that reads back exactly, with at least one digit
// after the point ("4.0"); "null" for a value that is not finite.
std::string json_real(double v);

// The run's fingerprint: 64 lower-case hex digits of BLAKE3 over the line
// "v1 0.1.0 <params JSON>\n", one debug-text line per record in media-index order, and
// the input digest's 32 bytes. Never fails.
std::string work_fingerprint(std::span<const media::Media> media, const AnalysisParams& params,
                             const InputHasher& input);

// ---- the stored form ----

// The compact JSON of a StoredOut, keys and elements in their fixed order. Never fails.
std::string stored_out_json(const StoredOut& stored);

// Reads a stored row strictly. None for anything that is not exactly a StoredOut: a
// syntax error, a key given twice in one object, text after the object, a missing key,
// a position or counter that is not an integer in 0..2^64-1, an unknown class or outcome
// text, a member entry of other than three elements or a ledger entry of other than four.
// Keys may come in any order; unknown keys are skipped.
std::optional<StoredOut> parse_stored_out(std::string_view json);

// The sizes of the run's lists, against which stored positions are checked.
struct WorkBounds {
  std::uint64_t media = 0;
  std::uint64_t assets = 0;
};

// True when every media index and asset index of the outcome lies within the run's lists.
bool fits(const ClusterOut& out, const WorkBounds& bounds);

// ---- the table analysis_work ----

// Deletes the job's rows of any other fingerprint (as its own statement), then reads the
// rows of this one into a map from cluster index to outcome. A row that does not read
// back, or names a position outside `bounds`, is left out (its cluster is compared again)
// and stays in the table. Errors: the database's, and a cluster or work column of the
// wrong storage class.
Result<std::map<std::uint64_t, StoredOut>> load_stored_work(sqlite::Connection& conn, std::int64_t job_id,
                                                            std::string_view fingerprint,
                                                            const WorkBounds& bounds);

// The resume store of one run's comparison phase; owned and touched by one thread.
struct WorkStore {
  using Clock = std::chrono::steady_clock;

  std::string fingerprint;
  std::vector<std::pair<std::uint64_t, std::string>> queue;  // (cluster index, JSON)
  Clock::time_point last_flush;
  bool disabled = false;
  // The monotonic clock; tests put a clock of their own here.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  // A store for the run's fingerprint, its last flush now; disabled when the run does not
  // use the resume store.
  static WorkStore open(std::string fingerprint, bool enabled);
};

// Queues one cluster's outcome; flushes once more than 255 rows wait, or when 10 s or
// more passed since the last flush. Reports nothing.
void store_cluster_work(WorkStore& store, sqlite::Connection& conn, std::int64_t job_id, std::uint64_t cluster,
                        const ClusterOut& out, const Counts& counts);

// Writes every queued row in one transaction and empties the queue. A failure rolls the
// transaction back and turns the store off for the rest of the run; nothing is reported.
void flush_stored_work(WorkStore& store, sqlite::Connection& conn, std::int64_t job_id);

// ---- merging ----

// Merges one outcome into the run's state: copy flags of the listed assets set, ledger
// drafts put into their files' slots (replacing), members appended to their groups (the
// run form of each stored draft).
// Applying one outcome twice appends its members twice: the run applies each cluster
// once. Every position must lie within the lists (checked: a violation is a panic).
void apply_cluster_out(const ClusterOut& out, GroupMap& groups, std::vector<bool>& copy_flags,
                       std::vector<std::optional<LedgerDraft>>& ledger_slots);

}  // namespace lu::analysis
