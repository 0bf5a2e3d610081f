/*
 * Checks how comparison outcomes are saved so that a later run can reuse them. A fingerprint over
 * parameters, media records and input digests decides whether stored rows still apply. Each
 * outcome is turned into strict JSON, queued, written to the table in batches, and read back only
 * under the same fingerprint and within the run's bounds. Merging then adds outcomes to the shared
 * groups, copy flags and ledger, where the order of calls matters. Exact texts and hashes are
 * pinned because a change in either makes existing rows unusable.
 */
#include "core/analysis/analysis_work.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/store/hashio.hpp"
#include "support/jobdb.hpp"

namespace lu::analysis {
namespace {

using media::Media;

// A record whose texts live in `texts`; the list must outlive the record and its copies.
Media record(media::MediaList& texts, std::int64_t id, std::string_view rel) {
  Media m;
  m.id = id;
  m.source_id = 1;
  m.source_kind = "folder";
  m.root = std::make_shared<const std::filesystem::path>("/photos");
  m.rel = texts.keep(rel);
  m.display = texts.keep("/photos/" + std::string(rel));
  // The size follows from the id, so record 1 shows up as 1001 in the debug text below.
  m.size = 1000 + static_cast<std::uint64_t>(id);
  // The records made here share one content hash, so tests that need them to differ rely on other
  // fields.
  m.blake3 = texts.keep(std::string(64, 'a'));
  m.kind = "photo";
  m.ext = "jpg";
  return m;
}

// One outcome that covers the awkward parts of the stored form: a missing text next to one with
// quotes and a newline, zero and fractional reals, and counters left at zero that must still be
// written.
StoredOut sample_out() {
  StoredOut s;
  s.out.members.push_back({AnalysisClass::same_photo, 0, {1, 2, AnalysisClass::same_photo, 0.0, 0.0, std::nullopt}});
  s.out.members.push_back({AnalysisClass::resaved, 0, {2, 3, AnalysisClass::resaved, 4.0, 1.25, "re-saved \"q\"\n"}});
  s.out.ledger.push_back({2, LedgerOutcome::merged_into, 0, "same photo (byte-identical main file)"});
  s.out.copies = {1};
  s.counts.pixel_checks = 2;
  s.counts.digest_checks = 1;
  s.counts.files_read = 3;
  s.counts.bytes_read = 123456;
  s.counts.thumbs = 2;
  return s;
}

// ---- fingerprint ----

TEST(WorkFingerprint, ParametersJsonHasItsFixedFormAndIgnoresHowReadsAreSpread) {
  AnalysisParams p;
  // This text is hashed into the fingerprint, so a reordered key or a differently printed number
  // would make earlier rows stop matching.
  const std::string want =
      "{\"hamming_max\":32,\"bucket_cap\":2000,\"burst_secs\":2,\"resaved_tile_max\":4.0,\"resaved_mean_max\":2.0,"
      "\"smaller_tile_max\":16.0,\"smaller_mean_max\":3.0,\"decode_budget\":671088640,\"max_file_bytes\":536870912,"
      "\"max_rounds\":8,\"tight_hamming\":16,\"reread_proof\":false,\"verdict_io\":\"auto\",\"read_fast_copies\":true,"
      "\"stored_verdicts\":[\"burst\",\"lookalike\"]}";
  EXPECT_EQ(params_json(p), want);
  // From here on, settings change that affect how files are read or where things are kept, not
  // what is decided. The text must stay the same, still saying "auto" and true for the two that
  // appear in it.
  p.verdict_io = {VerdictIo::Mode::serial, 0};
  p.read_fast_copies = false;
  p.side_dir = "/x";
  p.resume = false;
  EXPECT_EQ(params_json(p), want);

  // Whole numbers keep a decimal part, large and small values use an exponent without a plus sign,
  // and values JSON cannot express become null.
  const std::pair<double, const char*> reals[] = {{0.1, "0.1"},  {-2.0, "-2.0"}, {1e20, "1e20"},
                                                 {1.5e-7, "1.5e-7"}, {std::nan(""), "null"},
                                                 {std::numeric_limits<double>::infinity(), "null"}};
  for (auto [v, text] : reals) EXPECT_EQ(json_real(v), text);
}

TEST(WorkFingerprint, IsBlake3OverTheParamsLineTheRecordsAndTheInputDigest) {
  media::MediaList texts;
  std::vector<Media> media = {record(texts, 7, "a.jpg")};
  InputHasher input;
  const std::string digest_bytes = "\x01\x02\x03";
  input.add_pixel_digest(7, std::span(reinterpret_cast<const std::uint8_t*>(digest_bytes.data()), 3));
  // An empty signature still feeds its tag and id, so having one differs from having none. The id
  // -1 becomes eight 0xff bytes.
  input.add_signature(-1, {});

  // The input digest by hand: tag, id as 8 bytes little-endian, stored bytes.
  std::string fed = std::string("d\x07\0\0\0\0\0\0\0", 9) + digest_bytes + "s" + std::string(8, '\xff');
  // The bytes fed are 9 for tag and id, 3 for the digest, then 1 + 8 for the signature, 21 in all.
  // The first piece needs its explicit length because it contains zero bytes.
  auto in = input.digest();
  EXPECT_EQ(hashio::to_hex(in), hashio::blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(fed.data()), fed.size())));
  EXPECT_EQ(input.digest(), in);  // finalizing leaves the hasher as it was

