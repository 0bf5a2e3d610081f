// Copy with metadata end to end on real files: which method each kind of file gets, the
// copy and its saved head placed through the write guard, the rows of the commit and of
// the sidecar step, heads shared by identical sources, sources changed since the scan,
// the extras read-back, and the sidecar step's candidate rows.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/build/apply_copy_check.hpp"
#include "core/repair/enrich_copy.hpp"
#include "core/repair/enrich_extras.hpp"
#include "core/repair/jpeg.hpp"
#include "core/store/hashio.hpp"
#include "support/jobdb.hpp"
#include "support/media_fixtures.hpp"

namespace lu::enrich {
namespace {

namespace fs = std::filesystem;
using test::ByteString;
using test::TiffBuilder;
using V = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// The braces pick the vector's iterator-range constructor, because string iterators cannot convert
// to std::uint8_t elements.
Bytes bytes_of(const ByteString& s) { return {s.begin(), s.end()}; }

// Must stay equal to the capture time in full_head(), or the test that expects nothing to write
// would see a date field.
const dates::DateTime kJuly{2019, 7, 14, 15, 2, 11};

// A real JPEG carrying the given EXIF (none for an empty builder).
ByteString photo(const std::optional<TiffBuilder>& exif) {
  const ByteString jpeg = test::make_jpeg(32, 24);
  return exif ? test::jpeg_with_exif(jpeg, exif->build()) : jpeg;
}

// States the same facts as everything(): the capture time is kJuly, "+02:00" is 120 minutes, 52/1,
// 0/1, 0/1 and 4/1, 0/1, 0/1 read as 52.0 and 4.0 degrees, and the caption is equal once trimmed.
// Change one side and the other has to follow.
TiffBuilder full_head() {
  return TiffBuilder(false)
      .ascii(TiffBuilder::ifd0, 270, "at the beach")
      .ascii(TiffBuilder::exif, 36867, "2019:07:14 15:02:11")
      .ascii(TiffBuilder::exif, 36881, "+02:00")
      .rationals(TiffBuilder::gps, 2, {{52, 1}, {0, 1}, {0, 1}})
      .rationals(TiffBuilder::gps, 4, {{4, 1}, {0, 1}, {0, 1}});
}

// One job database with a source folder and a library beside it. db has to be declared first,
// because the initializers of sources, library and source_id use it and members are built in
// declaration order. add() fills the plan and copy() reads it, so a file has to be added before it
// is copied.
struct Fixture {
  test::JobDb db;
  fs::path sources = db.dir / "src";
  fs::path library = db.dir / "lib";
  guard::WritableRoots roots;
  EnrichPlan plan;
  library::OpenZip slot;

  std::int64_t source_id = db.add_source("/photos");

  // Only the source folder is made here; tests create the library folders they place copies into.
  // The check is EXPECT because googletest's fatal assertions cannot be used in a constructor.
  Fixture() {
    fs::create_directories(sources);
    auto r = guard::library_writable_roots(library);
    EXPECT_TRUE(r.has_value());
    roots = *r;
  }

  // A source file in the plan with these effective facts and scan facts.
  library::CopyRequest add(std::int64_t id, const std::string& name, const ByteString& content, EffectiveDate e,
                           FileFacts scanned = {}) {
    // The request's key is hashed from the content handed in here. A test that rewrites the file
    // afterwards therefore gets a source that no longer matches its key.
    test::write_file(sources / name, content);
    // With OR IGNORE, adding an id a second time keeps the first row, while the plan entries below
    // are replaced. Each row says photo and jpg whatever the name is; copy_with_metadata gets no
    // connection, so the extension it works from is the one put into plan.facts.
    auto row = db.conn.prepare("INSERT OR IGNORE INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext)"
                               " VALUES (?1,?2,?3,?4,'',?5,0,'photo','jpg')");
    EXPECT_TRUE(row.has_value() && row->bind_all(id, db.job, source_id, name, content.size()).run().has_value());
    plan.dates[id] = std::move(e);
    plan.facts[id] = {fs::path(name).extension().string(), scanned};
    library::CopyRequest req;
    req.key = {library::ContentKey::Kind::blake3, hashio::blake3_hex(bytes_of(content))};
    req.source = sources / name;
    req.size = content.size();
    return req;
  }

