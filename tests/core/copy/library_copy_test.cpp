/*
 * Exercises the proof that what was read from a source is the content recorded for it. The helpers
 * derive a key from known bytes, either a full BLAKE3 digest or a light key over the size, start
 * and optionally the end, and hash_source_file or hash_and_check then reads the source and
 * compares. The tests change the source, the reader or the sink one at a time and look at the kind
 * of error, its text and whether it is marked as a source read error. Requests for zip members
 * also pass an OpenZip slot from call to call, so that one open archive can serve several members.
 */
#include "core/copy/library_copy.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/source/read_light.hpp"
#include "support/media_fixtures.hpp"
#include "support/tempdir.hpp"

namespace lu::library {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;
using test::random_bytes;
using test::span_of;

ContentKey blake3_key(const std::string& s) { return {ContentKey::Kind::blake3, hashio::blake3_hex(span_of(s))}; }

// The head is capped at 256 KiB and may be shorter, but the tail is a fixed 65536 bytes, so
// with_tail needs content of at least that length. The size goes into the key too, which is why
// growth shows even without a tail.
ContentKey light_key(const std::string& s, bool with_tail) {
  auto b = span_of(s);
  auto head = b.first(std::min<std::size_t>(b.size(), 262144));
  std::optional<std::span<const std::uint8_t>> tail;
  if (with_tail) tail = b.last(65536);
  return {ContentKey::Kind::light, read::light_key(b.size(), head, tail)};
}

// The nullopt stands for a plain file, not a zip member, so the slot is only there to satisfy the
// call.
Result<hashio::HashOut> check_file(const fs::path& p, const ContentKey& key, std::uint64_t size) {
  OpenZip slot;
  return hash_source_file(CopyRequest{key, p, std::nullopt, size}, slot);
}

// Answers the given bytes, then fails the way a vanished disk would.
class FailingReader final : public read::Reader {
 public:
  explicit FailingReader(std::string bytes, ErrorKind kind) : bytes_(std::move(bytes)), kind_(kind) {}
  // The error comes where other readers would report the end, so the caller has received all the
  // content before it fails.
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (bytes_.empty()) return fail(Error{kind_, "Input/output error (os error 5)"});
    std::size_t n = std::min(buf.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, buf.begin());
    bytes_.erase(0, n);
    return n;
  }

 private:
  std::string bytes_;
  ErrorKind kind_;
};

TEST(LibraryCopy, Blake3KeyProvesTheBytes) {
  TempDir d;
  std::string content = random_bytes(5'000'000, 1);
  write_file(d / "a.jpg", content);
  auto ok = check_file(d / "a.jpg", blake3_key(content), content.size());
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->bytes, content.size());
  EXPECT_EQ(ok->blake3, test::b3sum_of(d / "a.jpg"));
  EXPECT_FALSE(ok->sha256);
  // The size is not compared for a full BLAKE3 key: the digest decides.
  EXPECT_TRUE(check_file(d / "a.jpg", blake3_key(content), 7));
  auto other = blake3_key("other");
  auto bad = check_file(d / "a.jpg", other, content.size());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::invalid_data);
  EXPECT_EQ(bad.error().text, "BLAKE3 mismatch after copy: expected " + other.text + ", got " + ok->blake3);
  // The bytes were read without trouble and are simply the wrong ones, so a mismatch must not look
  // like a failing source.
  EXPECT_FALSE(bad.error().source_read);
}