  // A version prefix and the parameters form the first line, followed by one line per record.
  std::string whole = "v1 0.1.0 " + params_json(AnalysisParams{}) + "\n" + media_debug_text(media[0]) + "\n";
  // The input digest goes in as raw bytes, not as hex text, and with no newline after it.
  whole.append(reinterpret_cast<const char*>(in.data()), in.size());
  EXPECT_EQ(work_fingerprint(media, AnalysisParams{}, input),
            hashio::blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size())));
}

TEST(WorkFingerprint, DebugTextShowsEveryFieldInOrder) {
  media::MediaList texts;
  Media m = record(texts, 1, "dir/\"q\".jpg");
  m.width = 4000;
  // The perceptual hash is raw bytes and is printed as a list of decimal numbers, so 255 must not
  // come out as a negative value or a character.
  const std::uint8_t hash[] = {1, 255};
  m.phash = texts.keep_bytes(hash);
  m.gps = GeoPoint{51.5, -0.25, std::nullopt};
  // This point prints three numbers where `gps` above prints two, so both forms are covered.
  m.sc_geo = GeoPoint{1.0, 2.0, 30.0};
  m.decode_ok = true;
  m.dev = -3;
  m.user_comment = "tab\there";
  // This text is part of the fingerprint. Adding, renaming or moving a field changes it for each
  // record, and outcomes stored before that no longer match.
  EXPECT_EQ(media_debug_text(m),
            "Media { id: 1, source_id: 1, source_kind: \"folder\", root: \"/photos\", rel: \"dir/\\\"q\\\".jpg\", "
            "entry: \"\", display: \"/photos/dir/\\\"q\\\".jpg\", size: 1001, blake3: \"" + std::string(64, 'a') +
            "\", kind: \"photo\", ext: \"jpg\", width: Some(4000), height: None, orientation: None, "
            "decode_ok: Some(true), ends_with_eoi: None, payload: None, phash: Some([1, 255]), make: None, "
            "model: None, best_date: None, date_source: None, exif_dto: None, gps: Some((51.5, -0.25)), "
            "burst_id: None, live_id: None, takeout_album: None, album: None, folder_name: None, collection: None, "
            "dev: Some(-3), inode: None, sc_title: None, sc_description: None, sc_geo: Some((1.0, 2.0, 30.0)), "
            "has_exif: None, camera_exposure: None, user_comment: Some(\"tab\\there\"), capture_id: None }");
}