  // The result has two layers: the outer one holds an error, the inner one is empty when the file
  // is not for this path. Both must be filled here. On failure an empty EnrichedCopy comes back,
  // so the caller's own checks fail instead of reading a missing value.
  EnrichedCopy copy(std::int64_t id, const library::CopyRequest& req) {
    auto got = copy_with_metadata(id, req, plan, slot);
    // googletest evaluates the streamed message only when the check fails, so error() is not
    // touched on a result that holds a value.
    EXPECT_TRUE(got.has_value()) << got.error().text;
    EXPECT_TRUE(got.has_value() && got->has_value());
    return got.has_value() && got->has_value() ? std::move(**got) : EnrichedCopy{};
  }
};

// Gives date, zone, position and caption but no title, so a file without any of them gets exactly
// four fields. The blanks around the caption make the tests depend on trimming before it is
// compared or written.
EffectiveDate everything() {
  EffectiveDate e;
  e.date = kJuly;
  e.tz_offset_min = 120;
  e.tz_source = "gps";
  e.gps = GpsPoint{52.0, 4.0, std::nullopt};
  e.gps_from = "takeout_json";
  e.caption = "  at the beach\n";
  return e;
}

// The scan facts passed to add() are empty, and on their own they would call for all four fields.
// Getting "none" shows that for a readable JPEG the choice is made from the head found in the
// bytes being copied.
TEST(EnrichCopy, HeadSayingEverythingAlreadyIsCopiedAsItIs) {
  Fixture x;
  const ByteString src = photo(full_head());
  auto c = x.copy(1, x.add(1, "a.jpg", src, everything()));
  EXPECT_EQ(c.info.method, "none");
  EXPECT_EQ(c.info.identity, "media_bytes_unchanged");
  EXPECT_TRUE(c.info.fields.empty());
  EXPECT_EQ(c.bytes, bytes_of(src));
  EXPECT_EQ(c.info.library_blake3, c.info.source_blake3);
  EXPECT_FALSE(c.info.head_path);
}

TEST(EnrichCopy, CorrectedDateRewritesTheHeadAndSavesTheOriginal) {
  Fixture x;
  // The time is two hours before kJuly and zone, position and caption are absent, so each of the
  // four fields has to be written.
  const ByteString src = photo(TiffBuilder(true).ascii(TiffBuilder::exif, 36867, "2019:07:14 13:02:11"));
  auto req = x.add(1, "a.jpg", src, everything());
  auto c = x.copy(1, req);
  EXPECT_EQ(c.info.method, "exif");
  EXPECT_EQ(c.info.identity, "scan_data_identical");
  EXPECT_EQ(c.info.fields, (V{"date", "timezone", "gps", "caption"}));
  EXPECT_EQ(c.info.source_blake3, req.key.text);
  EXPECT_EQ(c.info.library_blake3, hashio::blake3_hex(c.bytes));
  // The saved head is the source from its first byte up to the start-of-scan marker. As the scan
  // data stays identical, this prefix is the part of the source that the rewritten copy no longer
  // holds.
  const auto sos = jpeg::walk_segments(bytes_of(src))->sos_offset;
  EXPECT_EQ(c.head_bytes, Bytes(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(sos)));
  // The path depends only on the source's hash: its first two hex digits name the folder and the
  // whole digest names the file. Identical sources therefore arrive at the same head file.
  EXPECT_EQ(c.info.head_path, "_Recovery/_Metadata/" + req.key.text.substr(0, 2) + "/" + req.key.text + ".jpghead");
  EXPECT_EQ(c.info.head_blake3, hashio::blake3_hex(c.head_bytes));
  EXPECT_EQ(c.info.head_size, sos);
  // Parses the finished bytes again, so the check covers what the copy really carries and not just
  // what info claims about it.
  auto facts = jpeg::read_head_facts(c.bytes);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->date_time_original, "2019:07:14 15:02:11");
  EXPECT_EQ(facts->offset_time_original, "+02:00");
  EXPECT_EQ(facts->image_description, "at the beach");
  EXPECT_TRUE(facts->has_gps);