TEST(LibraryCopy, LightKeyCatchesChangesToSizeStartAndEnd) {
  const std::string original = random_bytes(1'000'000, 2);
  const std::string changed_text = "the source changed since the scan (its size, start or end differ); scan again";
  // With 1,000,000 bytes the head covers offsets 0 to 262143 and the tail 934464 to 999999. The
  // change at 500000 lies in neither, so it passes: a light key does not see the middle. Without a
  // tail the last byte goes unseen as well.
  struct Case {
    const char* what;
    std::string now;
    bool with_tail;
    bool passes;
  } cases[] = {
      {"unchanged", original, true, true},
      {"grew by a byte", original + "x", true, false},
      {"shrank by a byte", original.substr(1), true, false},
      {"first 256 KiB changed", "X" + original.substr(1), true, false},
      {"middle changed", original.substr(0, 500'000) + "X" + original.substr(500'001), true, true},
      {"last byte changed", original.substr(0, 999'999) + "X", true, false},
      {"head key, last byte changed", original.substr(0, 999'999) + "X", false, true},
      {"head key, grew", original + "x", false, false},
  };
  for (const auto& c : cases) {
    TempDir d;
    write_file(d / "v.mov", c.now);
    // Key and size both describe the original, as a scan would have recorded them, while the file
    // on disk holds the changed bytes.
    auto r = check_file(d / "v.mov", light_key(original, c.with_tail), original.size());
    EXPECT_EQ(bool(r), c.passes) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorKind::invalid_data) << c.what;
      EXPECT_EQ(r.error().text, changed_text) << c.what;
    }
  }
}

TEST(LibraryCopy, SourceErrorsAreMarkedSinkErrorsAreNot) {
  std::string content = "partial content";
  FailingReader failing(content, ErrorKind::other);
  // The key matches the delivered bytes, so only the read error can make this fail. A null sink
  // means hashing without copying.
  auto r = hash_and_check(failing, nullptr, blake3_key(content), content.size());
  ASSERT_FALSE(r);
  EXPECT_TRUE(read::is_source_read_error(r.error()));
  EXPECT_EQ(r.error().kind, ErrorKind::other);

  read::MemoryReader memory(span_of(content));
  std::string copied;
  // Fails on the writing side while the source reads well; a caller can tell a full target from a
  // bad source only by the mark.
  hashio::SinkFn full_disk = [&](std::span<const std::uint8_t>) -> Status {
    return fail(Error::from_errno(ENOSPC));
  };
  auto s = hash_and_check(memory, &full_disk, blake3_key(content), content.size());
  ASSERT_FALSE(s);
  EXPECT_FALSE(read::is_source_read_error(s.error()));

  read::MemoryReader again(span_of(content));
  hashio::SinkFn keep = [&](std::span<const std::uint8_t> b) -> Status {
    copied.append(b.begin(), b.end());
    return {};
  };
  ASSERT_TRUE(hash_and_check(again, &keep, blake3_key(content), content.size()));
  // The sink must receive the bytes complete and in order, not just be called while the hash is
  // computed.
  EXPECT_EQ(copied, content);
}

TEST(LibraryCopy, MembersShareOneOpenArchive) {
  TempDir d;
  std::string a = random_bytes(300'000, 3), b = "small member";
  test::make_zip(d / "takeout-001.zip", {{"Takeout/a.jpg", a, true}, {"Takeout/b.txt", b, false}});
  OpenZip slot;
  auto first = hash_source_file({blake3_key(a), d / "takeout-001.zip", "Takeout/a.jpg", a.size()}, slot);
  ASSERT_TRUE(first) << first.error().text;
  zip::Archive* open = &*slot.archive;
  auto second = hash_source_file({blake3_key(b), d / "takeout-001.zip", "Takeout/b.txt", b.size()}, slot);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(&*slot.archive, open);
  // A member absent from a readable archive answers other, whereas the absent plain file at the
  // end answers not_found.
  auto missing = hash_source_file({blake3_key(b), d / "takeout-001.zip", "Takeout/none", 1}, slot);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::other);
  // A member whose bytes no longer match fails the proof.
  auto wrong = hash_source_file({blake3_key(a), d / "takeout-001.zip", "Takeout/b.txt", b.size()}, slot);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ErrorKind::invalid_data);
  write_file(d / "fake.zip", "not a zip at all");
  // The slot was last used for the first archive, so this also checks that a request for another
  // path is not answered from it.
  auto not_zip = hash_source_file({blake3_key(b), d / "fake.zip", "x", 1}, slot);
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind, ErrorKind::other);
  EXPECT_EQ(check_file(d / "gone.jpg", blake3_key(b), 1).error().kind, ErrorKind::not_found);
}

TEST(LibraryCopy, AvailableSpace) {
  TempDir d;
  EXPECT_GT(available_space(d.path()), 0u);
  // A path that does not exist answers 0 instead of an error, so a caller cannot tell it from a
  // full disk by this value.
  EXPECT_EQ(available_space(d / "does" / "not" / "exist"), 0u);
}

}  // namespace
}  // namespace lu::library