TEST(WorkFingerprint, ChangesWithEveryInputThatChangesADecision) {
  media::MediaList texts;
  std::vector<Media> media = {record(texts, 1, "a.jpg"), record(texts, 2, "b.jpg")};
  AnalysisParams p;
  InputHasher input;
  const std::string base = work_fingerprint(media, p, input);
  EXPECT_EQ(base.size(), 64u);
  // The same inputs must give the same value twice; otherwise no stored row could be found again.
  EXPECT_EQ(work_fingerprint(media, p, input), base);

  // The copy is reset from `p` before each change, so every comparison below tests one change and
  // not a sum of them.
  AnalysisParams q = p;
  q.hamming_max = 31;
  EXPECT_NE(work_fingerprint(media, q, input), base);
  q = p;
  // Which verdicts may be stored counts as a decision input, unlike the reading options tried
  // next.
  q.stored_verdicts = {AnalysisClass::burst};
  EXPECT_NE(work_fingerprint(media, q, input), base);
  q = p;
  // Changing how or where data is read must leave the fingerprint alone, so a run can be resumed
  // with other reading options.
  q.verdict_io = {VerdictIo::Mode::fixed, 3};
  q.read_fast_copies = false;
  q.thumbs_dir = "/t";
  EXPECT_EQ(work_fingerprint(media, q, input), base);

  auto changed = media;
  changed[1].exif_dto = "2020-01-01 00:00:00";
  EXPECT_NE(work_fingerprint(changed, p, input), base);
  changed = media;
  changed.pop_back();
  EXPECT_NE(work_fingerprint(changed, p, input), base);
  changed = media;
  // Stored outcomes name assets and files by position, so the same records in another order must
  // not match.
  std::swap(changed[0], changed[1]);  // positions are part of what is fingerprinted
  EXPECT_NE(work_fingerprint(changed, p, input), base);

  InputHasher more;
  const std::uint8_t sig[] = {9};
  // The records and parameters are unchanged here; one extra signature alone has to change the
  // result.
  more.add_signature(1, sig);
  EXPECT_NE(work_fingerprint(media, p, more), base);
}

// ---- stored form ----

TEST(WorkJson, WritesKeysInOrderAndRealsAsTheirBitPatterns) {
  // Reals are stored as the integer value of their 64 bits: 4.0 is 0x4010000000000000, written as
  // 4616189618054758400, and 1.25 is 0x3FF4000000000000, written as 4608308318706860032.
  const std::string json = stored_out_json(sample_out());
  EXPECT_EQ(json,
            "{\"m\":[[\"same_photo\",0,{\"a\":1,\"f\":2,\"v\":\"same_photo\",\"t\":0,\"m\":0,\"x\":null}],"
            "[\"resaved\",0,{\"a\":2,\"f\":3,\"v\":\"resaved\",\"t\":4616189618054758400,\"m\":4608308318706860032,"
            "\"x\":\"re-saved \\\"q\\\"\\n\"}]],"
            "\"d\":[[2,\"merged_into\",0,\"same photo (byte-identical main file)\"]],\"r\":[1],"
            "\"c\":{\"pixel_checks\":2,\"digest_checks\":1,\"stored_checks\":0,\"stored_declined\":0,\"too_large\":0,"
            "\"decode_failed\":0,\"files_read\":3,\"bytes_read\":123456,\"side_reads\":0,\"side_bytes\":0,"
            "\"thumbs\":2}}");
  EXPECT_EQ(parse_stored_out(json), sample_out());
  StoredOut empty;
  // An outcome with no members still has its counters and empty lists, and must read back as
  // present, not as a failed parse.
  EXPECT_EQ(parse_stored_out(stored_out_json(empty)), empty);
}