  // Placed through the guard and recorded in one transaction.
  auto placed = place_enriched(x.roots, x.library, x.library / "2019" / "a.jpg", c);
  ASSERT_FALSE(placed.has_value());  // the folder must exist: the caller makes it
  fs::create_directories(x.library / "2019");
  placed = place_enriched(x.roots, x.library, x.library / "2019" / "a.jpg", c);
  ASSERT_TRUE(placed.has_value()) << placed.error().text;
  EXPECT_EQ(placed->blake3, c.info.library_blake3);
  EXPECT_EQ(test::read_file(x.library / "2019" / "a.jpg"), std::string(c.bytes.begin(), c.bytes.end()));
  // The test makes only the 2019 folder, so placing the copy also has to make the head's own hash
  // folder.
  EXPECT_EQ(test::read_file(x.library / *c.info.head_path), src.substr(0, sos));
  auto rec = record_enriched_copy(x.db.conn, x.db.job, 1, "2019/a.jpg", c.info, placed->bytes);
  ASSERT_TRUE(rec.has_value()) << rec.error().text;
  EXPECT_EQ(x.db.scalar("SELECT count(*) FROM library_files WHERE file_id=1 AND dest_path='2019/a.jpg'"), 1);
  // verified=0 means written but not yet read back; verify_extras later sets it to 1 for extras
  // whose digest matches.
  EXPECT_EQ(x.db.scalar("SELECT count(*) FROM library_extras WHERE kind='jpeg_head' AND file_id=1 AND verified=0"), 1);
  EXPECT_EQ(x.db.scalar("SELECT count(*) FROM metadata_enriched WHERE file_id=1 AND method='exif'"
                        " AND fields='[\"date\",\"timezone\",\"gps\",\"caption\"]' AND identity='scan_data_identical'"
                        " AND head_path IS NOT NULL AND sidecar_path IS NULL AND at > 0"),
            1);
  // A second commit of the same file fails whole: no second extras or enrichment row.
  EXPECT_FALSE(record_enriched_copy(x.db.conn, x.db.job, 1, "2019/a.jpg", c.info, placed->bytes).has_value());
  EXPECT_EQ(x.db.scalar("SELECT count(*) FROM metadata_enriched"), 1);
  // The copy is never written over.
  auto again = place_enriched(x.roots, x.library, x.library / "2019" / "a.jpg", c);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, ErrorKind::already_exists);
}

