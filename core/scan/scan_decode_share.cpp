/*
 * Looks a content up in the map, then in the database, and leaves a claim when both miss; keep()
 * later replaces the claim with a map entry and wakes the callers waiting on it. The map, its age
 * order, its byte count and the claims change together under one mutex, while the idle connections
 * have their own. The two are not held together, so a slow database read does not hold up callers
 * the map can answer.
 */
#include "core/scan/scan_decode_share.hpp"

#include <cstring>
#include <limits>

#include "core/store/db_scan_rows.hpp"

namespace lu::scan {

namespace {

using sidestore::DecodedValues;

constexpr std::uint64_t kEntryOverhead = 128;  // the node, the key and the order slot

// None passes through as none. The flag is set on a bad value and never cleared, so one flag can
// gather several calls: 4294967295 fits, 4294967296 and -1 set it.
std::optional<std::uint32_t> as_u32(std::optional<std::int64_t> v, bool& bad) {
  if (!v) return std::nullopt;
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) {
    bad = true;
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*v);
}

// Answers -1 for upper-case letters too, so a key written with them is refused.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 32 bytes of a BLAKE3 in 64 lower-case hex digits; none for anything else.
std::optional<std::array<std::uint8_t, 32>> key_of(const std::string& blake3) {
  if (blake3.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int hi = hex_digit(blake3[2 * i]), lo = hex_digit(blake3[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a3" gives 10 * 16 + 3 = 163.
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

// Values without any byte strings still cost 128, so the default budget of 64 MiB holds at most
// 524,288 entries.
std::uint64_t entry_bytes(const DecodedValues& v) {
  auto len = [](const std::optional<Bytes>& b) { return b ? b->size() : 0; };
  return kEntryOverhead + len(v.phash) + len(v.signature) + len(v.pixel_digest) +
         (v.embedded_payload ? v.embedded_payload->size() : 0);
}

}  // namespace

Result<std::optional<DecodedValues>> stored_decode(sqlite::Connection& conn, std::int64_t job_id,
                                                   const std::string& blake3, std::uint64_t size) {
  auto stored = db::stored_decode(conn, job_id, blake3, size);
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<DecodedValues>();
  db::StoredDecode& s = **stored;
  bool bad = false;
  DecodedValues v;
  if (s.decode_ok) v.decode_ok = *s.decode_ok != 0;
  v.width = as_u32(s.width, bad);
  v.height = as_u32(s.height, bad);
  v.phash = std::move(s.phash);
  v.signature = std::move(s.signature);
  v.pixel_digest = std::move(s.pixel_digest);
  v.digest_tried = v.pixel_digest.has_value();  // absent: never asked for, or asked and failed
  v.end_known = true;
  if (s.ends_with_eoi) v.ends_with_eoi = *s.ends_with_eoi != 0;
  v.embedded_payload = std::move(s.embedded_payload);
  // One width or height out of range discards the whole row, and the caller sees an ordinary miss
  // rather than an error.
  if (bad) return std::optional<DecodedValues>();
  return std::optional<DecodedValues>(std::move(v));
}

std::size_t ScanDecodeShare::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h;
  // The first bytes are enough for a bucket, since the map still compares whole keys; memcpy
  // avoids an unaligned read.
  std::memcpy(&h, k.data(), sizeof h);  // BLAKE3 bytes are already uniform
  return h;
}

// The last initialiser reads the member and not the parameter, which has been moved from by then;
// this relies on db_path_ being declared before db_off_.
ScanDecodeShare::ScanDecodeShare(std::string db_path, std::int64_t job_id, const SizeCounts* sizes,
                                 std::uint64_t budget, std::chrono::milliseconds claim_wait)
    : db_path_(std::move(db_path)),
      job_id_(job_id),
      sizes_(sizes),
      budget_(budget),
      claim_wait_(claim_wait),
      db_off_(db_path_.empty()) {}

ScanDecodeShare::~ScanDecodeShare() = default;

std::optional<DecodedValues> ScanDecodeShare::find(const std::string& blake3, std::uint64_t size) {
  auto key = key_of(blake3);
  if (!key) return std::nullopt;
  if (auto v = find_in_map(*key, size)) {
    found_in_scan_.fetch_add(1, std::memory_order_relaxed);
    return v;
  }
  // A database hit makes no claim and is not copied into the map, so later copies ask the database
  // again.
  if (auto v = find_in_db(blake3, size)) {
    found_in_db_.fetch_add(1, std::memory_order_relaxed);
    return v;
  }
  claim(*key, size);
  return std::nullopt;
}

void ScanDecodeShare::keep(const std::string& blake3, std::uint64_t size, const DecodedValues& values) {
  auto key = key_of(blake3);
  // claim() applies the same size test, so leaving here strands no waiter.
  if (!key || !shared_size(size)) return;
  const std::uint64_t cost = entry_bytes(values);
  MutexLock lock(map_mu_);
  auto [it, added] = map_.try_emplace(*key);
  // The old cost goes before the entry is overwritten: replacing 200 bytes by 300 takes a total of
  // 1000 to 800 and then 1100. The key keeps its old place in the order.
  if (!added) used_ -= it->second.bytes;
  it->second = Entry{size, cost, values};
  used_ += cost;
  if (added) order_.push_back(*key);
  if (claims_.erase(*key) > 0) kept_.notify_all();
  // An entry larger than the whole budget ends up dropping itself, after all the older ones.
  while (used_ > budget_ && !order_.empty()) {
    auto old = map_.find(order_.front());
    order_.pop_front();
    if (old == map_.end()) continue;
    used_ -= old->second.bytes;
    map_.erase(old);
  }
}

std::optional<DecodedValues> ScanDecodeShare::find_in_map(const Key& key, std::uint64_t size) {
  MutexLock lock(map_mu_);
  // Everything is looked up afresh after each wait: the signal serves all keys, a wake can be
  // spurious, and the map may have changed while the lock was released.
  for (;;) {
    auto it = map_.find(key);
    if (it != map_.end() && it->second.size == size) return it->second.values;
    auto claimed = claims_.find(key);
    if (claimed == claims_.end()) return std::nullopt;
    // The wait counts from the claim and not from this caller's arrival: with 5000 ms, a caller
    // coming 3000 ms after the claim waits at most 2000.
    const Clock::time_point until = claimed->second + claim_wait_;
    if (Clock::now() >= until) {
      claims_.erase(claimed);  // its decoder did not come back: the next one decodes
      return std::nullopt;
    }
    lock.wait_for(kept_, until - Clock::now());
  }
}

void ScanDecodeShare::claim(const Key& key, std::uint64_t size) {
  if (!shared_size(size)) return;  // no copy to wait for it
  MutexLock lock(map_mu_);
  // An existing claim keeps its start time, so later callers cannot prolong the waiting. A content
  // kept since the lookup needs no claim.
  if (!map_.contains(key)) claims_.try_emplace(key, Clock::now());
}

std::optional<DecodedValues> ScanDecodeShare::find_in_db(const std::string& blake3, std::uint64_t size) {
  if (db_off_.load(std::memory_order_relaxed)) return std::nullopt;
  auto conn = take_connection();
  if (!conn) return std::nullopt;
  auto found = stored_decode(*conn, job_id_, blake3, size);
  // Given back before the result is examined, so a failed read does not lose the connection.
  give_back(std::move(conn));
  if (!found) {
    db_off_ = true;  // a database that cannot be read now is not asked again this scan
    return std::nullopt;
  }
  return std::move(*found);
}

// The lock covers just the idle list and not the opening, so one caller opening a connection does
// not delay another taking one.
std::unique_ptr<sqlite::Connection> ScanDecodeShare::take_connection() {
  {
    MutexLock lock(conn_mu_);
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
  }
  // Read-only, no URI: the path is the database file the scan writes through its own
  // connection, and this one only ever reads it.
  auto opened = sqlite::Connection::open(db_path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!opened || !opened->busy_timeout(5000)) {
    db_off_ = true;
    return nullptr;
  }
  return std::make_unique<sqlite::Connection>(std::move(*opened));
}

void ScanDecodeShare::give_back(std::unique_ptr<sqlite::Connection> conn) {
  MutexLock lock(conn_mu_);
  idle_.push_back(std::move(conn));
}

bool ScanDecodeShare::shared_size(std::uint64_t size) const {
  if (!sizes_) return true;
  auto it = sizes_->find(size);
  // A size missing from the census counts as not shared.
  return it != sizes_->end() && it->second >= 2;
}

}  // namespace lu::scan
