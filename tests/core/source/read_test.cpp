// Full read, light read and light key, and the metered source reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "blake3.h"
#include "core/source/read.hpp"
#include "core/source/read_light.hpp"
#include "core/source/read_source.hpp"
#include "core/store/srcio.hpp"
#include "core/source/zip_read.hpp"
#include "support/media_fixtures.hpp"
#include "support/tempdir.hpp"

namespace lu::read {
namespace {

using test::ByteString;
using test::TempDir;

// Deterministic bytes: position-dependent, not compressible to nothing.
ByteString pattern(std::size_t n, std::uint32_t seed = 1) {
  ByteString s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = char(x >> 24);
  }
  return s;
}

std::span<const std::uint8_t> bytes_of(const ByteString& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A reader that yields `total` pattern bytes in small pieces, without a file.
class PatternReader final : public Reader {
 public:
  explicit PatternReader(std::uint64_t total) : total_(total) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size(), total_ - pos_));
    for (std::size_t i = 0; i < n; ++i) buf[i] = byte_at(pos_ + i);
    pos_ += n;
    return n;
  }
  static std::uint8_t byte_at(std::uint64_t i) { return std::uint8_t((i * 131) ^ (i >> 13)); }

 private:
  std::uint64_t total_, pos_ = 0;
};

std::string blake3_hex(std::span<const std::uint8_t> b) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, b.data(), b.size());
  std::uint8_t d[32];
  blake3_hasher_finalize(&h, d, 32);
  return hex(d);
}

TEST(Read, FullReadEqualsB3sumAndKeepsEveryByte) {
  TempDir dir;
  for (std::size_t n : {std::size_t(0), std::size_t(1), kReadChunk, kReadChunk + 1}) {
    auto path = dir / ("f" + std::to_string(n));
    ByteString data = pattern(n, std::uint32_t(n));
    test::write_file(path, data);
    auto file = MeteredFile::open(path);
    ASSERT_TRUE(file) << file.error().text;
    auto got = read_and_hash(*file, {}, n);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got->blake3, test::b3sum_of(path)) << n;
    EXPECT_FALSE(got->light_key);
    EXPECT_EQ(got->size, n);
    EXPECT_EQ(got->bytes_read, n);
    EXPECT_TRUE(got->tail.empty());
    EXPECT_EQ(got->tail_offset, n);
    EXPECT_EQ(ByteString(got->head.begin(), got->head.end()), data);
  }
}

TEST(Read, ScanWorkerShareForSize) {
  EXPECT_EQ(read_share_for_size(0), 1u);
  EXPECT_EQ(read_share_for_size(5000), 5000u);
  EXPECT_EQ(read_share_for_size(128ull << 20), 128ull << 20);
  EXPECT_EQ(read_share_for_size((128ull << 20) + 1), 32ull << 20);
}

TEST(Read, PreReadBytesCountAsReadFirst) {
  ByteString data = pattern(1000);
  MemoryReader rest(bytes_of(data).subspan(300));
  Bytes pre(data.begin(), data.begin() + 300);
  auto got = read_and_hash(rest, pre, data.size());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got->blake3, blake3_hex(bytes_of(data)));
  EXPECT_EQ(got->size, 1000u);
  EXPECT_EQ(ByteString(got->head.begin(), got->head.end()), data);
}

// The recorded size only sizes the room kept for the bytes: a file that turns out longer
// or shorter than recorded (under 128 MiB) is still kept and hashed whole.
TEST(Read, FullReadKeepsEveryByteWhateverTheRecordedSize) {
  struct Case {
    std::size_t actual;
    std::uint64_t recorded;
  } cases[] = {
      {0, 100}, {5, 1u << 20}, {3 * kReadChunk + 7, 10}, {3 * kReadChunk + 7, kReadChunk}, {kReadChunk, 0},
  };
  for (const auto& c : cases) {
    ByteString data = pattern(c.actual, std::uint32_t(c.recorded));
    MemoryReader in(bytes_of(data));
    auto got = read_and_hash(in, {}, c.recorded);
    ASSERT_TRUE(got) << c.actual << " recorded " << c.recorded;
    EXPECT_EQ(*got->blake3, blake3_hex(bytes_of(data))) << c.actual << " recorded " << c.recorded;
    EXPECT_EQ(got->size, c.actual);
    EXPECT_TRUE(got->tail.empty());
    EXPECT_EQ(ByteString(got->head.begin(), got->head.end()), data) << c.actual << " recorded " << c.recorded;
  }
}