TEST(WorkJson, RealsComeBackBitForBit) {
  // The values include negative zero, the smallest subnormal and fractions with no exact binary
  // form, which printing as decimal text could change.
  for (double v : {4.0, 0.1, -0.0, 255.0, std::numeric_limits<double>::denorm_min(), 1.0 / 3.0}) {
    StoredOut s;
    s.out.members.push_back({AnalysisClass::smaller_copy, 0, {0, 0, AnalysisClass::smaller_copy, v, v, "x"}});
    auto back = parse_stored_out(stored_out_json(s));
    ASSERT_TRUE(back);
    // Bits are compared because -0.0 == 0.0 holds, so a lost sign would pass an ordinary
    // comparison.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back->out.members[0].draft.t), std::bit_cast<std::uint64_t>(v));
  }
}

// Builds a counters object with each value at zero, leaving out the key named by `drop`, to show
// that each counter is required.
std::string counts_json(std::string_view drop = "") {
  std::string out = "{";
  for (const char* k : {"pixel_checks", "digest_checks", "stored_checks", "stored_declined", "too_large",
                        "decode_failed", "files_read", "bytes_read", "side_reads", "side_bytes", "thumbs"}) {
    if (k == drop) continue;
    // Testing the length instead of the loop position keeps the commas right even when the first
    // key is the one dropped.
    if (out.size() > 1) out += ',';
    out += "\"" + std::string(k) + "\":0";
  }
  return out + "}";
}

TEST(WorkJson, ReadsStrictlyAndRefusesAnythingElse) {
  const std::string c = counts_json();
  const std::string draft = "{\"a\":1,\"f\":2,\"v\":\"burst\"}";
  // Builds a whole row from its four parts. Those not given are valid, so a refused case fails
  // because of the part it spells out.
  auto row = [&](std::string m, std::string d = "[]", std::string r = "[]", std::string cc = "") {
    return "{\"m\":" + m + ",\"d\":" + d + ",\"r\":" + r + ",\"c\":" + (cc.empty() ? c : cc) + "}";
  };
  // Each case pairs a text with whether it must parse. Unknown keys are skipped, but repeated or
  // missing ones are refused. Two cases edit the counters by position: inserting at 1 puts a key
  // just after the brace, and replacing character 16 turns the first counter's 0 into -1. The
  // largest accepted integer is 18446744073709551615, which is 2^64 - 1.
  const std::pair<std::string, bool> cases[] = {
      {row("[]"), true},
      {row("[[\"burst\",0," + draft + "]]"), true},             // t, m and x may be left out
      {"{\"r\":[],\"c\":" + c + ",\"d\":[],\"m\":[],\"extra\":{\"y\":[1]}}", true},  // any order, extra key skipped
      {row("[]") + " \n\t", true},                              // trailing white space
      {row("[]", "[]", "[]", counts_json().insert(1, "\"more\":1,")), true},
      {row("[]") + "x", false},                                 // trailing text
      {row("[]") + row("[]"), false},                           // a second value
      {"{\"m\":[],\"m\":[],\"d\":[],\"r\":[],\"c\":" + c + "}", false},  // key twice
      {row("[[\"burst\",0,{\"a\":1,\"a\":1,\"f\":2,\"v\":\"burst\"}]]"), false},
      {row("[]", "[]", "[]", counts_json("thumbs")), false},    // a counter missing
      {row("[]", "[]", "[]", counts_json().replace(16, 1, "-1")), false},
      {row("[]", "[]", "[18446744073709551615]"), true},
      {row("[]", "[]", "[18446744073709551616]"), false},       // above 64 bits
      {row("[]", "[]", "[-1]"), false},
      {row("[]", "[]", "[1.0]"), false},
      {row("[]", "[]", "[\"1\"]"), false},
      {row("[[\"burst\",0]]"), false},                          // member entry of two
      {row("[[\"burst\",0," + draft + ",1]]"), false},
      {row("[[\"Burst\",0," + draft + "]]"), false},            // class names byte for byte
      {row("[[\"burst\",0,{\"a\":1,\"f\":2,\"v\":\"bursts\"}]]"), false},
      {row("[[\"burst\",0,{\"a\":1,\"v\":\"burst\"}]]"), false},   // f missing
      {row("[[\"burst\",0,{\"a\":1,\"f\":2,\"v\":\"burst\",\"t\":1.5}]]"), false},  // a real, not its bits
      {row("[[\"burst\",0,{\"a\":1,\"f\":2,\"v\":\"burst\",\"x\":5}]]"), false},
      {row("[]", "[[1,\"kept\",0,\"r\"]]"), true},
      {row("[]", "[[1,\"keep\",0,\"r\"]]"), false},            // unknown outcome
      {row("[]", "[[1,\"kept\",0]]"), false},                   // ledger entry of three
      {row("[]", "[[1,\"kept\",0,null]]"), false},
      {"{\"d\":[],\"r\":[],\"c\":" + c + "}", false},           // m missing
      {"[]", false},
      {"", false},
      {"{\"m\":[],\"d\":[],\"r\":[],\"c\":" + c, false},       // cut short
      {std::string(100000, '[') + std::string(100000, ']'), false},  // deep nesting
      {row("[]", "[[1,\"kept\",0,\"\xff\"]]"), false},         // not UTF-8
  };
  // The message is cut to 200 characters because the nesting case alone is 200000 long.
  for (const auto& [json, ok] : cases) EXPECT_EQ(parse_stored_out(json).has_value(), ok) << json.substr(0, 200);
}