// Both requests have the same content, hence the same key and the same head path. The second
// placement meets a head file that is already there with the right bytes and must accept it,
// unlike the target, which may not exist beforehand.
TEST(EnrichCopy, TwoCopiesOfOneSourceShareTheSavedHead) {
  Fixture x;
  const ByteString src = photo(TiffBuilder(false).ascii(TiffBuilder::exif, 36867, "2001:01:01 00:00:00"));
  auto r1 = x.add(1, "a.jpg", src, everything());
  auto r2 = x.add(2, "b.jpg", src, everything());
  fs::create_directories(x.library / "x");
  for (auto [id, req, name] : {std::tuple{1, r1, "x/a.jpg"}, std::tuple{2, r2, "x/b.jpg"}}) {
    auto c = x.copy(id, req);
    ASSERT_EQ(c.info.method, "exif");
    auto placed = place_enriched(x.roots, x.library, x.library / name, c);
    ASSERT_TRUE(placed.has_value()) << placed.error().text;
    ASSERT_TRUE(record_enriched_copy(x.db.conn, x.db.job, id, name, c.info, placed->bytes).has_value());
  }
  EXPECT_EQ(x.db.scalar("SELECT count(*) FROM library_extras"), 1);
  // The extras row stays with the file that was recorded first; the second commit adds its own
  // enrichment row but neither replaces nor duplicates this one.
  EXPECT_EQ(x.db.scalar("SELECT file_id FROM library_extras"), 1);
  EXPECT_EQ(x.db.scalar("SELECT count(DISTINCT head_path) FROM metadata_enriched"), 1);

  // A head file with other content under that name is refused, and the copy not written.
  auto c = x.copy(1, r1);
  test::write_file(x.library / *c.info.head_path, "tampered");
  // Without this removal the existing target could be what causes the refusal, and the test would
  // not show that the head was the reason.
  fs::remove(x.library / "x/a.jpg");
  auto placed = place_enriched(x.roots, x.library, x.library / "x/a.jpg", c);
  ASSERT_FALSE(placed.has_value());
  // The prefix tells a refused head apart from a refused target, which is reported by the same
  // function.
  EXPECT_TRUE(placed.error().text.starts_with("original header: ")) << placed.error().text;
  EXPECT_NE(placed.error().text.find("exists with other content"), std::string::npos);
  // The refusal leaves no copy behind, so a rewritten file does not appear in the library without
  // its original head.
  EXPECT_FALSE(fs::exists(x.library / "x/a.jpg"));
}

// Four copies need three distinct heads, since files 1 and 2 are identical. One head conflict must
// fail only the copy that depends on it and leave the other three answers intact.
TEST(EnrichCopy, BatchWritesSharedHeadsOnceAndAnswersEachCopy) {
  Fixture x;
  const ByteString same = photo(TiffBuilder(false).ascii(TiffBuilder::exif, 36867, "2001:01:01 00:00:00"));
  const ByteString other = photo(TiffBuilder(true).ascii(TiffBuilder::exif, 36867, "2002:02:02 00:00:00"));
  const ByteString third = photo(TiffBuilder(true).ascii(TiffBuilder::exif, 36867, "2003:03:03 00:00:00"));
  std::vector<EnrichedCopy> copies;
  copies.push_back(x.copy(1, x.add(1, "a.jpg", same, everything())));
  copies.push_back(x.copy(2, x.add(2, "b.jpg", same, everything())));
  copies.push_back(x.copy(3, x.add(3, "c.jpg", other, everything())));
  copies.push_back(x.copy(4, x.add(4, "d.jpg", third, everything())));
  // The fourth file's head name is taken by other bytes: that copy alone fails.
  test::write_file(x.library / *copies[3].info.head_path, "someone else's");
  fs::create_directories(x.library / "e1");
  fs::create_directories(x.library / "e2");
  // The jobs hold pointers into copies, so the vector must be complete before this line; a later
  // push_back could reallocate it and leave them dangling. The answers come back in the order of
  // the jobs, which the loop below relies on.
  const std::vector<EnrichedPlaceJob> jobs = {{x.library / "e1/a.jpg", &copies[0]},
                                              {x.library / "e2/b.jpg", &copies[1]},
                                              {x.library / "e1/c.jpg", &copies[2]},
                                              {x.library / "e1/d.jpg", &copies[3]}};
  auto answers = place_enriched_batch(x.roots, x.library, jobs);
  ASSERT_EQ(answers.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(answers[i].has_value()) << i << ": " << answers[i].error().text;
    EXPECT_EQ(answers[i]->blake3, copies[i].info.library_blake3);
    EXPECT_EQ(test::read_file(jobs[i].target), std::string(copies[i].bytes.begin(), copies[i].bytes.end()));
    EXPECT_EQ(test::read_file(x.library / *copies[i].info.head_path),
              std::string(copies[i].head_bytes.begin(), copies[i].head_bytes.end()));
  }
  EXPECT_EQ(copies[0].info.head_path, copies[1].info.head_path);
  ASSERT_FALSE(answers[3].has_value());
  EXPECT_EQ(answers[3].error().kind, ErrorKind::already_exists);
  EXPECT_EQ(answers[3].error().text, "original header: " + *copies[3].info.head_path + " exists with other content");
  EXPECT_FALSE(fs::exists(jobs[3].target));
  // Walks the whole library, including the folder of the refused job, because neither a success
  // nor a failure may leave a temporary file behind.
  for (const auto& e : fs::recursive_directory_iterator(x.library))
    EXPECT_EQ(e.path().native().find(".partial"), std::string::npos) << e.path();
}

