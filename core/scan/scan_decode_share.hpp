// Decode results shared between copies during one scan, so a content is decoded once
// however many files hold it. Two places are asked in turn: a map of the contents decoded
// in this scan, keyed by their 32-byte BLAKE3, and the job database, whose stored photo
// rows an earlier scan (or an earlier batch of this one) wrote, found by the
// (job_id, blake3) index. Memory stays bounded on hundreds of thousands of files: the map
// keeps only contents whose size the census counts at least twice, and at most its byte
// budget of values, the oldest dropped first. A content found nowhere is decoded again,
// which costs time and nothing else. Copies read at the same moment (two disks holding
// the same tree are read side by side) meet too: the first to miss claims the content,
// and the others wait for its results, for at most the claim's wait, then decode
// themselves, so a claim whose decoder never comes back holds nobody up for long. The database is read on the share's own read-only
// connections, one per caller at a time; it is never written here, and a read that fails
// only turns the lookups off for the rest of the scan.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/base/thread_safety.hpp"
#include "core/scan/scan_types.hpp"
#include "core/scan/sidestore_pass.hpp"

namespace lu::scan {

inline constexpr std::uint64_t kDecodeShareBudget = 64ull << 20;  // bytes of values in the map
inline constexpr std::chrono::milliseconds kDecodeClaimWait{5000};

// The decode results stored for a content in the job: those of one photo row of a
// decodable extension with that BLAKE3 and size, preferring one with a pixel digest.
// A row whose perceptual hash and signature disagree (one present, one absent: written
// before signatures were stored) is not taken. The row's marker-walk facts come with
// them (end_known). None when no row fits; the database's error as it comes.
Result<std::optional<sidestore::DecodedValues>> stored_decode(sqlite::Connection& conn, std::int64_t job_id,
                                                              const std::string& blake3, std::uint64_t size);

class ScanDecodeShare final : public sidestore::DecodeShare {
 public:
  // `db_path`: the job database file (empty: the map alone). `sizes`: the scan's census,
  // which must outlive the share (null: any size may be shared).
  ScanDecodeShare(std::string db_path, std::int64_t job_id, const SizeCounts* sizes,
                  std::uint64_t budget = kDecodeShareBudget,
                  std::chrono::milliseconds claim_wait = kDecodeClaimWait);
  ~ScanDecodeShare() override;

  // The map first (waiting while another caller's claim on the content is younger than
  // the claim wait), then the database. On a miss, a content of a shared size is claimed
  // for the caller, which is to decode it and keep() the results. None also for a key
  // that is not 64 hex digits.
  std::optional<sidestore::DecodedValues> find(const std::string& blake3, std::uint64_t size) override;
  // Keeps (or replaces) the values when the census says the size is shared, ends the
  // content's claim and wakes its waiters; drops the oldest entries while the map holds
  // more than its budget.
  void keep(const std::string& blake3, std::uint64_t size, const sidestore::DecodedValues& values) override;

  // How many finds each place answered (for the benchmark and the tests).
  std::uint64_t found_in_scan() const { return found_in_scan_.load(); }
  std::uint64_t found_in_db() const { return found_in_db_.load(); }

 private:
  using Key = std::array<std::uint8_t, 32>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  struct Entry {
    std::uint64_t size = 0;
    std::uint64_t bytes = 0;  // what the entry costs the budget
    sidestore::DecodedValues values;
  };

  using Clock = std::chrono::steady_clock;
  // The map's values, after waiting out a live claim of another caller.
  std::optional<sidestore::DecodedValues> find_in_map(const Key& key, std::uint64_t size);
  void claim(const Key& key, std::uint64_t size);
  std::optional<sidestore::DecodedValues> find_in_db(const std::string& blake3, std::uint64_t size);
  std::unique_ptr<sqlite::Connection> take_connection();
  void give_back(std::unique_ptr<sqlite::Connection> conn);
  bool shared_size(std::uint64_t size) const;

  const std::string db_path_;
  const std::int64_t job_id_;
  const SizeCounts* sizes_;
  const std::uint64_t budget_;
  const std::chrono::milliseconds claim_wait_;
  std::atomic<bool> db_off_;
  std::atomic<std::uint64_t> found_in_scan_{0}, found_in_db_{0};

  Mutex map_mu_;
  std::unordered_map<Key, Entry, KeyHash> map_ GUARDED_BY(map_mu_);
  std::deque<Key> order_ GUARDED_BY(map_mu_);  // keys in the order they came in
  std::uint64_t used_ GUARDED_BY(map_mu_) = 0;
  std::unordered_map<Key, Clock::time_point, KeyHash> claims_ GUARDED_BY(map_mu_);  // when claimed
  std::condition_variable kept_;  // signalled by keep()

  Mutex conn_mu_;
  std::vector<std::unique_ptr<sqlite::Connection>> idle_ GUARDED_BY(conn_mu_);
};

}  // namespace lu::scan
