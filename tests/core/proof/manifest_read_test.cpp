// Reading the proof files back: digest lines in every accepted form, CSV records with
// quotes across lines, rows by column name, and the refusals with their texts.
#include "core/proof/manifest_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/tempdir.hpp"

namespace lu::manifest {
namespace {
namespace fs = std::filesystem;

// Small digest and CSV files are written into a temporary directory, read back, and compared field
// by field with the expected lines, rows or error texts. The digest tests go through
// read_digest_manifest, the row test through read_manifest_rows, and one test drives
// read_csv_record directly on an open descriptor. The shared digest is 64 lower-case letters, so
// an upper-case digest in a file must come back lowered to equal it.
const std::string kD(64, 'a');

// Escapes are decoded once, in either letter case: %250A gives the text %0A, not a newline. %41
// stays as written, so decoding is limited to certain values. Blank lines give no entry, blanks
// between digest and path are skipped, and blanks after the path belong to the name. A line that
// starts with a blank has an empty digest.
TEST(ManifestRead, DigestLinesInEveryAcceptedForm) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> lines;  // path, digest
  } cases[] = {
      {kD + "  a%0Ab.jpg\n", {{"a\nb.jpg", kD}}},
      {kD + "  a%0ab%0dc%0D.jpg\n", {{"a\nb\rc\r.jpg", kD}}},
      {kD + "  x%250A.jpg\n", {{"x%0A.jpg", kD}}},
      {kD + "  n%FF%fe.jpg\n", {{"n\xff\xfe.jpg", kD}}},
      {kD + "  keep%41.jpg\n", {{"keep%41.jpg", kD}}},
      {std::string(64, 'A') + "  up.jpg\r\n", {{"up.jpg", kD}}},
      {kD + "\ttab.jpg\n" + kD + "     many.jpg\n", {{"tab.jpg", kD}, {"many.jpg", kD}}},
      {"\n   \n" + kD + "  \t lead.jpg  \n", {{"lead.jpg  ", kD}}},
      {kD + "  last", {{"last", kD}}},
      {" x.jpg\n", {{"x.jpg", ""}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "m.txt", c.text);
    auto got = read_digest_manifest(dir / "m.txt");
    ASSERT_TRUE(got) << c.text << ": " << got.error().text;
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto& l : *got) seen.emplace_back(l.path, l.digest);
    EXPECT_EQ(seen, c.lines) << c.text;
  }
}

TEST(ManifestRead, ALineWithoutSeparatorNamesItsLine) {
  test::TempDir dir;
  test::write_file(dir / "m.txt", kD + "  a\n\n" + kD + "\n");
  auto got = read_digest_manifest(dir / "m.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, (dir / "m.txt").string() + " line 3: expected '<hash>  <path>'");
  EXPECT_EQ(read_digest_manifest(dir / "none.txt").error().kind, ErrorKind::not_found);
}

TEST(ManifestRead, CsvRecords) {
  test::TempDir dir;
  // A doubled quote inside quotes gives one quote, and a lone carriage return stays in its field
  // while CRLF ends the record. An empty line is a record with one empty field, and text after a
  // closing quote joins the field, so "q"x reads as qx.
  test::write_file(dir / "c.csv", "a,\"b,\"\"c\"\"\",d\r\n\"multi\nline\",x\ry\n\nlast,\"q\"x");
  int fd = ::open((dir / "c.csv").c_str(), O_RDONLY);
  CsvReader r(fd);
  std::vector<std::vector<std::string>> got;
  for (;;) {
    // An empty optional means the end of the input; the last record has no newline and must still
    // come before it.
    auto rec = read_csv_record(r).value();
    if (!rec) break;
    got.push_back(*rec);
  }
  ::close(fd);
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"a", "b,\"c\"", "d"}, {"multi\nline", "x\ry"}, {""}, {"last", "qx"}}));
  // Input that ends inside quotes is an error, so a file cut short there cannot pass for a
  // complete record.
  test::write_file(dir / "open.csv", "a,\"open\n");
  fd = ::open((dir / "open.csv").c_str(), O_RDONLY);
  CsvReader open(fd);
  auto bad = read_csv_record(open);
  ::close(fd);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "unterminated quoted CSV field");
}

// Columns are found by name, so their order is free. In the first case +12 reads as 12, the blank
// last line adds no row, and the absent mtime and duplicate_of columns read as 0 and empty. A
// blank before a digit, a lone sign and an exponent are refused.
TEST(ManifestRead, RowsByColumnName) {
  test::TempDir dir;
  std::string file = (dir / "m.csv").string();
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {"outcome,library_path,blake3,zip_entry,rel_path,source_label,size\nkept,l.jpg,b,,r.jpg,s,+12\n\n", ""},
      {"source_label,rel_path,zip_entry,blake3,outcome\n", file + " has no 'library_path' column"},
      {"", file + " is empty"},
      {"source_label,rel_path,zip_entry,blake3,outcome,library_path,size\ns,r,,b,kept,l, 1\n", file + " line 2: bad number ' 1'"},
      {"source_label,rel_path,zip_entry,blake3,outcome,library_path,size\ns,r,,b,kept,l,-\n", file + " line 2: bad number '-'"},
      {"source_label,rel_path,zip_entry,blake3,outcome,library_path,mtime\ns,r,,b,kept,l,1e3\n", file + " line 2: bad number '1e3'"},
  };
  for (const Case& c : cases) {
    // Renaming replaces the file of the previous case in one step.
    test::write_file(dir / "m.csv.new", c.text);
    fs::rename(dir / "m.csv.new", dir / "m.csv");
    auto rows = read_manifest_rows(dir / "m.csv");
    if (!c.error.empty()) {
      ASSERT_FALSE(rows) << c.text;
      EXPECT_EQ(rows.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_EQ(rows->size(), 1u);
    const ManifestRow& r = rows->front();
    EXPECT_EQ(r.source_label, "s");
    EXPECT_EQ(r.rel_path, "r.jpg");
    EXPECT_EQ(r.library_path, "l.jpg");
    EXPECT_EQ(r.size, 12);
    EXPECT_EQ(r.mtime, 0);
    EXPECT_EQ(r.duplicate_of, "");
  }
}

}  // namespace
}  // namespace lu::manifest