TEST(EnrichCopy, FilesTheHeadCannotTakeGoToASidecarOrNowhere) {
  // The explicit length of 16 is needed because the literal contains NUL bytes, at which the plain
  // constructor would stop. The segment's own length field is 0x0E, or 14: the 16 bytes less the
  // two of the marker.
  const ByteString mpf = ByteString("\xFF\xE2\x00\x0EMPF\0MM\0*\0\0\0\x08", 16);
  const ByteString jpeg = test::make_jpeg(16, 16);
  // Splices the MPF segment directly after the two SOI bytes and drops the second image's SOI, so
  // that MPF comes ahead of the EXIF segment.
  const ByteString with_mpf = jpeg.substr(0, 2) + mpf + test::jpeg_with_exif(jpeg, TiffBuilder(false).ascii(TiffBuilder::ifd0, 271, "C").build()).substr(2);
  // The segment length is 29 + 2 + 4 = 35: the namespace with its closing NUL, the length field
  // itself, and the four characters of "<x/>". The marker is not counted.
  const ByteString own_xmp = jpeg.substr(0, 2) + "\xFF\xE1" + test::be16(29 + 2 + 4) +
                             ByteString("http://ns.adobe.com/xap/1.0/\0", 29) + "<x/>" + jpeg.substr(2);
  EffectiveDate gps_only;
  gps_only.gps = GpsPoint{10, 20, {}};
  EffectiveDate title_only;
  title_only.title = "Beach";
  // Used where the head is not rewritten. The EXIF in with_mpf has no position, so "none" in the
  // MPF case can only come from these scan facts, the reverse of what happens for a JPEG whose
  // head can be rewritten.
  FileFacts scan_has_gps;
  scan_has_gps.has_gps = true;
  struct Case {
    const char* name;
    std::string file;
    ByteString content;
    EffectiveDate e;
    FileFacts scanned;
    std::string method;
    V fields;
  };
  // In the last case the title can travel only in an XMP packet, and a file that has its own gets
  // no second one, so the title goes to a sidecar. The two "none" cases differ from their
  // neighbours only in the scan facts, which already report a position.
  const std::vector<Case> cases = {
      {"HEIC with a position", "a.heic", "not a jpeg at all", gps_only, {}, "xmp_sidecar", {"gps"}},
      {"HEIC already placed", "b.heic", "not a jpeg at all", gps_only, scan_has_gps, "none", {}},
      {".jpg without SOI", "c.jpg", "GIF89a....", gps_only, {}, "xmp_sidecar", {"gps"}},
      {"MPF before the insertion point", "d.jpg", with_mpf, gps_only, {}, "xmp_sidecar", {"gps"}},
      {"MPF, scan facts give nothing", "e.jpg", with_mpf, gps_only, scan_has_gps, "none", {}},
      {"own XMP and only a title", "f.jpg", own_xmp, title_only, {}, "xmp_sidecar", {"title"}},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, since all of them use id 7 and a second insert with that id
    // would be ignored.
    Fixture x;
    auto copy = x.copy(7, x.add(7, c.file, c.content, c.e, c.scanned));
    EXPECT_EQ(copy.info.method, c.method) << c.name;
    EXPECT_EQ(copy.info.fields, c.fields) << c.name;
    // "xmp_sidecar" here only names the step still to come: the bytes are copied unchanged, and no
    // head is saved because none is replaced.
    EXPECT_EQ(copy.info.identity, "media_bytes_unchanged") << c.name;
    EXPECT_EQ(copy.bytes, bytes_of(c.content)) << c.name;
    EXPECT_FALSE(copy.info.head_path) << c.name;
  }
}

