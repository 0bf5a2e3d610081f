/*
 * Runs single items through process_file on the calling thread and checks the record that comes
 * out, along with what the item leaves in the staging list, the side store and the decode share.
 * Pass holds the options, the queue counter and the channel its context works with; a test adjusts
 * these, then calls run(), which builds an item, processes it and takes the record back. Options
 * set after the context was built must still take effect, as the staging and side store tests rely
 * on it. Light reads bypass run() and hand process_file an item filled in by hand.
 */
#include "core/scan/sidestore_pass.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"
#include "core/source/sidestore_index.hpp"
#include "core/source/sidestore.hpp"
#include "core/copy/staging.hpp"
#include "core/scan/scan_channel.hpp"
#include "support/images.hpp"
#include "support/tempdir.hpp"

namespace lu::sidestore {
namespace {
namespace fs = std::filesystem;
using test::as_bytes;
using test::read_file;
using test::TempDir;

// One pass set up the way the scan sets it up, with the records it sends kept.
struct Pass {
  // Declared before ctx, so it is destroyed after the context that works with it.
  PassOptions options;
  // Items in the queue, the one being processed included; process_file counts that one off.
  std::atomic<std::uint64_t> pending{0};
  std::shared_ptr<scan::Channel<scan::FileRecord>> out = std::make_shared<scan::Channel<scan::FileRecord>>();
  budget::Budget items{1 << 30};
  std::unique_ptr<PassContext> ctx;

  explicit Pass(unsigned threads = 8, SideDecodeMode mode = SideDecodeMode::automatic) {
    options.side_decode_mode = mode;
    // max(1, threads / 2) is the limit for automatic digests: 8 threads give 4, and 1 thread gives
    // 0, raised to 1. A digest is made while fewer other items than that are waiting.
    ctx.reset(new PassContext{options, budget::Budget(kDecodeLimit), pending, threads, std::max(1u, threads / 2),
                              [send = scan::Sender<scan::FileRecord>(out)](scan::FileRecord r) { send.send(std::move(r)); }});
  }