// ---- the table ----

struct Store {
  test::JobDb db;
  // A clock moved by hand, so the ten-second rule can be tested without waiting.
  WorkStore::Clock::time_point clock{};
  WorkBounds bounds{100, 100};

  WorkStore open(std::string fp, bool enabled = true) {
    auto w = WorkStore::open(std::move(fp), enabled);
    // The store reads the clock through `this`, so this object must outlive the stores it opens
    // and must not be moved.
    w.now = [this] { return clock; };
    // Starts the flush interval on the manual clock, the same one later readings come from.
    w.last_flush = clock;
    return w;
  }
  std::int64_t rows() { return db.scalar("SELECT count(*) FROM analysis_work"); }
};

TEST(WorkStore, WritesInBatchesOf256OrEvery10Seconds) {
  Store t;
  WorkStore s = t.open("f1");
  // The clock stands still here, so only the number of queued rows can cause a write, and 255 is
  // one short.
  for (std::uint64_t i = 0; i < 255; ++i) store_cluster_work(s, t.db.conn, t.db.job, i, {}, {});
  EXPECT_EQ(t.rows(), 0);
  EXPECT_EQ(s.queue.size(), 255u);
  store_cluster_work(s, t.db.conn, t.db.job, 255, {}, {});
  EXPECT_EQ(t.rows(), 256);
  EXPECT_TRUE(s.queue.empty());

  // The last flush was at time zero. At 9.999 s the second row still waits; one millisecond later
  // the third triggers a flush, and all three are written: 256 + 3 = 259.
  store_cluster_work(s, t.db.conn, t.db.job, 300, {}, {});
  t.clock += std::chrono::milliseconds(9999);
  store_cluster_work(s, t.db.conn, t.db.job, 301, {}, {});
  EXPECT_EQ(t.rows(), 256);
  t.clock += std::chrono::milliseconds(1);
  store_cluster_work(s, t.db.conn, t.db.job, 302, {}, {});
  EXPECT_EQ(t.rows(), 259);
  // Storing a cluster again replaces its row.
  store_cluster_work(s, t.db.conn, t.db.job, 302, sample_out().out, {});
  flush_stored_work(s, t.db.conn, t.db.job);
  EXPECT_EQ(t.rows(), 259);
}

