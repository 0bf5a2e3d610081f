/*
 * Finds cameras whose clocks were off by comparing their shots with phone shots, and keeps the
 * resulting offsets in the database. collect_shots sorts the files into phones, which serve as the
 * reference, and camera bodies, giving each usable shot a local time and hashed group keys.
 * run_clock_step passes each body's shots and all phone shots to the detector, stores its
 * proposals, removes those no longer found and returns the accepted offsets.
 */
#include "core/repair/repair_clock.hpp"

#include <cstring>
#include <unordered_set>

#include "core/base/regex.hpp"
#include "core/base/text.hpp"
#include "core/repair/repair_paths.hpp"
#include "core/repair/tz.hpp"
#include "core/store/db.hpp"

namespace lu::repair {

namespace {

// The static local compiles the pattern once, on first use.
const regex::Regex& phone_make() {
  static const regex::Regex re(
      "(?i)^(apple|samsung|google|huawei|honor|xiaomi|redmi|oneplus|oppo|vivo|realme|motorola|nokia|htc|"
      "lg electronics|sony mobile|asus|zte|meizu|tecno|infinix|fairphone|nothing)");
  return re;
}

const regex::Regex& phone_model() {
  static const regex::Regex re("(?i)iphone|ipad|pixel|galaxy|^sm-|nexus|redmi|xperia|moto ");
  return re;
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

std::string lower(std::string_view s) { return text::to_lower(s); }

}  // namespace

// Either field is enough: a file without a make still counts as a phone if its model contains
// "Pixel". "SM-" must stand at the start of the model, while most other names match anywhere in
// it.
bool is_phone(const std::optional<std::string>& make, const std::optional<std::string>& model) {
  if (make && phone_make().search(text::trim_white_space(*make))) return true;
  return model && phone_model().search(text::trim_white_space(*model));
}

// Blanks can hide behind trailing NULs, hence the second trim: "Canon \0" becomes "Canon " and
// then "canon". A field with nothing left counts as missing.
std::optional<std::string> clean_camera_field(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  std::string_view s = text::trim_white_space(*field);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  s = text::trim_white_space(s);
  if (s.empty()) return std::nullopt;
  return text::to_lower(s);
}

// Gives "canon|eos r5|123", or "canon|eos r5" without a serial. A serial alone makes no key. The
// result is stored as body_key in clock_offsets, so a change of format would cut off the saved
// rows.
std::optional<std::string> body_key(const std::optional<std::string>& make, const std::optional<std::string>& model,
                                    const std::optional<std::string>& serial) {
  auto m = clean_camera_field(make);
  auto mo = clean_camera_field(model);
  if (!m && !mo) return std::nullopt;
  std::string key = m.value_or("") + "|" + mo.value_or("");
  if (auto s = clean_camera_field(serial)) key += "|" + *s;
  return key;
}

// Answers local wall-clock time counted in seconds as if it were UTC, so phones and cameras
// compare directly. Dates less precise than a second are refused. A UTC date needs a position to
// find its zone, and without one there is no answer.
std::optional<std::int64_t> shot_instant(const BaseDate& base, const std::optional<Point>& position) {
  if (!base.date || base.precision != DatePrecision::second) return std::nullopt;
  auto secs = dates::to_unix(base.date->dt);
  if (!secs) return std::nullopt;
  if (!base.is_utc) return secs;
  if (!position) return std::nullopt;
  auto zone = tz::zone_at(position->lat, position->lon);
  if (!zone) return std::nullopt;
  auto offset = tz::offset_at_utc(*zone, *secs);
  if (!offset) return std::nullopt;
  return *secs + *offset / 60 * 60;
}

// SipHash with one round per 8-byte word and three at the end, reading words low byte first
// whatever the platform. The 0xFF byte added to the text counts towards the length.
std::uint64_t key_hash(std::string_view text) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xFF));
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int j = 0; j < 8; ++j) m |= std::uint64_t(static_cast<unsigned char>(bytes[i + j])) << (8 * j);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The length fills the top byte and the at most 7 left-over bytes go below it, so they cannot
  // overlap. For "Ab" n is 3, and 'A', 'b' and 0xFF take the lowest three bytes.
  std::uint64_t last = std::uint64_t(n & 0xFF) << 56;
  for (std::size_t j = 0; i + j < n; ++j) last |= std::uint64_t(static_cast<unsigned char>(bytes[i + j])) << (8 * j);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// Two shots share a key when they have the same folder, folder name, album or event. The prefixes
// keep an album and a folder name with equal text apart. The source id and, for zip entries,
// rel_path keep like-named folders from different places separate.
std::vector<std::uint64_t> shot_keys(const KeptFile& file) {
  const std::string_view path = file.path();
  const std::string_view middle = file.zip_entry.empty() ? std::string_view() : std::string_view(file.rel_path);
  const auto slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  std::vector<std::uint64_t> keys;
  keys.push_back(key_hash("d:" + std::to_string(file.source_id) + ":" + std::string(middle) + ":" + lower(folder)));
  if (file.folder_name) keys.push_back(key_hash("n:" + lower(*file.folder_name)));
  if (file.album) keys.push_back(key_hash("a:" + lower(*file.album)));
  if (file.event_id) keys.push_back(key_hash("e:" + std::to_string(*file.event_id)));
  return keys;
}