  // Runs one item read whole from `content`, with `waiting` items in the queue (this one
  // included), and answers the record sent on.
  scan::FileRecord run(const std::string& content, std::string kind, std::string ext, std::uint64_t waiting = 1,
                       bool takeout_json = false, std::string rel_path = "a") {
    PassItem item;
    item.record.kind = std::move(kind);
    item.record.ext = std::move(ext);
    item.record.rel_path = std::move(rel_path);
    read::MemoryReader reader(as_bytes(content));
    item.bytes = *read::read_and_hash(reader, {}, content.size());
    // One byte more than the content, so that even an empty item holds a reservation and the check
    // for 0 below can catch one that is not given back.
    item.reservation = items.take_unordered(content.size() + 1);
    item.takeout_json = takeout_json;
    // Set anew for each run, because process_file changes the count.
    pending = waiting;
    process_file(std::move(item), *ctx);
    EXPECT_EQ(items.used(), 0u);  // the item's reservation is given back
    // Taking one record per item keeps the records of successive runs on the same Pass apart.
    return *out->receive();
  }
};

std::string png_rows(std::uint32_t rows) { return test::encode_png(test::horizontal_ramp(64, rows)); }

// 300 rows make two bands, 256 and 44, and 83 bytes; exactly 256 rows make one band and 67 bytes.
// The 16 bytes between them are the second band, so a full last band must not open an empty one.
TEST(SidePass, PixelDigestHasOneBandPerStarted256Rows) {
  Pass p;
  auto tall = p.run(png_rows(300), "photo", "png");
  ASSERT_TRUE(tall.pixel_digest);
  EXPECT_EQ(tall.pixel_digest->size(), 83u);
  auto exact = p.run(png_rows(256), "photo", "png");
  ASSERT_TRUE(exact.pixel_digest);
  EXPECT_EQ(exact.pixel_digest->size(), 67u);
  EXPECT_TRUE(exact.blake3);
  EXPECT_TRUE(exact.phash);  // the metadata reader ran first
}

// With 8 threads the limit is 4: 5 in the queue leave 4 others, which is too many, while 4 leave
// 3. The modes on and off ignore the queue, as the rows with 100 and 1 waiting show.
TEST(SidePass, PixelDigestOnlyWhileKeepingUp) {
  struct Case {
    unsigned threads;
    SideDecodeMode mode;
    std::uint64_t waiting;  // items in the queue when this one is taken, itself included
    bool digest;
  } cases[] = {
      {8, SideDecodeMode::automatic, 5, false},  // 4 others still wait
      {8, SideDecodeMode::automatic, 4, true},   // 3 others
      {1, SideDecodeMode::automatic, 1, true},   // limit 1: an otherwise empty queue
      {1, SideDecodeMode::automatic, 2, false},
      {8, SideDecodeMode::automatic, 0, true},   // the count never goes below 0
      {8, SideDecodeMode::on, 100, true},
      {8, SideDecodeMode::off, 1, false},
  };
  const std::string png = png_rows(40);
  for (const auto& c : cases) {
    Pass p(c.threads, c.mode);
    auto rec = p.run(png, "photo", "png", c.waiting);
    EXPECT_EQ(rec.pixel_digest.has_value(), c.digest) << c.threads << " threads, " << c.waiting << " waiting";
    // The count drops whether or not a digest was made. It is unsigned, so a plain decrement from
    // 0 would wrap to a huge number and stop automatic digests.
    EXPECT_EQ(p.pending.load(), c.waiting ? c.waiting - 1 : 0);
  }
}

// The bytes are a valid PNG and the queue is otherwise empty, so the refusals come from the kind
// and extension alone, not from the content or the load.
TEST(SidePass, NoPixelDigestForOtherExtensionsOrKinds) {
  Pass p;
  const std::string png = png_rows(40);
  EXPECT_FALSE(p.run(png, "photo", "heic").pixel_digest);
  EXPECT_FALSE(p.run(png, "other", "png").pixel_digest);
  EXPECT_FALSE(p.run(png, "photo", "PNG").pixel_digest);  // compared exactly
}

// A library folder with open staging. The members depend on each other in declaration order: lib
// needs tmp, and staging needs lib.
struct Staged {
  TempDir tmp;
  fs::path lib = tmp / "Library";
  std::shared_ptr<staging::Staging> staging = *staging::open_staging(lib);
  // Finishes the staging before reading its list, so call it after the last item has been
  // processed.
  std::string listed() {
    EXPECT_TRUE(staging::finish_staging(*staging));
    return read_file(lib / staging::kStagingFolder / "complete-0.lu-scratch");
  }
};

TEST(SidePass, CompletePhotosAndVideosAreStaged) {
  Staged s;
  Pass p;
  p.options.staging = s.staging;
  auto photo = p.run(png_rows(20), "photo", "png");
  auto video = p.run("a whole small movie", "video", "mov");
  auto sidecar = p.run("<xmp/>", "sidecar", "xmp");
  auto other = p.run("notes", "other", "txt");
  // Hashes stand in processing order with a newline between them and none at the end. The sidecar
  // and the text file are hashed too but do not appear.
  EXPECT_EQ(s.listed(), *photo.blake3 + "\n" + *video.blake3);
  EXPECT_TRUE(sidecar.blake3 && other.blake3);
}

// The mode is automatic and nothing else waits, so a whole JPEG would get a digest here; its
// absence is due to the light read.
TEST(SidePass, LightReadIsNeitherDigestedNorStagedNorKept) {
  Staged s;
  TempDir data;
  Pass p;
  p.options.staging = s.staging;
  auto writer = *create_writer(*guard::writable_root(data / "data"), data / "data" / "lumbra.db", 1);
  p.options.side_index = std::make_shared<SideIndex>(writer);
  PassItem item;
  item.record.kind = "photo";
  item.record.ext = "jpg";
  const std::string jpeg = test::encode_jpeg(test::horizontal_ramp(64, 64));
  // Just the first 200 bytes are present, while size gives the full length. A tail offset equal to
  // the size means that no tail was read.
  item.bytes.head.assign(jpeg.begin(), jpeg.begin() + 200);
  item.bytes.size = jpeg.size();
  item.bytes.tail_offset = jpeg.size();
  item.bytes.light_key = "h" + std::string(64, '0');
  // Done by run() otherwise; without it the item would be taken from a count of 0.
  p.pending = 1;
  process_file(std::move(item), *p.ctx);
  auto rec = *p.out->receive();
  EXPECT_FALSE(rec.pixel_digest);
  EXPECT_EQ(s.listed(), "");
  EXPECT_TRUE(p.options.side_index->records.empty());
}

// Two encodings of one picture must both be kept, including the first, which had no look-alike yet
// when it was processed. The noise picture resembles neither and must stay out.
TEST(SidePass, LookAlikePhotosAreKeptInTheSideStore) {
  TempDir data;
  fs::path side = data / "data" / "side";
  Pass p;
  auto writer = *create_writer(*guard::writable_root(data / "data"), data / "data" / "lumbra.db", 1);
  p.options.side_index = std::make_shared<SideIndex>(writer);
  auto picture = test::horizontal_ramp(256, 192);
  auto a = p.run(test::encode_jpeg(picture, {.quality = 95}), "photo", "jpg");
  auto b = p.run(test::encode_jpeg(picture, {.quality = 60}), "photo", "jpg");
  auto alone = p.run(test::encode_jpeg(test::noise_rgb(256, 192, 7)), "photo", "jpg");
  ASSERT_TRUE(a.phash && b.phash && alone.phash);
  // The files must differ in bytes, or this would test exact duplicates instead of look-alikes.
  ASSERT_NE(*a.blake3, *b.blake3);
  // The index, the context and the writer go before the store is opened for reading, so the reader
  // meets a store that nobody is writing to.
  p.options.side_index.reset();
  p.ctx.reset();
  writer.reset();
  auto reader = open_reader(side, 1);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(read_blob(*reader, *a.blake3));
  EXPECT_TRUE(read_blob(*reader, *b.blake3));
  EXPECT_FALSE(has_blob(&*reader, *alone.blake3));
}

// The timestamp is a string in the JSON and a number in the record. The row still gets a ledger
// outcome, since the JSON itself is not media.
TEST(SidePass, TakeoutJsonBecomesASidecarRow) {
  Pass p;
  auto rec = p.run(R"({"title": "IMG_1.jpg", "photoTakenTime": {"timestamp": "1600000000"}})", "sidecar", "json",
                   1, true, "Takeout/Google Photos/Trip/IMG_1.jpg.json");
  ASSERT_TRUE(rec.takeout);
  EXPECT_EQ(rec.takeout->title, "IMG_1.jpg");
  EXPECT_EQ(rec.takeout->photo_taken_ts, 1600000000);
  ASSERT_TRUE(rec.ledger);
  EXPECT_EQ(rec.ledger->first, LedgerOutcome::skipped_non_media);
  auto plain = p.run("{}", "sidecar", "json", 1, false);
  EXPECT_FALSE(plain.takeout);
}

// A share that answers what a test put in it and records what the pass leaves with it.
struct FakeShare : DecodeShare {
  std::map<std::string, DecodedValues> known;
  // A list rather than a map, so that a second keep for the same content would show in its size.
  std::vector<std::pair<std::string, DecodedValues>> kept;
  int asked = 0;
  // Counts the question before looking, so misses count as well.
  std::optional<DecodedValues> find(const std::string& blake3, std::uint64_t) override {
    ++asked;
    auto it = known.find(blake3);
    if (it == known.end()) return std::nullopt;
    return it->second;
  }
  // Does not add to known: what one item leaves here is not answered to a later one.
  void keep(const std::string& blake3, std::uint64_t, const DecodedValues& values) override {
    kept.emplace_back(blake3, values);
  }
};

TEST(SidePass, AKnownContentTakesItsDecodeResultsFromTheShareAndReadsItsOwnMetadata) {
  const std::string jpeg = test::encode_jpeg(test::noise_rgb(48, 32, 7), {.orientation = 6});
  const std::string key = hashio::blake3_hex(as_bytes(jpeg));
  // Values that decoding this 48 by 32 picture cannot give, such as a width of 7 and a failed
  // decode, so a match in the record proves that they came from the share.
  DecodedValues marked{false, 7u, 9u, Bytes(32, 0xAB), Bytes(1035, 0xCD), true, Bytes{1, 2, 3}};

  // Unknown: decoded as without a share, and the results (digest included) left with it.
  {
    Pass p(8, SideDecodeMode::on);
    FakeShare share;
    // The context is given the address of a local, so the share has to live until run() returns.
    p.ctx->decode_share = &share;
    auto rec = p.run(jpeg, "photo", "jpg");
    Pass plain(8, SideDecodeMode::on);
    auto want = plain.run(jpeg, "photo", "jpg");
    EXPECT_EQ(rec.phash, want.phash);
    EXPECT_EQ(rec.signature, want.signature);
    EXPECT_EQ(rec.pixel_digest, want.pixel_digest);
    ASSERT_EQ(share.kept.size(), 1u);
    EXPECT_EQ(share.kept[0].first, key);
    const DecodedValues& v = share.kept[0].second;
    EXPECT_EQ(v.phash, want.phash);
    EXPECT_EQ(v.signature, want.signature);
    EXPECT_EQ(v.decode_ok, want.decode_ok);
    EXPECT_EQ(v.width, want.width);
    EXPECT_EQ(v.height, want.height);
    EXPECT_TRUE(v.digest_tried);
    EXPECT_EQ(v.pixel_digest, want.pixel_digest);
  }
  struct Case {
    SideDecodeMode mode;
    bool digest_tried;
    bool digest_is_marked;  // the share's digest taken
    bool digest_computed;   // one computed here, and left with the share
  } cases[] = {
      {SideDecodeMode::on, true, true, false},
      {SideDecodeMode::off, true, false, false},  // not wanted: none, as without a share
      {SideDecodeMode::on, false, false, true},
      {SideDecodeMode::off, false, false, false},
      // Wanted (nothing waits), yet a copy is not decoded only to get ahead.
      {SideDecodeMode::automatic, true, true, false},
      {SideDecodeMode::automatic, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " tried " << c.digest_tried);
    Pass p(8, c.mode);
    FakeShare share;
    share.known[key] = marked;
    share.known[key].digest_tried = c.digest_tried;
    // A share that never tried a digest has none to offer, so both fields are changed together.
    if (!c.digest_tried) share.known[key].pixel_digest.reset();
    p.ctx->decode_share = &share;
    auto rec = p.run(jpeg, "photo", "jpg");
    EXPECT_EQ(rec.phash, marked.phash);
    EXPECT_EQ(rec.signature, marked.signature);
    EXPECT_EQ(rec.decode_ok, std::optional<bool>(false));
    EXPECT_EQ(rec.width, std::optional<std::uint32_t>(7));
    EXPECT_EQ(rec.height, std::optional<std::uint32_t>(9));
    EXPECT_EQ(rec.orientation, std::optional<std::uint32_t>(6));  // the EXIF step ran on its bytes
    EXPECT_EQ(rec.ends_with_eoi, std::optional<bool>(true));      // and the marker walk
    EXPECT_EQ(rec.blake3, key);
    EXPECT_EQ(rec.pixel_digest == marked.pixel_digest, c.digest_is_marked);
    EXPECT_EQ(rec.pixel_digest.has_value(), c.digest_is_marked || c.digest_computed);
    // Values taken from the share are not written back unless a digest was added to them.
    EXPECT_EQ(share.kept.size(), c.digest_computed ? 1u : 0u);
    if (c.digest_computed) {
      EXPECT_TRUE(share.kept[0].second.digest_tried);
      EXPECT_EQ(share.kept[0].second.pixel_digest, rec.pixel_digest);
      // The new digest is left together with the share's own hash, not with one from a fresh
      // decode.
      EXPECT_EQ(share.kept[0].second.phash, marked.phash);
    }
  }
}

TEST(SidePass, AKnownContentTakesItsMarkerWalkFromTheShareWhenItAnswersForIt) {
  // A JPEG with bytes after its end marker: its own walk finds the end and the trailer.
  const std::string jpeg = test::encode_jpeg(test::noise_rgb(48, 32, 7)) + std::string(40, 'x');
  const std::string key = hashio::blake3_hex(as_bytes(jpeg));
  const std::optional<std::string> walked = "trailing:40";
  {
    // Digests are off, so that nothing but the marker walk and the decode results is in play.
    Pass p(8, SideDecodeMode::off);
    FakeShare share;
    p.ctx->decode_share = &share;
    auto rec = p.run(jpeg, "photo", "jpg");
    EXPECT_EQ(rec.embedded_payload, walked);
    ASSERT_EQ(share.kept.size(), 1u);  // the first file leaves its walk with the decode
    EXPECT_TRUE(share.kept[0].second.end_known);
    EXPECT_EQ(share.kept[0].second.ends_with_eoi, std::optional<bool>(true));
    EXPECT_EQ(share.kept[0].second.embedded_payload, walked);
  }
  // Known values that differ from the bytes show which were used.
  struct Case {
    const char* what;
    // The walk is skipped when this is true and eoi also holds a value; if either is lacking, the
    // bytes are walked.
    bool end_known;
    std::optional<bool> eoi;
    std::optional<std::string> payload;
    std::optional<bool> want_eoi;
    std::optional<std::string> want_payload;
  } cases[] = {
      {"answered: taken, not walked", true, false, "mpf", false, "mpf"},
      {"answered with nothing besides the picture", true, true, std::nullopt, true, std::nullopt},
      {"a JPEG row without its end answer: walked", true, std::nullopt, "mpf", true, walked},
      {"no walk kept with the values: walked", false, false, "mpf", true, walked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pass p(8, SideDecodeMode::off);
    FakeShare share;
    DecodedValues known{true, 48u, 32u, Bytes(32, 0xAB), Bytes(1035, 0xCD)};
    known.end_known = c.end_known;
    known.ends_with_eoi = c.eoi;
    known.embedded_payload = c.payload;
    share.known[key] = known;
    p.ctx->decode_share = &share;
    auto rec = p.run(jpeg, "photo", "jpg");
    // Walking the markers here does not discard the decode results: the hash still comes from the
    // share.
    EXPECT_EQ(rec.phash, known.phash);
    EXPECT_EQ(rec.ends_with_eoi, c.want_eoi);
    EXPECT_EQ(rec.embedded_payload, c.want_payload);
  }
}

// The same PNG bytes are used throughout, so it is the extension, the kind or the light read that
// keeps the share from being asked.
TEST(SidePass, OnlyWholeDecodablePhotosAskTheShare) {
  const std::string png = png_rows(20);
  Pass p(8, SideDecodeMode::on);
  FakeShare share;
  p.ctx->decode_share = &share;
  auto heic = p.run(png, "photo", "heic");
  auto other = p.run(png, "other", "png");
  EXPECT_EQ(share.asked, 0);
  EXPECT_FALSE(heic.phash);
  EXPECT_FALSE(other.phash);
  PassItem light;  // a light read has no BLAKE3 to look up
  light.record.kind = "photo";
  light.record.ext = "png";
  // The head holds the entire file, yet the item still counts as a light read, because it carries
  // a light key and no BLAKE3.
  light.bytes.head.assign(png.begin(), png.end());
  light.bytes.size = png.size();
  light.bytes.light_key = "h" + std::string(64, '0');
  p.pending = 1;
  process_file(std::move(light), *p.ctx);
  (void)p.out->receive();
  EXPECT_EQ(share.asked, 0);
}

}  // namespace
}  // namespace lu::sidestore