TEST(WorkStore, ADisabledStoreWritesNothingAndAFailedFlushDisablesIt) {
  Store t;
  WorkStore off = t.open("f1", false);
  store_cluster_work(off, t.db.conn, t.db.job, 0, {}, {});
  flush_stored_work(off, t.db.conn, t.db.job);
  EXPECT_EQ(t.rows(), 0);
  // A disabled store does not collect outcomes either, so its queue cannot grow over a long run.
  EXPECT_TRUE(off.queue.empty());

  WorkStore s = t.open("f1");
  store_cluster_work(s, t.db.conn, t.db.job, 0, {}, {});
  // Renaming the table away makes the next insert fail.
  t.db.exec("ALTER TABLE analysis_work RENAME TO analysis_work_gone");
  flush_stored_work(s, t.db.conn, t.db.job);
  EXPECT_TRUE(s.disabled);
  EXPECT_TRUE(s.queue.empty());
  // The failed flush has to close its transaction, or later statements on this connection would
  // run inside it.
  EXPECT_FALSE(t.db.conn.in_transaction());
  // The table is back, so the zero rows below come from the store being disabled and not from
  // another failing insert.
  t.db.exec("ALTER TABLE analysis_work_gone RENAME TO analysis_work");
  store_cluster_work(s, t.db.conn, t.db.job, 1, {}, {});
  flush_stored_work(s, t.db.conn, t.db.job);
  EXPECT_EQ(t.rows(), 0);  // nothing more is written in this run
}

TEST(WorkStore, AFailedInsertRollsBackTheWholeBatch) {
  Store t;
  WorkStore s = t.open("f1");
  store_cluster_work(s, t.db.conn, t.db.job, 0, {}, {});
  store_cluster_work(s, t.db.conn, t.db.job, 1, {}, {});
  // The second insert fails: the first must not stay behind.
  t.db.exec("CREATE TRIGGER refuse BEFORE INSERT ON analysis_work WHEN NEW.cluster=1 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Cluster 0 goes in and cluster 1 is then refused by the trigger. Both belong to one
  // transaction, so the table ends up empty.
  flush_stored_work(s, t.db.conn, t.db.job);
  EXPECT_TRUE(s.disabled);
  EXPECT_EQ(t.rows(), 0);
}

TEST(WorkStore, LoadKeepsThisFingerprintDropsOthersAndSkipsRowsThatDoNotReadBack) {
  Store t;
  WorkStore old = t.open("old");
  store_cluster_work(old, t.db.conn, t.db.job, 0, {}, {});
  flush_stored_work(old, t.db.conn, t.db.job);
  WorkStore s = t.open("new");
  store_cluster_work(s, t.db.conn, t.db.job, 0, sample_out().out, sample_out().counts);
  store_cluster_work(s, t.db.conn, t.db.job, 1, {}, {});
  store_cluster_work(s, t.db.conn, t.db.job, 2, {}, {});
  ClusterOut far;
  // A well-formed outcome that is unusable here: position 50 is beyond the limit of 10 given to
  // the load.
  far.copies = {50};
  store_cluster_work(s, t.db.conn, t.db.job, 3, far, {});
  flush_stored_work(s, t.db.conn, t.db.job);
  // Cluster 1 now holds JSON that is cut short.
  t.db.exec("UPDATE analysis_work SET work=CAST('{\"m\":[]' AS BLOB) WHERE cluster=1 AND fingerprint='new'");
  // Cluster 2 stays well-formed JSON, but its `thumbs` counter is renamed: the new key would be
  // skipped as unknown, while the required one is missing.
  t.db.exec("UPDATE analysis_work SET work=CAST(replace(CAST(work AS TEXT), 'thumbs', 'thumbz') AS BLOB) "
            "WHERE cluster=2 AND fingerprint='new'");
  // Another job's rows are never touched.
  t.db.exec("INSERT INTO analysis_work VALUES (999, 0, 'other', x'00')");

  WorkBounds small{10, 10};  // cluster 3 names asset 50: outside this run's lists
  auto loaded = load_stored_work(t.db.conn, t.db.job, "new", small);
  ASSERT_TRUE(loaded) << loaded.error().text;
  // Of the four rows under this fingerprint, only cluster 0 is usable. The three others are passed
  // over without failing the load, so their clusters can be compared again.
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->at(0), sample_out());
  EXPECT_EQ(t.db.scalar("SELECT count(*) FROM analysis_work WHERE fingerprint='old'"), 0);
  EXPECT_EQ(t.db.scalar("SELECT count(*) FROM analysis_work WHERE fingerprint='new'"), 4);  // skipped rows stay
  EXPECT_EQ(t.db.scalar("SELECT count(*) FROM analysis_work WHERE job_id=999"), 1);
}

