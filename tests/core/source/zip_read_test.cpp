// The zip reader: members by index and name, data offsets, ZIP64, name encodings, CRC
// and declared-size checks, and archives that are not zips.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/source/read_source.hpp"
#include "core/source/zip_directory.hpp"
#include "core/source/zip_read.hpp"
#include "core/source/read_light.hpp"
#include "support/media_fixtures.hpp"
#include "support/sparse_zip.hpp"
#include "support/tempdir.hpp"

namespace lu::zip {
namespace {

using test::ByteString;
using test::TempDir;

ByteString some_bytes(std::size_t n) {
  ByteString s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 7) ^ (i >> 9));
  return s;
}

Result<ByteString> read_all(Archive& zip, std::string_view name) {
  auto m = zip.open_member(name);
  if (!m) return fail(m.error());
  ByteString out;
  std::uint8_t buf[7000];
  for (;;) {
    auto n = (*m)->read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

TEST(Zipread, MembersByIndexAndNameWithOffsetsAndZip64) {
  TempDir dir;
  ByteString big = some_bytes(300'000), small = "hello";
  for (bool zip64 : {false, true}) {
    auto path = dir / (zip64 ? "64.zip" : "32.zip");
    test::make_zip(path, {{"a/big.bin", big, true}, {"a/", ""}, {"small.txt", small, false}}, zip64);
    auto zip = Archive::open_file(path);
    ASSERT_TRUE(zip) << zip.error().text;
    ASSERT_EQ(zip->count(), 3u);
    EXPECT_EQ(zip->member(0).name, "a/big.bin");
    EXPECT_EQ(zip->member(0).size, big.size());
    EXPECT_EQ(zip->member(0).method, 8);
    EXPECT_TRUE(zip->member(1).is_dir());
    EXPECT_EQ(zip->member(2).method, 0);
    EXPECT_EQ(*zip->find("small.txt"), 2u);
    EXPECT_FALSE(zip->find("SMALL.TXT"));
    EXPECT_EQ(*read_all(*zip, "a/big.bin"), big);
    EXPECT_EQ(*read_all(*zip, "small.txt"), small);
    auto missing = zip->open_member("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "no zip member named nope");
    // A stored member's bytes lie at its data offset in the archive file.
    auto at = zip->data_offset(2);
    ASSERT_TRUE(at) << at.error().text;
    ByteString whole = test::read_file(path);
    EXPECT_EQ(whole.substr(*at, small.size()), small);
  }
}

TEST(Zipread, OpeningAnotherMemberEndsTheFirstReader) {
  TempDir dir;
  test::make_zip(dir / "t.zip", {{"x", "xxxx"}, {"y", "yyyy"}});
  auto zip = Archive::open_file(dir / "t.zip");
  ASSERT_TRUE(zip);
  auto x = zip->open_member("x");
  auto y = zip->open_member("y");
  ASSERT_TRUE(x && y);
  std::uint8_t buf[8];
  EXPECT_FALSE((*x)->read(buf));
  EXPECT_EQ(*(*y)->read(buf), 4u);
}

TEST(Zipread, NamesHonourTheUtf8Flag) {
  TempDir dir;
  test::make_zip(dir / "n.zip", {{"caf\xC3\xA9.jpg", "a", true, true},      // flagged UTF-8
                                 {"M\xC3\xBCnchen.jpg", "b", true, false},  // UTF-8 without the flag
                                 {"M\x81nchen.jpg", "c", true, false},      // code page 437
                                 {"bad\xFF.jpg", "d", true, true}});        // flagged, invalid
  auto zip = Archive::open_file(dir / "n.zip");
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->member(0).name, "caf\xC3\xA9.jpg");
  EXPECT_EQ(zip->member(1).name, "M\xC3\xBCnchen.jpg");
  EXPECT_EQ(zip->member(2).name, "M\xC3\xBCnchen.jpg");
  EXPECT_EQ(zip->member(2).name_bytes, "M\x81nchen.jpg");
  EXPECT_EQ(zip->member(3).name, "bad\xEF\xBF\xBD.jpg");
  EXPECT_EQ(*zip->find("M\xC3\xBCnchen.jpg"), 1u);  // the first of two equal names
}

// Every member gets its own key, also when two raw names read as one text (invalid bytes
// under the UTF-8 flag, UTF-8 beside code page 437) or one name is stored twice; the key
// opens that member and no other. Unique names keep their text as key.
TEST(Zipread, KeysTellApartMembersWhoseNamesReadAsOneText) {
  TempDir dir;
  const std::string fffd = "\xEF\xBF\xBD";
  test::make_zip(dir / "k.zip", {{"a\xFF.jpg", "0", true, true},
                                 {"a\xFE.jpg", "1", false, true},         // also reads as a\uFFFD.jpg
                                 {"a" + fffd + "#1.jpg", "2", true, true},  // a real name like a made-up key
                                 {"M\xC3\xBCnchen.jpg", "3", true, false},
                                 {"M\x81nchen.jpg", "4", true, false},    // code page 437 for the same text
                                 {"dup/x.jpg", "5"},
                                 {"dup/x.jpg", "6"},                      // the same raw name twice
                                 {"", "7"},                               // never an empty key
                                 {"plain.jpg", "8"}});
  auto zip = Archive::open_file(dir / "k.zip");
  ASSERT_TRUE(zip) << zip.error().text;
  const std::vector<std::string> want = {"a" + fffd + ".jpg", "a" + fffd + "#1#1.jpg", "a" + fffd + "#1.jpg",
                                         "M\xC3\xBCnchen.jpg", "M\xC3\xBCnchen#4.jpg", "dup/x.jpg",
                                         "dup/x#6.jpg", "#7", "plain.jpg"};
  ASSERT_EQ(zip->count(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(zip->member(i).key, want[i]) << i;
    EXPECT_EQ(zip->find(want[i]).value_or(99), i) << i;
    auto bytes = read_all(*zip, want[i]);
    ASSERT_TRUE(bytes) << i << ": " << bytes.error().text;
    EXPECT_EQ(*bytes, std::to_string(i)) << "the key opens its own member";
  }
  // The same keys on every opening: a stored key finds its member again later.
  auto again = Archive::open_file(dir / "k.zip");
  ASSERT_TRUE(again);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(again->member(i).key, want[i]);
  EXPECT_EQ(zip->open_member("a\xFF.jpg").error().text, "no zip member named a" + fffd + ".jpg");
}

TEST(Zipread, ManyRepeatsOfOneNameEachGetTheirOwnKey) {
  TempDir dir;
  std::vector<test::ZipMember> members;
  for (int i = 0; i < 300; ++i) members.push_back({i % 2 ? "x.jpg" : "x#" + std::to_string(i + 1) + ".jpg", "", false});
  test::make_zip(dir / "many.zip", members);
  auto zip = Archive::open_file(dir / "many.zip");
  ASSERT_TRUE(zip) << zip.error().text;
  std::set<std::string> keys;
  for (std::size_t i = 0; i < zip->count(); ++i) {
    keys.insert(zip->member(i).key);
    EXPECT_EQ(zip->find(zip->member(i).key).value_or(9999), i);
  }
  EXPECT_EQ(keys.size(), members.size());
  EXPECT_EQ(zip->member(3).key, "x#3#1.jpg");  // "x#3.jpg" is member 2's own name
}

TEST(Zipread, IndexedNameGoesBeforeTheExtensionOfTheLastComponent) {
  struct Case { std::string name, want; };
  const Case cases[] = {
      {"a/b.c.jpg", "a/b.c#3.jpg"}, {"x.d/name", "x.d/name#3"}, {".hidden", ".hidden#3"},
      {"a\\b.jpg", "a\\b#3.jpg"}, {"", "#3"},                  {"dir/", "dir/#3"},
  };
  for (const auto& c : cases) EXPECT_EQ(indexed_name(c.name, 3), c.want) << c.name;
  EXPECT_EQ(indexed_name("a/b.jpg", 3, 2), "a/b#3#2.jpg");  // later attempts are built afresh
}

// Offsets of the fields that hold the uncompressed size in the local and central headers.
void set_declared_size(ByteString& zip, std::uint32_t size) {
  std::size_t local = zip.find("PK\3\4"), central = zip.find("PK\1\2");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  std::memcpy(&zip[local + 22], test::le32(size).data(), 4);
  std::memcpy(&zip[central + 24], test::le32(size).data(), 4);
}

TEST(Zipread, DeclaredSizeAndCrcAreNeverTrusted) {
  TempDir dir;
  ByteString data(1'000'000, 'z');  // compresses ~1000:1, like a bomb
  struct Case { const char* name; bool compress; int change; const char* error; };
  const Case cases[] = {
      {"bomb", true, -1, "zip member is larger than its declared size"},
      {"short", true, +1, "zip member is shorter than its declared size"},
      {"crc", false, 0, "CRC mismatch in zip member"},
  };
  for (const auto& c : cases) {
    auto path = dir / (std::string(c.name) + ".zip");
    test::make_zip(path, {{"m", data, c.compress}});
    ByteString zip = test::read_file(path);
    if (c.change != 0) set_declared_size(zip, c.change < 0 ? 1000u : std::uint32_t(data.size() + 1));
    else zip[zip.find("zzzz")] = 'y';  // one stored byte changed
    test::write_file(path, zip);
    auto a = Archive::open_file(path);
    ASSERT_TRUE(a) << c.name << ": " << a.error().text;
    auto m = a->open_member("m");
    ASSERT_TRUE(m) << c.name;
    Bytes buf(1 << 20);
    std::uint64_t total = 0;
    Result<std::size_t> n;
    while ((n = (*m)->read(buf)) && *n > 0) total += *n;
    ASSERT_FALSE(n) << c.name;
    EXPECT_EQ(n.error().kind, ErrorKind::invalid_data);
    EXPECT_EQ(n.error().text, c.error);
    EXPECT_LE(total, a->member(0).size) << "never more than the declared size is handed out";
  }
}

TEST(Zipread, NotAZipAndCutArchives) {
  TempDir dir;
  test::write_file(dir / "plain.zip", "this is not a zip archive at all");
  auto a = Archive::open_file(dir / "plain.zip");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, ErrorKind::other);
  EXPECT_FALSE(Archive::open_file(dir / "missing.zip"));
  test::make_zip(dir / "ok.zip", {{"a", some_bytes(5000)}, {"b", some_bytes(5000)}});
  ByteString whole = test::read_file(dir / "ok.zip");
  for (std::size_t cut = 0; cut < whole.size(); cut += 97) {
    test::write_file(dir / "cut.zip", whole.substr(0, cut));
    auto z = Archive::open_file(dir / "cut.zip");
    if (!z) continue;
    for (std::size_t i = 0; i < z->count(); ++i) (void)read_all(*z, z->member(i).name);
  }
  // Encrypted members are refused before any byte is read.
  ByteString enc = whole;
  enc[enc.find("PK\1\2") + 8] |= 1;
  test::write_file(dir / "enc.zip", enc);
  auto e = Archive::open_file(dir / "enc.zip");
  ASSERT_TRUE(e);
  auto m = e->open_member("a");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text, "zip member is encrypted");
}

// Takeout archives pass 4 GiB, and one long video alone does: sizes and offsets then live
// in ZIP64 extra fields only. A real archive of 4 GiB and more, its big member a hole in
// a sparse file: members before and after it (stored and deflated, with ZIP64 sizes even
// where they would fit) keep their names, sizes and bytes, and the big one is light-read
// in place like any stored video.
TEST(Zipread, ArchivesLargerThan4GiBReadThroughZip64Fields) {
  TempDir dir;
  if (test::free_bytes(dir.path()) < (64u << 20))
    GTEST_SKIP() << "less than 64 MiB free in " << dir.path() << " for a sparse archive's blocks";
  const std::uint64_t gap = (4ull << 30) + 12345;  // the big member's hole
  ByteString head = test::box("ftyp", ByteString("isom") + test::be32(0)) + test::be32(0) + "mdat" +
                    some_bytes(300'000);          // mdat runs to the end: no moov to look for
  ByteString tail = some_bytes(70'000);
  const std::vector<test::SparseMember> members = {
      {"Takeout/Photos/before.jpg", "before", 0, "", false, false},
      {"Takeout/Photos/long.mp4", head, gap, tail, false, false},
      {"Takeout/Photos/after.mp4", some_bytes(5000), 1000, "end", true, true},
      {"Takeout/Photos/after.jpg", "after", 0, "", false, false},
  };
  auto path = dir / "takeout-001.zip";
  ASSERT_TRUE(test::write_sparse_zip(path, members));
  ASSERT_GT(std::filesystem::file_size(path), 4ull << 30);

  auto zip = Archive::open_file(path);
  ASSERT_TRUE(zip) << zip.error().text;
  ASSERT_EQ(zip->count(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(zip->member(i).name, members[i].name) << i;
    EXPECT_EQ(zip->member(i).size, members[i].size()) << i;
  }
  // The members around the big one read whole, their CRC checked.
  for (std::size_t i : {0u, 2u, 3u}) {
    auto got = read_all(*zip, members[i].name);
    ASSERT_TRUE(got) << i << ": " << got.error().text;
    EXPECT_EQ(*got, members[i].head + ByteString(members[i].zeros, '\0') + members[i].tail) << i;
  }
  // A stored member's data offset past 4 GiB points at its bytes.
  auto after = zip->data_offset(3);
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_GT(*after, 4ull << 30);
  read::MeteredFile file = *read::MeteredFile::open(path);
  Bytes five(5);
  ASSERT_TRUE(file.seek(std::int64_t(*after), read::Whence::start));
  ASSERT_TRUE(read::read_exact(file, five));
  EXPECT_EQ(ByteString(five.begin(), five.end()), "after");
  // The big one: its head through the member reader, and the light read in place.
  auto big = zip->open_member(1);
  ASSERT_TRUE(big) << big.error().text;
  Bytes first(head.size());
  ASSERT_TRUE(read::read_exact(**big, first));
  EXPECT_EQ(ByteString(first.begin(), first.end()), head);
  auto offset = zip->data_offset(1);
  ASSERT_TRUE(offset);
  auto light = read::light_read_file(file, *offset, members[1].size(), read::MediaKind::video);
  ASSERT_TRUE(light && *light) << (light ? "declined" : light.error().text);
  EXPECT_EQ((*light)->light_key->front(), 't');
  EXPECT_EQ(ByteString((*light)->tail.end() - 3, (*light)->tail.end()), tail.substr(tail.size() - 3));
}

// The ZIP64 extra field carries only the values whose classic field is full, in order.
TEST(Zipread, Zip64ExtraFieldTakesOnlyTheFullFields) {
  auto field = [](std::vector<std::uint64_t> values) {
    ByteString body;
    for (auto v : values) body += test::le32(std::uint32_t(v)) + test::le32(std::uint32_t(v >> 32));
    return test::le16(0x5455) + test::le16(1) + "x" + test::le16(1) + test::le16(std::uint16_t(body.size())) + body;
  };
  const std::uint64_t full = 0xFFFFFFFFu;
  struct Case { std::uint64_t size, csize, offset; ByteString extra; std::uint64_t want_size, want_csize, want_offset; };
  const Case cases[] = {
      {full, full, full, field({5ull << 32, 7, 9ull << 32}), 5ull << 32, 7, 9ull << 32},
      {10, 20, full, field({9ull << 32}), 10, 20, 9ull << 32},                // offset only
      {full, 20, 30, field({6ull << 32}), 6ull << 32, 20, 30},                // size only
      {full, full, full, field({5ull << 32}), 5ull << 32, full, full},        // cut short: the rest stay
      {full, 20, 30, test::le16(0x5455) + test::le16(40) + "x", full, 20, 30},  // a field past the end
  };
  for (const auto& c : cases) {
    std::uint64_t size = c.size, csize = c.csize, offset = c.offset;
    apply_zip64_extra({reinterpret_cast<const std::uint8_t*>(c.extra.data()), c.extra.size()}, size, csize, &offset);
    EXPECT_EQ(size, c.want_size);
    EXPECT_EQ(csize, c.want_csize);
    EXPECT_EQ(offset, c.want_offset);
  }
}

}  // namespace
}  // namespace lu::zip