TEST(EnrichCopy, TitleIsRecordedOnlyWhereTheCopyCarriesIt) {
  // A file with its own XMP packet whose date changes: the head is rewritten, but no
  // packet of ours is embedded, so the title is written nowhere and must not be recorded.
  const ByteString jpeg = test::make_jpeg(16, 16);
  const ByteString xmp_seg = ByteString("\xFF\xE1", 2) + test::be16(29 + 2 + 4) +
                             ByteString("http://ns.adobe.com/xap/1.0/\0", 29) + "<x/>";
  const ByteString own_xmp = jpeg.substr(0, 2) + xmp_seg + jpeg.substr(2);
  EffectiveDate e;
  e.date = kJuly;
  e.title = "Beach";
  Fixture x;
  // The scan facts do not mention an XMP packet, so it has to be found in the file's own segments.
  auto c = x.copy(1, x.add(1, "a.jpg", own_xmp, e));
  EXPECT_EQ(c.info.method, "exif");
  EXPECT_EQ(c.info.fields, V{"date"});
  EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.end()).find("Beach"), std::string::npos);

  // Without a packet of its own the title travels in ours and is recorded.
  Fixture y;
  auto d = y.copy(1, y.add(1, "a.jpg", jpeg, e));
  EXPECT_EQ(d.info.method, "exif");
  EXPECT_EQ(d.info.fields, (V{"date", "title"}));
  EXPECT_NE(std::string(d.bytes.begin(), d.bytes.end()).find("<rdf:li xml:lang=\"x-default\">Beach</rdf:li>"),
            std::string::npos);
}

TEST(EnrichCopy, NothingForUnplannedOrHugeFilesAndErrorsForChangedSources) {
  Fixture x;
  auto req = x.add(1, "a.jpg", photo(std::nullopt), everything());
  // Being unplanned is not an error: the result holds a value whose inner optional is empty, which
  // leaves the file to another way of copying.
  auto none = copy_with_metadata(2, req, x.plan, x.slot);  // not in the plan
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto huge = req;
  // Only the size in the request grows while the file on disk stays small, so the limit is judged
  // from the request. One byte above kMaxInMemory is already too much.
  huge.size = kMaxInMemory + 1;
  none = copy_with_metadata(1, huge, x.plan, x.slot);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The key still belongs to the earlier content, so hashing the bytes read now must give a
  // mismatch that names the expected digest.
  test::write_file(req.source, photo(std::nullopt) + "changed");
  auto changed = copy_with_metadata(1, req, x.plan, x.slot);
  ASSERT_FALSE(changed.has_value());
  EXPECT_TRUE(changed.error().text.starts_with("BLAKE3 mismatch after copy: expected " + req.key.text + ", got "))
      << changed.error().text;
  fs::remove(req.source);
  auto gone = copy_with_metadata(1, req, x.plan, x.slot);
  ASSERT_FALSE(gone.has_value());
  // A missing file may be reported either as a failed source read or as not_found; the test
  // accepts both.
  EXPECT_TRUE(gone.error().source_read || gone.error().kind == ErrorKind::not_found);
}

TEST(EnrichCopy, ZipMembersAndStagedCopiesAreSources) {
  Fixture x;
  const ByteString src = photo(std::nullopt);
  // The key and size describe the content, not the container, so they stay valid when the source
  // is switched to a zip member holding the same bytes. The plan entry made under the unused name
  // still supplies the extension.
  auto req = x.add(1, "unused.jpg", src, everything());
  test::make_zip(x.sources / "takeout.zip", {{"Photos/a.jpg", src}});
  req.source = x.sources / "takeout.zip";
  req.zip_entry = "Photos/a.jpg";
  auto c = x.copy(1, req);
  EXPECT_EQ(c.info.method, "exif");
  EXPECT_EQ(c.info.source_blake3, req.key.text);

  // The path has the staging component below the library root. zip_entry deliberately stays set,
  // to show that it is ignored for such a source.
  const fs::path staged = x.library / std::string(kStagingComponent) / "ab.lu-scratch" / "k.lu-scratch";
  test::write_file(staged, src);
  req.source = staged;  // a staged copy is read as a file even when the task names a member
  auto s = x.copy(1, req);
  EXPECT_EQ(s.info.method, "exif");
  // The same content gives byte-identical output whether it is read from the zip or from the
  // staged file.
  EXPECT_EQ(s.bytes, c.bytes);
}