// Above 128 MiB only the first and last 16 MiB are kept, while every byte is hashed.
// A file recorded small that grows past 128 MiB while read must be bounded the same way.
TEST(Read, LargeAndGrowingFilesKeepHeadAndTailOnly) {
  const std::uint64_t total = kKeepAllLimit + 20 * kReadChunk + 12345;
  blake3_hasher h;
  blake3_hasher_init(&h);
  {
    PatternReader all(total);
    Bytes buf(kReadChunk);
    for (;;) {
      auto n = all.read(buf);
      if (*n == 0) break;
      blake3_hasher_update(&h, buf.data(), *n);
    }
  }
  std::uint8_t d[32];
  blake3_hasher_finalize(&h, d, 32);
  const std::string expected = hex(d);
  for (std::uint64_t recorded : {total, std::uint64_t(1000)}) {
    PatternReader r(total);
    auto got = read_and_hash(r, {}, recorded);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got->blake3, expected) << recorded;
    EXPECT_EQ(got->size, total);
    ASSERT_EQ(got->head.size(), kHeadKeep) << recorded;
    ASSERT_EQ(got->tail.size(), kTailKeep) << recorded;
    EXPECT_EQ(got->tail_offset, total - kTailKeep);
    EXPECT_EQ(got->head[kHeadKeep - 1], PatternReader::byte_at(kHeadKeep - 1));
    EXPECT_EQ(got->tail.front(), PatternReader::byte_at(total - kTailKeep));
    EXPECT_EQ(got->tail.back(), PatternReader::byte_at(total - 1));
  }
}

// The scan's whole read leaves the digest to its hashing pool: the bytes are the file's
// whatever its recorded size said, the digest once finished is the streamed read's, and
// a file longer than recorded goes on as a streamed read that hashes as it goes.
TEST(Read, WholeReadThenHashEqualsTheStreamedRead) {
  struct Case {
    std::size_t actual;
    std::uint64_t recorded;
    bool hashed_at_once;
  } cases[] = {
      {0, 0, false},      {1000, 1000, false},          {3 * kReadChunk + 7, 3 * kReadChunk + 7, false},
      {1000, 5000, false}, {3 * kReadChunk + 7, 10, true}, {kReadChunk, kReadChunk - 1, true},
  };
  for (const auto& c : cases) {
    ByteString data = pattern(c.actual, std::uint32_t(c.recorded));
    MemoryReader in(bytes_of(data));
    auto got = read_whole(in, c.recorded);
    ASSERT_TRUE(got) << c.actual << " recorded " << c.recorded;
    EXPECT_EQ(got->blake3.has_value(), c.hashed_at_once) << c.actual << " recorded " << c.recorded;
    finish_hash(*got);
    EXPECT_EQ(*got->blake3, blake3_hex(bytes_of(data))) << c.actual << " recorded " << c.recorded;
    EXPECT_EQ(got->size, c.actual);
    EXPECT_EQ(got->bytes_read, c.actual);
    EXPECT_TRUE(got->tail.empty());
    EXPECT_EQ(ByteString(got->head.begin(), got->head.end()), data);
  }
  // Above the keep-all size it is the streamed read: head and tail, hashed as read.
  PatternReader big(kKeepAllLimit + 1);
  auto got = read_whole(big, kKeepAllLimit + 1);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->blake3);
  EXPECT_EQ(got->head.size(), kHeadKeep);
}

