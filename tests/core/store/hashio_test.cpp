/*
 * Checks the hashing code against independent answers: digests from b3sum and sha256sum run
 * through a shell, byte and call counts, and exact error texts. Input is seeded random data or
 * literals written to a fresh TempDir, so a failure repeats. The read loop is driven both through
 * real descriptors wrapped by open_counting and through hand-made ReadFn lambdas that inject
 * errors.
 */
#include "core/store/hashio.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "core/store/srcio.hpp"
#include "support/tempdir.hpp"

namespace lu::hashio {
namespace {

namespace fs = std::filesystem;
using lu::test::TempDir;
using lu::test::write_file;

// The first word printed by a standard tool run on the file.
std::string tool_digest(const std::string& tool, const fs::path& file) {
  // Only the path is quoted; `tool` stays outside the quotes so that it can carry options, as
  // "b3sum --num-threads 1" does.
  std::string cmd = tool + " '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[256] = {};
  // When the tool prints nothing, for example because it is not installed, fgets returns null and
  // the empty result fails the comparison with a real digest.
  std::string out = std::fgets(buf, sizeof buf, p) ? buf : "";
  ::pclose(p);
  return out.substr(0, out.find(' '));
}

// mt19937 has a sequence fixed by the standard, so the same n and seed give the same bytes on each
// run.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Hashio, DigestsEqualTheStandardToolsAcrossChunkBoundaries) {
  TempDir tmp;
  // BLAKE3 splits its input into 1024-byte chunks and the reader into kChunk buffers, so both
  // limits are tried one below, exact and one above.
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 12345};
  for (size_t n : sizes) {
    fs::path f = tmp / ("f" + std::to_string(n));
    write_file(f, random_bytes(n, static_cast<unsigned>(n)));
    auto both = hash_file_uncached(f, true);
    ASSERT_TRUE(both) << both.error().text;
    EXPECT_EQ(both->bytes, n);
    EXPECT_EQ(both->blake3, tool_digest("b3sum --num-threads 1", f)) << n;
    ASSERT_TRUE(both->sha256);
    EXPECT_EQ(*both->sha256, tool_digest("sha256sum", f)) << n;
    auto only = hash_file_uncached(f, false);
    ASSERT_TRUE(only);
    EXPECT_EQ(only->blake3, both->blake3);
    EXPECT_FALSE(only->sha256.has_value()) << "no SHA-256 at all when not asked, not an empty one";
  }
  // This digest of empty input is a literal, so it holds without an external tool.
  EXPECT_EQ(blake3_hex({}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Hashio, ChunkedReadsEndWithAZeroRead) {
  TempDir tmp;
  // A full buffer does not prove the end of the file: kChunk bytes take one full read and one zero
  // read, kChunk + 1 take a full, a one-byte and a zero read, and an empty file just the zero
  // read.
  for (auto [size, reads] : {std::pair<size_t, int>{kChunk, 2}, {kChunk + 1, 3}, {0, 1}}) {
    fs::path f = tmp / ("c" + std::to_string(size));
    write_file(f, std::string(size, 'a'));
    CountingFile file = open_counting(f, ::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    int calls = 0;
    ReadFn read = [&](std::span<std::uint8_t> buf) {
      ++calls;
      EXPECT_EQ(buf.size(), kChunk);
      return metered_read(file, buf);
    };
    auto out = hash_reader(read, nullptr, false);
    ASSERT_TRUE(out);
    EXPECT_EQ(calls, reads) << size;
    EXPECT_EQ(file.total(), size);
  }
}

TEST(Hashio, InterruptedReadsAreRepeatedOtherErrorsEndTheHash) {
  const std::string data = random_bytes(100000, 7);
  auto source = [&](std::vector<int> faults) {
    // Each source owns its pos and call counter, so both hashes start at byte 0; `faults` lists
    // the call numbers that fail.
    return [&data, faults, pos = size_t{0}, call = 0](std::span<std::uint8_t> buf) mutable -> Result<std::size_t> {
      // The number advances on a failed call too, otherwise the retry would hit the same fault for
      // ever.
      int c = call++;
      for (int f : faults)
        if (f == c) return fail_errno(EINTR);
      // The 100000 bytes need 25 reads of at most 4096, one zero read and up to 3 faults, 29 calls
      // in all, so call 99 only stops a hash that fails to end.
      if (c == 99) return fail_errno(EIO);
      size_t n = std::min<size_t>({buf.size(), data.size() - pos, 4096});
      std::memcpy(buf.data(), data.data() + pos, n);
      pos += n;
      return n;
    };
  };
  auto clean = hash_reader(source({}), nullptr, true);
  auto interrupted = hash_reader(source({0, 3, 4}), nullptr, true);
  ASSERT_TRUE(clean);
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(clean->blake3, interrupted->blake3);
  EXPECT_EQ(clean->sha256, interrupted->sha256);
  EXPECT_EQ(interrupted->bytes, data.size());

  int calls = 0;
  // Two reads report 10 bytes and the third fails, so the error arrives after hashing has begun.
  ReadFn broken = [&](std::span<std::uint8_t>) -> Result<std::size_t> {
    return ++calls < 3 ? Result<std::size_t>(10) : fail_errno(EIO);
  };
  auto r = hash_reader(broken, nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Input/output error (os error 5)");
}

TEST(Hashio, SinkGetsEveryByteAndItsFailureEndsTheHash) {
  TempDir tmp;
  // The 77 bytes past kChunk leave a short last piece, which shows whether the sink gets just the
  // bytes read and not the whole buffer.
  const std::string data = random_bytes(kChunk + 77, 3);
  write_file(tmp / "src", data);
  std::string copied;
  SinkFn sink = [&](std::span<const std::uint8_t> b) -> Status {
    copied.append(reinterpret_cast<const char*>(b.data()), b.size());
    return {};
  };
  CountingFile file = open_counting(tmp / "src", ::open((tmp / "src").c_str(), O_RDONLY | O_CLOEXEC));
  auto out = hash_reader([&](std::span<std::uint8_t> b) { return metered_read(file, b); }, &sink, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(copied, data);
  EXPECT_EQ(out->blake3, tool_digest("b3sum", tmp / "src"));

  SinkFn full = [](std::span<const std::uint8_t>) -> Status { return fail_errno(ENOSPC); };
  // The first descriptor has been read to its end, so the failing sink needs a new one.
  CountingFile again = open_counting(tmp / "src", ::open((tmp / "src").c_str(), O_RDONLY | O_CLOEXEC));
  auto r = hash_reader([&](std::span<std::uint8_t> b) { return metered_read(again, b); }, &full, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No space left on device (os error 28)");
}

TEST(Hashio, JoinSafe) {
  // The last entry needs its explicit length: without it the string would stop at the NUL and
  // become "a", an acceptable name.
  const std::string refused[] = {"", "/a", "a//b", "a/", "./a", "a/./b", "a/../b", "..", ".", std::string("a\0b", 3)};
  for (const auto& rel : refused) EXPECT_FALSE(join_safe("/lib", rel)) << rel;
  struct Case { std::string root, rel, out; };
  // Dots matter only when they are the whole component, so "..b" and "a." pass, and a backslash is
  // an ordinary character.
  const Case ok[] = {
      {"/lib", "a/..b/c", "/lib/a/..b/c"}, {"/lib/", "x/y", "/lib/x/y"}, {"/lib", "a\\b.jpg", "/lib/a\\b.jpg"},
      {"/lib", "a./b.", "/lib/a./b."},     {"", "x", "x"},
  };
  for (const auto& c : ok) EXPECT_EQ(join_safe(c.root, c.rel), fs::path(c.out)) << c.rel;
}

TEST(Hashio, HashRelativeAnswersTextsAndNeverCountsSourceBytes) {
  TempDir tmp;
  write_file(tmp / "a" / "b.jpg", "photo bytes");
  // The counter is global and other tests may have raised it, so only the difference counts.
  std::uint64_t before = srcio::bytes_read.load();
  auto ok = hash_relative(tmp.path(), "a/b.jpg");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->blake3, tool_digest("b3sum", tmp / "a" / "b.jpg"));
  EXPECT_EQ(*ok->sha256, tool_digest("sha256sum", tmp / "a" / "b.jpg"));
  EXPECT_EQ(srcio::bytes_read.load(), before);

  // The path would resolve to the existing file, yet it is refused for its ".." alone.
  EXPECT_EQ(hash_relative(tmp.path(), "a/../a/b.jpg").error(), "unsafe path");
  EXPECT_EQ(hash_relative(tmp.path(), "missing.jpg").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(hash_relative(tmp.path(), "a").error(), "Is a directory (os error 21)");
}

TEST(Hashio, VectoredReadFillsTheFirstNonEmptyBuffer) {
  TempDir tmp;
  write_file(tmp / "v", "abcdef");
  CountingFile file = open_counting(tmp / "v", ::open((tmp / "v").c_str(), O_RDONLY | O_CLOEXEC));
  std::uint8_t a[4], b[4];
  // The empty span comes first because reading into it would return 0, which looks like the end of
  // the file.
  std::span<std::uint8_t> bufs[] = {std::span<std::uint8_t>(), std::span(a), std::span(b)};
  auto n = file.read_vectored(bufs);
  ASSERT_TRUE(n);
  // Six bytes are available and the two buffers could hold them all, but only `a` is filled, so
  // the answer is 4.
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 4), "abcd");
  std::span<std::uint8_t> none[] = {std::span<std::uint8_t>()};
  EXPECT_EQ(*file.read_vectored(none), 0u);
  EXPECT_EQ(file.total(), 4u);
  EXPECT_EQ(file.handle(), 0u);
  EXPECT_FALSE(file.device());
}

}  // namespace
}  // namespace lu::hashio