TEST(EnrichCopy, SidecarRows) {
  test::JobDb t;
  SidecarWritten w{"2019/a.mov.xmp", "abc", 10, {"date", "gps"}};
  ASSERT_TRUE(record_sidecar(t.conn, t.job, 5, "src", "lib", w).has_value());
  EXPECT_EQ(t.scalar("SELECT count(*) FROM metadata_enriched WHERE file_id=5 AND method='xmp_sidecar'"
                     " AND fields='[\"date\",\"gps\"]' AND identity='media_bytes_unchanged'"
                     " AND sidecar_path='2019/a.mov.xmp' AND head_path IS NULL"),
            1);
  EXPECT_EQ(t.scalar("SELECT count(*) FROM library_extras WHERE kind='xmp_sidecar' AND file_id=5 AND size=10"), 1);
  // With no sidecar written, the file still gets an enrichment row; its identity value is what
  // tells a taken name apart from a file that needed nothing.
  ASSERT_TRUE(record_sidecar(t.conn, t.job, 6, "src", "lib", std::nullopt).has_value());
  EXPECT_EQ(t.scalar("SELECT count(*) FROM metadata_enriched WHERE file_id=6 AND method='none' AND fields='[]'"
                     " AND identity='sidecar_name_taken' AND sidecar_path IS NULL"),
            1);
}

TEST(EnrichExtras, ReadBackProvesEachExtraOnce) {
  test::JobDb t;
  const fs::path lib = t.dir / "lib";
  test::write_file(lib / "_Recovery/_Metadata/ab/head.jpghead", "head bytes");
  test::write_file(lib / "x/a.mov.xmp", "packet");
  test::write_file(lib / "x/edited.jpghead", "edited later");
  // The size is stored as 1 whatever the file's real length, so the extras proven below are proven
  // by their digest. An ASSERT in a lambda leaves only the lambda, not the test.
  auto extra = [&](const std::string& path, const std::string& digest) {
    auto st = t.conn.prepare("INSERT INTO library_extras(job_id, dest_path, file_id, kind, blake3, size) VALUES (?1,?2,1,'jpeg_head',?3,1)");
    ASSERT_TRUE(st->bind_all(t.job, path, digest).run().has_value());
  };
  auto none = verify_extras(t.conn, t.job, lib);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  extra("_Recovery/_Metadata/ab/head.jpghead", hashio::blake3_hex(test::span_of(std::string("head bytes"))));
  extra("x/a.mov.xmp", hashio::blake3_hex(test::span_of(std::string("packet"))));
  // The digest belongs to "as written" while the disk holds "edited later", which is how a change
  // after the copy looks.
  extra("x/edited.jpghead", hashio::blake3_hex(test::span_of(std::string("as written"))));
  extra("x/deleted.xmp", "00");
  extra("x/../escape.xmp", "00");
  auto problems = verify_extras(t.conn, t.job, lib);
  ASSERT_TRUE(problems.has_value()) << problems.error().text;
  ASSERT_EQ(problems->size(), 3u);
  // Problems come in path order, not insertion order: '.' sorts before 'd', and "deleted" before
  // "edited". No such file exists either, so this message shows that the path is judged before
  // anything is opened.
  EXPECT_EQ((*problems)[0], "x/../escape.xmp: unsafe path");
  EXPECT_TRUE((*problems)[1].starts_with("x/deleted.xmp: ")) << (*problems)[1];
  EXPECT_NE((*problems)[1].find("No such file"), std::string::npos) << (*problems)[1];
  EXPECT_EQ((*problems)[2], "x/edited.jpghead: BLAKE3 mismatch");
  // The two matching extras also get a SHA-256, 64 hex digits long, during the read-back; a failed
  // one keeps verified=0.
  EXPECT_EQ(t.scalar("SELECT count(*) FROM library_extras WHERE verified=1 AND length(sha256)=64"), 2);
  EXPECT_EQ(t.scalar("SELECT verified FROM library_extras WHERE dest_path='x/edited.jpghead'"), 0);

  // Once proven, an extra is not read again, even when it changes afterwards.
  test::write_file(lib / "x/a.mov.xmp", "changed");
  problems = verify_extras(t.conn, t.job, lib);
  ASSERT_TRUE(problems.has_value());
  // The three failures are still unverified, so they are checked and reported again on each run,
  // while the changed packet adds no fourth.
  EXPECT_EQ(problems->size(), 3u);
}