// `files` and `bases` run in parallel, so `bases` must have an entry for each file.
ClockInput collect_shots(std::span<const KeptFile> files, std::span<const BaseDate> bases) {
  ClockInput in;
  std::unordered_map<std::string, std::size_t> body_at;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const KeptFile& f = files[i];
    const BaseDate& base = bases[i];
    if (f.is_scan || looks_like_scan(f)) continue;
    if (is_phone(f.make, f.model)) {
      // The file's own position is preferred to the sidecar's; it matters only when the date is in
      // UTC.
      const std::optional<Point>& position = f.own_gps ? f.own_gps : f.sidecar_gps;
      if (auto t = shot_instant(base, position)) in.phones.push_back({shot_keys(f), *t});
      continue;
    }
    auto key = body_key(f.make, f.model, f.serial);
    if (!key) continue;
    // The map holds indexes rather than pointers, because in.bodies may move as it grows. The
    // first file of a body supplies the make, model and serial as originally spelled.
    auto [it, fresh] = body_at.try_emplace(*key, in.bodies.size());
    if (fresh) in.bodies.push_back(CameraBody{*key, f.make, f.model, f.serial, 0, {}});
    CameraBody& body = in.bodies[it->second];
    // Counted before the date is looked at, so `files` can be larger than the number of shots.
    ++body.files;
    if (base.is_utc) continue;
    if (auto t = shot_instant(base, std::nullopt)) body.shots.push_back({shot_keys(f), *t});
  }
  return in;
}

Result<std::unordered_map<std::string, std::int64_t>> run_clock_step(sqlite::Connection& conn, std::int64_t job_id,
                                                                    std::span<const KeptFile> files,
                                                                    std::span<const BaseDate> bases) {
  const ClockInput in = collect_shots(files, bases);
  const auto now = static_cast<std::int64_t>(db::now_secs());
  std::unordered_set<std::string> detected;
  // A body seen before keeps its status. Support and file count are refreshed either way, but the
  // offset changes only while the row is still proposed, so an accepted offset is not overwritten
  // by a later run.
  auto upsert = conn.prepare(
      "INSERT INTO clock_offsets(job_id, body_key, make, model, serial, offset_seconds, support, files, status, updated_at)"
      " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,'proposed',?9)"
      " ON CONFLICT(job_id, body_key) DO UPDATE SET support=excluded.support, files=excluded.files,"
      " updated_at=excluded.updated_at,"
      " offset_seconds=CASE WHEN status='proposed' THEN excluded.offset_seconds ELSE offset_seconds END");
  if (!upsert) return fail(std::move(upsert.error()));
  for (const CameraBody& body : in.bodies) {
    auto proposal = clock::detect_offsets(body.shots, in.phones);
    if (!proposal) continue;
    detected.insert(body.body_key);
    upsert->bind_all(job_id, body.body_key, body.make, body.model, body.serial, proposal->offset_seconds,
                     proposal->support, body.files, now);
    if (auto st = upsert->run(); !st) return fail(std::move(st.error()));
  }

  auto proposed = conn.prepare("SELECT body_key FROM clock_offsets WHERE job_id=?1 AND status='proposed'");
  if (!proposed) return fail(std::move(proposed.error()));
  // The keys are gathered first and deleted afterwards, so the table is not changed while the
  // query is still reading it.
  std::vector<std::string> stale;
  proposed->bind(1, job_id);
  auto read = proposed->each_row([&](sqlite::Statement& row) {
    auto key = row.text(0).value_or("");
    if (!detected.contains(key)) stale.push_back(std::move(key));
  });
  if (!read) return fail(std::move(read.error()));
  // The status is tested again so that only proposals can be deleted.
  auto drop = conn.prepare("DELETE FROM clock_offsets WHERE job_id=?1 AND body_key=?2 AND status='proposed'");
  if (!drop) return fail(std::move(drop.error()));
  for (const std::string& key : stale) {
    drop->bind_all(job_id, key);
    if (auto st = drop->run(); !st) return fail(std::move(st.error()));
  }

  // Read from the table rather than from this run's findings: an accepted offset applies even if
  // its body was not detected this time, and a new proposal has no effect until accepted.
  std::unordered_map<std::string, std::int64_t> accepted;
  auto acc = conn.prepare("SELECT body_key, offset_seconds FROM clock_offsets WHERE job_id=?1 AND status='accepted'");
  if (!acc) return fail(std::move(acc.error()));
  acc->bind(1, job_id);
  auto got = acc->each_row([&](sqlite::Statement& row) {
    accepted[row.text(0).value_or("")] = row.int64(1).value_or(0);
  });
  if (!got) return fail(std::move(got.error()));
  return accepted;
}

}  // namespace lu::repair