TEST(Read, LightKeyEqualsB3sumOverItsInputs) {
  TempDir dir;
  ByteString head = pattern(kLightHead, 7), tail = pattern(kLightTail, 9);
  const std::uint64_t size = 5'000'000'123ull;
  ByteString le;
  for (int i = 0; i < 8; ++i) le.push_back(char(size >> (8 * i)));
  ByteString input = ByteString("lumbra light key v1", 19) + ByteString(1, '\0') + le + head;
  test::write_file(dir / "h", input);
  test::write_file(dir / "t", input + tail);
  EXPECT_EQ(light_key(size, bytes_of(head), std::nullopt), "h" + test::b3sum_of(dir / "h"));
  EXPECT_EQ(light_key(size, bytes_of(head), bytes_of(tail)), "t" + test::b3sum_of(dir / "t"));
}

TEST(Read, MovieContainerAndEligibility) {
  auto ftyp = [](std::string_view brand) { return test::box("ftyp", ByteString(brand) + test::be32(0)); };
  struct Case { ByteString head; bool movie; };
  const Case cases[] = {
      {ftyp("qt  "), true}, {ftyp("isom"), true}, {ftyp("heic"), false}, {ftyp("avif"), false},
      {ftyp("mif1"), false}, {ByteString("\0\0\0\x08" "ftyp", 8), true},  // 8 bytes: a movie
      {ByteString("\0\0\0\x08" "free", 8), false}, {ByteString("ftyp"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_movie_container(bytes_of(c.head)), c.movie) << c.head;

  ByteString jpeg = test::make_jpeg();
  ByteString tiff_exif = test::TiffBuilder().ascii(test::TiffBuilder::ifd0, 0x010F, "Canon").build();
  EXPECT_FALSE(is_light_eligible(bytes_of(jpeg), MediaKind::video));  // never a JPEG
  EXPECT_TRUE(is_light_eligible(bytes_of(ftyp("qt  ")), MediaKind::video));
  EXPECT_TRUE(is_light_eligible(bytes_of(tiff_exif), MediaKind::photo));
  EXPECT_FALSE(is_light_eligible(bytes_of(pattern(1000)), MediaKind::photo));
  EXPECT_FALSE(is_light_eligible(bytes_of(tiff_exif), MediaKind::other));
}

// A movie laid out as ftyp, a big mdat, then moov (optionally far away through a hole).
ByteString movie_head(std::uint64_t mdat_size) {
  return test::box("ftyp", ByteString("qt  ") + test::be32(0)) + test::be32(1) + "mdat" + test::be64(mdat_size);
}

ByteString moov_box(std::size_t payload) {
  return test::box("moov", test::box("mvhd", ByteString(1, '\0') + ByteString(3, '\0') + test::be32(3'700'000'000u) +
                                                 ByteString(payload, 'm')));
}

TEST(Read, LightReadThresholdAndTailKey) {
  TempDir dir;
  const std::uint64_t sizes[] = {kLightMinSize, kLightMinSize + 1};
  for (std::uint64_t size : sizes) {
    ByteString data = pattern(std::size_t(size), 3);
    auto path = dir / ("v" + std::to_string(size));
    test::write_file(path, data);
    auto f = MeteredFile::open(path);
    ASSERT_TRUE(f);
    auto got = light_read_file(*f, 0, size, MediaKind::video);
    ASSERT_TRUE(got) << got.error().text;
    if (size == kLightMinSize) {
      EXPECT_FALSE(got->has_value()) << "a file of exactly 320 KiB is read in full";
      continue;
    }
    ASSERT_TRUE(got->has_value());
    const SourceBytes& b = **got;
    EXPECT_EQ(*b.light_key, light_key(size, bytes_of(data).first(kLightHead), bytes_of(data).last(kLightTail)));
    EXPECT_EQ(b.light_key->front(), 't');
    EXPECT_FALSE(b.blake3);
    EXPECT_EQ(b.size, size);
    EXPECT_EQ(b.tail_offset, size - kLightTail);
    EXPECT_EQ(b.bytes_read, kLightHead + kLightTail);
  }
}

TEST(Read, LightKeysIgnoreTheMiddle) {
  ByteString a = pattern(1 << 20, 4), b = a;
  b[600'000] ^= 1;
  MemoryReader ra(bytes_of(a)), rb(bytes_of(b));
  auto ka = light_read_file(ra, 0, a.size(), MediaKind::video);
  auto kb = light_read_file(rb, 0, b.size(), MediaKind::video);
  ASSERT_TRUE(ka && *ka && kb && *kb);
  EXPECT_EQ((*ka)->light_key, (*kb)->light_key);
}

TEST(Read, LightReadDeclinesJpegShortFilesAndPhotosWithoutExifInHead) {
  ByteString jpeg = test::make_jpeg() + pattern(400'000);
  ByteString no_exif = pattern(400'000);
  ByteString late_exif = pattern(300'000) + test::TiffBuilder().ascii(test::TiffBuilder::ifd0, 0x010F, "X").build();
  for (const ByteString* data : {&jpeg, &no_exif, &late_exif}) {
    MemoryReader r(bytes_of(*data));
    auto got = light_read_file(r, 0, data->size(), MediaKind::photo);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
  }
  // The recorded size promises more than the file holds: the tail cannot be read.
  ByteString shrunk = pattern(400'000);
  MemoryReader r(bytes_of(shrunk));
  auto got = light_read_file(r, 0, 500'000, MediaKind::video);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

// A sparse file: ftyp, an mdat of more than 4 GB, then moov. The light read seeks to the
// moov instead of reading the mdat; a 70 MB moov makes it read the file in full.
TEST(Read, LightReadFindsMoovAfterHugeMdatBySeeking) {
  TempDir dir;
  for (std::size_t moov_payload : {std::size_t(5000), std::size_t(70'000'000)}) {
    const std::uint64_t mdat = (4ull << 30) + 100;
    ByteString head = movie_head(mdat);
    ByteString moov = moov_box(moov_payload);
    auto path = dir / "movie.mov";
    {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
      ByteString mid = pattern(kLightHead, 5);
      ASSERT_EQ(::pwrite(fd, mid.data(), mid.size(), off_t(head.size())), ssize_t(mid.size()));
      off_t moov_at = off_t(test::box("ftyp", ByteString("qt  ") + test::be32(0)).size() + mdat);
      ASSERT_EQ(::pwrite(fd, moov.data(), moov.size(), moov_at), ssize_t(moov.size()));
      ::close(fd);
    }
    auto f = MeteredFile::open(path);
    ASSERT_TRUE(f);
    std::uint64_t size = *f->file_size();
    auto got = light_read_file(*f, 0, size, MediaKind::video);
    ASSERT_TRUE(got) << got.error().text;
    if (moov_payload > 64u << 20) {
      EXPECT_FALSE(got->has_value());
      continue;
    }
    ASSERT_TRUE(got->has_value());
    ASSERT_TRUE((*got)->moov);
    EXPECT_EQ((*got)->moov->size(), moov.size() - 8);
    EXPECT_LT((*got)->bytes_read, kLightHead + kLightTail + moov.size() + 64);
  }
}

TEST(Read, MeteredFileCountsBytesAndRefusesNonRegularFiles) {
  TempDir dir;
  test::write_file(dir / "a", pattern(1000));
  auto before = srcio::bytes_read.load();
  auto f = MeteredFile::open(dir / "a");
  ASSERT_TRUE(f);
  Bytes buf(600);
  ASSERT_EQ(*f->read(buf), 600u);
  EXPECT_EQ(f->position(), 600u);
  EXPECT_GE(srcio::bytes_read.load() - before, 600u);
  EXPECT_GT(f->handle(), 0u);

  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0644), 0);
  auto fifo = MeteredFile::open(dir / "fifo.jpg");  // must not hang waiting for a writer
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, ErrorKind::invalid_input);
  std::filesystem::create_symlink(dir / "a", dir / "link.jpg");
  EXPECT_FALSE(MeteredFile::open(dir / "link.jpg"));
  EXPECT_FALSE(MeteredFile::open(dir.path()));
  auto missing = MeteredFile::open(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

// A reader over a real file that changes the file after its first read, as another
// program might while a scan reads it.
class ChangingFile final : public Reader {
 public:
  ChangingFile(MeteredFile& file, std::function<void()> change) : file_(file), change_(std::move(change)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = file_.read(buf);
    if (change_) std::exchange(change_, nullptr)();
    return n;
  }

 private:
  MeteredFile& file_;
  std::function<void()> change_;
};

void set_times(const std::filesystem::path& p, std::time_t atime, std::time_t mtime) {
  struct timespec ts[2] = {{atime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// A file cut short, or rewritten, while a full read runs must not be recorded with bytes
// that are no longer there: the read fails and says why. A file that is only shorter
// than its recorded size before the read starts is read as it is.
TEST(Read, FileChangedDuringTheFullReadFails) {
  TempDir dir;
  const std::size_t n = 3 * kReadChunk + 100;
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
  };
  const Case cases[] = {
      {"truncated", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 1u << 20); }},
      {"rewritten in place",
       [](const std::filesystem::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(2 * kReadChunk);
         f.write("changed", 7);
       }},
  };
  for (const Case& c : cases) {
    auto path = dir / "f.bin";
    test::write_file(path, pattern(n));
    set_times(path, 1'000'000'000, 1'000'000'000);  // so any later write shows in the mtime
    auto file = MeteredFile::open(path);
    ASSERT_TRUE(file);
    ChangingFile reader(*file, [&] { c.change(path); });
    auto got = read_and_hash(reader, {}, n);
    ASSERT_FALSE(got) << c.what << ": recorded " << got->size << " bytes";
    EXPECT_NE(got.error().text.find("changed while it was read"), std::string::npos) << got.error().text;
    // The scan's whole read meets the same check at the end of the file.
    test::write_file(path, pattern(n));
    set_times(path, 1'000'000'000, 1'000'000'000);
    auto again = MeteredFile::open(path);
    ASSERT_TRUE(again);
    ChangingFile whole(*again, [&] { c.change(path); });
    auto read = read_whole(whole, n);
    ASSERT_FALSE(read) << c.what << ": the whole read kept " << read->size << " bytes";
    EXPECT_NE(read.error().text.find("changed while it was read"), std::string::npos) << read.error().text;
  }
  auto path = dir / "short.bin";
  test::write_file(path, pattern(1000));
  auto file = MeteredFile::open(path);
  ASSERT_TRUE(file);
  auto got = read_and_hash(*file, {}, 5000);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->size, 1000u);
}

// Reading a source leaves its access time alone; a file that the system will not open
// that way (another owner's) is still read.
TEST(Read, SourcesAreReadWithoutTouchingTheirAccessTime) {
  TempDir dir;
  auto path = dir / "a.jpg";
  test::write_file(path, pattern(5000));
  set_times(path, 1'000'000'000, 1'100'000'000);  // atime older than mtime: relatime would update it
  {
    auto file = MeteredFile::open(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(read_and_hash(*file, {}, 5000));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000);

  // Another owner's file: as root, drop to an unprivileged user in a child first.
  const char* other = "/etc/passwd";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::getuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    auto file = MeteredFile::open(other);
    if (!file) ::_exit(3);
    Bytes buf(16);
    auto n = file->read(buf);
    ::_exit(n && *n > 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no user to drop to, 3: open failed, 4: read failed";
}

TEST(Read, SourceReadErrorKeepsKindAndText) {
  Error inner = Error::from_errno(EIO);
  Error e = source_read_error(ErrorKind::other, inner);
  EXPECT_TRUE(is_source_read_error(e));
  EXPECT_EQ(e.text, inner.text);
  EXPECT_FALSE(is_source_read_error(inner));
}

// A compressed zip member reads its head only: "h" key when its moov lies in the head;
// otherwise it is read in full from where the head stopped, to the same BLAKE3.
TEST(Read, LightReadOfCompressedZipMember) {
  TempDir dir;
  ByteString early = test::box("ftyp", ByteString("qt  ") + test::be32(0)) + moov_box(100) +
                     test::box("mdat", pattern(600'000, 11));
  ByteString late = test::box("ftyp", ByteString("qt  ") + test::be32(0)) +
                    test::box("mdat", pattern(600'000, 12)) + moov_box(100);
  test::make_zip(dir / "t.zip", {{"early.mov", early}, {"late.mov", late}});
  auto zip = zip::Archive::open_file(dir / "t.zip");
  ASSERT_TRUE(zip) << zip.error().text;

  auto m = zip->open_member("early.mov");
  ASSERT_TRUE(m);
  auto got = light_read_entry(**m, early.size(), MediaKind::video);
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<SourceBytes>(*got));
  const auto& light = std::get<SourceBytes>(*got);
  EXPECT_EQ(*light.light_key, light_key(early.size(), bytes_of(early).first(kLightHead), std::nullopt));
  EXPECT_EQ(light.tail_offset, early.size());
  EXPECT_TRUE(light.moov);

  auto m2 = zip->open_member("late.mov");
  ASSERT_TRUE(m2);
  auto got2 = light_read_entry(**m2, late.size(), MediaKind::video);
  ASSERT_TRUE(got2);
  ASSERT_TRUE(std::holds_alternative<NotLight>(*got2));
  auto full = read_and_hash(**m2, std::get<NotLight>(*got2).head, late.size());
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(*full->blake3, blake3_hex(bytes_of(late)));
  EXPECT_EQ(full->size, late.size());
}

}  // namespace
}  // namespace lu::read

// ---- the per-file reader ----

namespace lu::read {
namespace {

using test::TiffBuilder;

SourceBytes whole(const ByteString& data) {
  MemoryReader r(bytes_of(data));
  return *read_and_hash(r, {}, data.size());
}

TEST(Read, ReadFileVideoGetsOnlyQuickTimeAndFingerprint) {
  // 2021-05-02 12:03:11 UTC in seconds since 1904.
  const std::uint32_t t = 1619956991u + 2082844800u;
  ByteString movie = test::box("ftyp", ByteString("qt  ") + test::be32(0)) +
                     test::box("moov", test::moov_payload(t, {{"com.apple.quicktime.make", "Apple"},
                                                              {"com.apple.quicktime.creationdate", "2021-05-02T14:03:11+0200"},
                                                              {"com.apple.quicktime.content.identifier", "ABC-1"}})) +
                     test::box("mdat", pattern(5000));
  scan::FileRecord r;
  budget::Budget budget(1 << 20);
  read_file(whole(movie), "mov", "video", budget, r);
  EXPECT_EQ(*r.blake3, blake3_hex(bytes_of(movie)));
  EXPECT_EQ(r.size, movie.size());
  EXPECT_FALSE(r.light_key);
  EXPECT_EQ(r.qt_date, "2021-05-02 12:03:11");
  EXPECT_EQ(r.qt_tz_min, 120);
  EXPECT_EQ(r.make, "Apple");
  EXPECT_EQ(r.live_photo_id, "ABC-1");
  EXPECT_FALSE(r.has_exif);
  EXPECT_FALSE(r.camera_exposure);
  EXPECT_FALSE(r.is_scan);
  EXPECT_FALSE(r.exif_dto);
  EXPECT_FALSE(r.ends_with_eoi);

  // The same movie light-read: the keys come from the kept "moov" payload.
  ByteString big = movie + test::box("free", pattern(400'000));
  MemoryReader rd(bytes_of(big));
  auto light = light_read_file(rd, 0, big.size(), MediaKind::video);
  ASSERT_TRUE(light && *light);
  scan::FileRecord r2;
  read_file(**light, "mov", "video", budget, r2);
  EXPECT_FALSE(r2.blake3);
  EXPECT_EQ(r2.light_key, (*light)->light_key);
  EXPECT_EQ(r2.size, big.size());
  EXPECT_EQ(r2.qt_date, "2021-05-02 12:03:11");
}

TEST(Read, ReadFilePhotoWithAndWithoutExif) {
  budget::Budget budget(1 << 20);
  scan::FileRecord plain;
  read_file(whole(test::make_png(std::nullopt)), "png", "photo", budget, plain);
  EXPECT_EQ(plain.has_exif, false);
  EXPECT_EQ(plain.camera_exposure, false);
  EXPECT_FALSE(plain.is_scan);
  EXPECT_FALSE(plain.make);

  ByteString tiff = TiffBuilder()
                        .ascii(TiffBuilder::ifd0, 0x010F, "Apple")
                        .ascii(TiffBuilder::exif, 0x9003, "2019:07:04 18:22:05")
                        .rationals(TiffBuilder::exif, 0x829A, {{1, 100}})
                        .build();
  // A HEIC too large to hold in full is light-read: EXIF fields and the light key only.
  ByteString heic = test::make_heif_with_exif(tiff) + test::box("free", pattern(400'000));
  MemoryReader rd(bytes_of(heic));
  auto light = light_read_file(rd, 0, heic.size(), MediaKind::photo);
  ASSERT_TRUE(light && *light);
  scan::FileRecord r;
  read_file(**light, "heic", "photo", budget, r);
  EXPECT_EQ(r.has_exif, true);
  EXPECT_EQ(r.make, "Apple");
  EXPECT_EQ(r.exif_dto, "2019-07-04 18:22:05");
  EXPECT_EQ(r.camera_exposure, true);
  EXPECT_FALSE(r.is_scan);
  EXPECT_TRUE(r.light_key);
  EXPECT_FALSE(r.decode_ok);
  EXPECT_FALSE(r.phash);
}

TEST(Read, ReadFileSidecarGetsNoPhotoFields) {
  budget::Budget budget(1 << 20);
  ByteString tiff = TiffBuilder().ascii(TiffBuilder::ifd0, 0x010F, "Canon").build();
  scan::FileRecord r;
  read_file(whole(tiff), "xmp", "sidecar", budget, r);
  EXPECT_FALSE(r.has_exif);
  EXPECT_FALSE(r.camera_exposure);
  EXPECT_FALSE(r.make);
  EXPECT_TRUE(r.blake3);
}

TEST(Read, ReadFileJpegEndAndEmbeddedPayloads) {
  budget::Budget budget(1 << 20);
  ByteString jpeg = test::make_jpeg();
  ByteString mpf_seg = "\xFF\xE2" + test::be16(2 + 8) + ByteString("MPF\0II*\0", 8);
  ByteString with_mpf = jpeg.substr(0, 2) + mpf_seg + jpeg.substr(2);
  ByteString xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/' GCamera:MotionPhoto=\"0\"></x:xmpmeta>";
  ByteString app1 = "\xFF\xE1" + test::be16(std::uint16_t(2 + 29 + xmp.size())) +
                    ByteString("http://ns.adobe.com/xap/1.0/\0", 29) + xmp;
  ByteString motion = with_mpf.substr(0, 2) + app1 + with_mpf.substr(2);
  ByteString trailer(40, '\x01');
  struct Case { ByteString data; std::optional<std::string> payload; bool eoi; };
  const Case cases[] = {
      {jpeg, std::nullopt, true},
      {with_mpf + trailer, "mpf,trailing:40", true},
      {motion + trailer, "motion_photo,mpf,trailing:40", true},
      {jpeg + ByteString(100, '\0'), std::nullopt, true},                   // zero padding
      {jpeg + ByteString(16, '\x05') + ByteString(50, '\0'), std::nullopt, true},  // 16 non-zero
      {jpeg.substr(0, jpeg.size() - 40), std::nullopt, false},              // cut inside the scan
  };
  for (const auto& c : cases) {
    scan::FileRecord r;
    read_file(whole(c.data), "jpg", "photo", budget, r);
    EXPECT_EQ(r.embedded_payload, c.payload) << c.data.size();
    EXPECT_EQ(r.ends_with_eoi, c.eoi) << c.data.size();
  }
  // A JPEG kept as head and tail (larger than 128 MiB) is never "whole".
  SourceBytes split = whole(jpeg);
  split.tail = Bytes(10, 0);
  split.size += 10;
  scan::FileRecord r;
  read_file(split, "jpg", "photo", budget, r);
  EXPECT_EQ(r.ends_with_eoi, false);
}

}  // namespace
}  // namespace lu::read