TEST(ApplyCopyCheck, CandidatesAreCopiesWithoutARowOrWithAPendingSidecar) {
  test::JobDb t;
  const auto src = t.add_source("/photos");
  for (int id = 1; id <= 6; ++id) {
    auto st = t.conn.prepare("INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext, blake3)"
                             " VALUES (?1,?2,?3,?4,'',1,0,'photo','jpg',?5)");
    ASSERT_TRUE(st->bind_all(id, t.job, src, "f" + std::to_string(id), "src" + std::to_string(id)).run().has_value());
  }
  // Files 1 and 6 have no enrichment row, but 6 lies under _Recovery and is left out. Of the rows
  // below only file 2 is pending, as an xmp_sidecar without a sidecar_path; 3 and 4 need no
  // sidecar and 5 already has one.
  t.exec("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES"
         " (1,1,'b/no_row.mov','lib1',1), (2,1,'a/pending.heic','lib2',1), (3,1,'c/exif.jpg','lib3',1),"
         " (4,1,'d/none.jpg','lib4',1), (5,1,'e/written.mov','lib5',1), (6,1,'_Recovery/x.mov','lib6',1)");
  t.exec("INSERT INTO metadata_enriched(file_id, job_id, method, fields, identity, source_blake3, library_blake3,"
         " head_path, sidecar_path, at) VALUES"
         " (2,1,'xmp_sidecar','[]','media_bytes_unchanged','s','l',NULL,NULL,1),"
         " (3,1,'exif','[]','scan_data_identical','s','l','h',NULL,1),"
         " (4,1,'none','[]','media_bytes_unchanged','s','l',NULL,NULL,1),"
         " (5,1,'xmp_sidecar','[]','media_bytes_unchanged','s','l',NULL,'e/written.mov.xmp',1)");
  auto cursor = apply::copy_check_rows(t.conn, t.job);
  ASSERT_TRUE(cursor.has_value());
  std::optional<Error> error;
  std::vector<apply::CopyCheckRow> rows;
  while (auto r = apply::next_copy_check_row(*cursor, error)) rows.push_back(*r);
  // The loop ends both when the rows run out and when reading fails, so the error has to be
  // checked afterwards.
  EXPECT_FALSE(error);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].dest_path, "a/pending.heic");
  EXPECT_EQ(rows[0].method, "xmp_sidecar");
  // The digests come from library_files and files, "lib2" and "src2", and not from the enrichment
  // row, which holds 'l' and 's'. Candidates are sorted by destination, so file 2 under a/
  // precedes file 1 under b/.
  EXPECT_EQ(rows[0].library_blake3, "lib2");
  EXPECT_EQ(rows[0].source_blake3, "src2");
  EXPECT_EQ(rows[1].file_id, 1);
  // An empty method marks a copy with no enrichment row at all, as opposed to one whose sidecar is
  // pending.
  EXPECT_FALSE(rows[1].method);
}

}  // namespace
}  // namespace lu::enrich