// Unlike an unreadable blob, which costs only its own row, a value of the wrong SQL type makes the
// whole load fail.
TEST(WorkStore, ACellOfTheWrongStorageClassFailsTheLoad) {
  Store t;
  t.db.exec("INSERT INTO analysis_work(job_id, cluster, fingerprint, work) "
            "SELECT id, 0, 'f', '{\"m\":[],\"d\":[],\"r\":[]}' FROM jobs");  // text, not a blob
  EXPECT_FALSE(load_stored_work(t.db.conn, t.db.job, "f", t.bounds));
  // The work is a blob again, which alone would merely be skipped, so this failure comes from the
  // text in the cluster column.
  t.db.exec("UPDATE analysis_work SET work=x'00', cluster='seven'");
  EXPECT_FALSE(load_stored_work(t.db.conn, t.db.job, "f", t.bounds));
}

// ---- merging ----

TEST(WorkMerge, OutcomesAddToTheirGroupsAndLedgerSlotsAreReplaced) {
  GroupMap groups;
  std::vector<bool> copies(4, false);
  std::vector<std::optional<LedgerDraft>> ledger(4);
  ClusterOut a = sample_out().out;
  ClusterOut b;
  // Same class and keeper as a member of `a`, so it must join that group instead of starting a
  // second one.
  b.members.push_back({AnalysisClass::resaved, 0, {3, 1, AnalysisClass::resaved, 2.0, 1.0, std::nullopt}});
  // A class that sorts before those of `a` although it is added later, which shows that the map's
  // order does not follow insertion.
  b.members.push_back({AnalysisClass::duplicate, 3, {0, 0, AnalysisClass::duplicate, {}, {}, {}}});
  b.ledger.push_back({2, LedgerOutcome::duplicate_of, 1, "later"});
  apply_cluster_out(a, groups, copies, ledger);
  // The order of the two calls matters: both outcomes write ledger slot 2, and the later one wins.
  apply_cluster_out(b, groups, copies, ledger);
  // Ordered by class code, then keeper; same key means one group, in append order.
  std::vector<std::pair<AnalysisClass, std::uint64_t>> keys;
  for (const auto& [k, v] : groups) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::pair<AnalysisClass, std::uint64_t>>{
                      {AnalysisClass::duplicate, 3}, {AnalysisClass::same_photo, 0}, {AnalysisClass::resaved, 0}}));
  auto& resaved = groups[{AnalysisClass::resaved, 0}];
  ASSERT_EQ(resaved.size(), 2u);
  EXPECT_EQ(resaved[0].asset, 2u);
  // The entry from `b` follows the one from `a`, so applying clusters in another order would
  // change the group's contents.
  EXPECT_EQ(resaved[1].asset, 3u);
  EXPECT_EQ(resaved[1].file, 1u);
  EXPECT_EQ(resaved[1].tile_max, 2.0);
  // Only `a` names a copy, asset 1; applying `b` afterwards must not clear that flag.
  EXPECT_EQ(copies, (std::vector<bool>{false, true, false, false}));
  ASSERT_TRUE(ledger[2]);
  EXPECT_EQ(ledger[2]->reason, "later");
  // A slot that no outcome mentions stays empty.
  EXPECT_FALSE(ledger[0]);
}

}  // namespace
}  // namespace lu::analysis
