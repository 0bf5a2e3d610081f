// The library's proof files as written: their exact bytes and escaping, the CSV's
// columns and quoting, checks by the standard tools on a built library, and every
// refusal leaving the library as it was.
#include "core/build/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/source/sources.hpp"
#include "support/library_rows.hpp"

namespace lu::manifest {
namespace {
namespace fs = std::filesystem;
using test::read_file;

// Runs a shell command in `dir`; answers its exit status and output.
std::pair<int, std::string> run_in(const fs::path& dir, const std::string& cmd) {
  // The folder stands in single quotes, so spaces are fine but its path must not hold a single
  // quote. In a pipeline the 2>&1 applies to the last command, here the checking tool, whose
  // complaints then show up in the failure message.
  std::string full = "cd '" + dir.string() + "' && " + cmd + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the shell and answers a wait status, not the bare exit code, so compare it
  // with 0 only. For a pipeline it reflects the last command.
  int status = ::pclose(p);
  return {status, out};
}

TEST(Manifest, FormatsAreExact) {
  test::LibraryRows l;
  l.put(1, "2024/100%.jpg", "one");
  l.put(2, "2024/B.jpg", "two");
  l.put(3, "2024/a\nb.jpg", "three");
  // This name already looks like an escaped newline. Its percent sign must itself be escaped, to
  // a%250A.jpg, or it could not be told from a real newline written as %0A.
  l.put(4, "2024/a%0A.jpg", "four");
  ASSERT_TRUE(l.write());

  EXPECT_EQ(read_file(l.library / "bagit.txt"), "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n");
  // The two lines are 19 + 35 bytes, which leaves no room for a byte order mark or carriage
  // returns.
  EXPECT_EQ(read_file(l.library / "bagit.txt").size(), 54u);
  std::string b3 = read_file(l.library / "manifest-blake3.txt");
  std::string sha = read_file(l.library / "manifest-sha256.txt");
  // Hashes the library copy afresh, so the manifest is not compared with itself. The flag true
  // asks for SHA-256 as well, which the expected text below dereferences.
  auto digest = [&](const char* dest) { return hashio::hash_file_uncached(l.library / dest, true).value(); };
  // Byte order of the recorded paths: "1" < "B" < "a\n" < "a%".
  EXPECT_EQ(b3, digest("2024/100%.jpg").blake3 + "  2024/100%25.jpg\n" + digest("2024/B.jpg").blake3 +
                    "  2024/B.jpg\n" + digest("2024/a\nb.jpg").blake3 + "  2024/a%0Ab.jpg\n" +
                    digest("2024/a%0A.jpg").blake3 + "  2024/a%250A.jpg\n");
  // Digest, two spaces, path: the line form that sha256sum --check reads.
  EXPECT_EQ(sha, *digest("2024/100%.jpg").sha256 + "  2024/100%25.jpg\n" + *digest("2024/B.jpg").sha256 +
                     "  2024/B.jpg\n" + *digest("2024/a\nb.jpg").sha256 + "  2024/a%0Ab.jpg\n" +
                     *digest("2024/a%0A.jpg").sha256 + "  2024/a%250A.jpg\n");
}

TEST(Manifest, TheStandardToolsCheckABuiltLibrary) {
  test::LibraryRows l;
  l.put(1, "2024/2024-01/IMG 1.jpg", std::string(300000, 'x'));
  l.put(2, "2024/2024-02/été.jpg", "two");
  l.put(3, "_Recovery/s/old.jpg", "three", false);  // not read back: read here once
  l.put(4, "2024/odd%name.jpg", "four");
  ASSERT_TRUE(l.write());
  // The tools do not undo percent escapes: for odd%name.jpg they would look for a file called
  // odd%25name.jpg. Lines with a percent sign are therefore left out of the check.
  auto [b3_status, b3_out] = run_in(l.library, "grep -v '%' manifest-blake3.txt | b3sum --check");
  EXPECT_EQ(b3_status, 0) << b3_out;
  auto [sha_status, sha_out] = run_in(l.library, "grep -v '%' manifest-sha256.txt | sha256sum --check");
  EXPECT_EQ(sha_status, 0) << sha_out;
  // Finding the name as it stands shows that valid UTF-8 beyond ASCII is written unescaped.
  EXPECT_NE(sha_out.find("été.jpg: OK"), std::string::npos) << sha_out;
  // Each SHA-256 line agrees with sha256sum of the file itself.
  auto [s, one] = run_in(l.library, "sha256sum '2024/2024-01/IMG 1.jpg'");
  // The tool prints 64 hex digits first, so the prefix is the digest alone.
  EXPECT_NE(read_file(l.library / "manifest-sha256.txt").find(one.substr(0, 64) + "  2024/2024-01/IMG 1.jpg\n"),
            std::string::npos);
}

TEST(Manifest, TheCsvListsEveryLedgerRow) {
  test::LibraryRows l;
  l.put(1, "2024/a.jpg", "one");
  // The comma and the quotes force CSV quoting, and the negative time must come through as -5.
  l.exec("UPDATE files SET rel_path='x,\"y\".jpg', mtime=-5 WHERE id=1");
  l.file(2, 3, "duplicate_of", std::nullopt, std::nullopt, 1);
  // A file without a stored hash must give an empty column, not a missing one.
  l.exec("UPDATE files SET rel_path='dup.jpg', blake3=NULL WHERE id=2");
  l.file(3, 3, "skipped_non_media");
  // The byte FF is not valid UTF-8, so the CSV has to show it as %FF.
  l.exec("UPDATE files SET rel_path='n\xff.txt' WHERE id=3");
  // library_blake3 is copied from the library_files row, so the enrichment agrees with the
  // recorded copy. Method and fields become one column, exif:date,gps, and the NULL sidecar leaves
  // the last column empty.
  l.exec(
      "INSERT INTO metadata_enriched(file_id, job_id, method, fields, identity, source_blake3, library_blake3,"
      " head_path, sidecar_path, at) SELECT 1, 1, 'exif', '[\"date\",\"gps\"]', 'i', 's', blake3, '_Recovery/h.jpg',"
      " NULL, 0 FROM library_files WHERE file_id=1");
  auto written = l.write();
  ASSERT_TRUE(written) << written.error().text;
  std::string csv = read_file(l.library / "manifest.csv");
  std::string label = sources::source_labels(l.conn, l.job).value().at(l.source);
  std::string root = (l.dir / "photos").string();
  std::string l1 = hashio::hash_file_uncached(l.library / "2024/a.jpg", false).value().blake3;
  // Records follow the relative path, not the id: dup.jpg (2), n%FF.txt (3), then x,"y".jpg (1).
  // The duplicate has no copy of its own and takes the library path, hash and enrichment from file
  // 1. Quotes inside a quoted field are doubled. The skipped file ends in seven empty columns, so
  // each record has the same number of fields.
  EXPECT_EQ(csv, std::string(kCsvHeader) + "\n" +
                     label + "," + root + ",dup.jpg,,3,0,,duplicate_of,,2024/a.jpg,\"" + label +
                     "/x,_y_.jpg\"," + l1 + ",_Recovery/h.jpg,\"exif:date,gps\",\n" +
                     label + "," + root + ",n%FF.txt,,3,0," + test::BuildDb::key(3) + ",skipped_non_media,,,,,,,\n" +
                     label + "," + root + ",\"x,\"\"y\"\".jpg\",,3,-5," + l1 +
                     ",kept,,2024/a.jpg,," + l1 + ",_Recovery/h.jpg,\"exif:date,gps\",\n");
}

TEST(Manifest, RefusalsWriteNothing) {
  // Each case starts from a library with two sound copies, and arrange spoils one thing. The
  // expected message is built by a function because it holds temp paths and hashes known only at
  // run time.
  struct Case {
    std::string what;
    std::function<void(test::LibraryRows&)> arrange;
    std::function<std::string(test::LibraryRows&)> message;
  } cases[] = {
      {"a leftover partial of the CSV",
       [](test::LibraryRows& l) { test::write_file(l.library / "manifest.csv.partial", "half"); },
       [](test::LibraryRows& l) {
         // The leftover is the partial, but the message names the final file it belongs to.
         return (l.library / "manifest.csv").string() +
                " already exists; a manifest is never replaced (move the old one aside first)";
       }},
      {"a file without a ledger row", [](test::LibraryRows& l) { l.file(9, 1, std::nullopt); },
       [](test::LibraryRows&) {
         // The two copies have ledger rows and file 9 has none: 3 files, 2 with an outcome, 1
         // missing.
         return std::string(
             "ledger not complete, manifest not written: LedgerReport { files: 3, with_outcome: 2, missing: 1, "
             "duplicated: 0, orphaned: 0, dangling_targets: 0, by_outcome: {\"kept\": 2}, metadata_enriched: 0, "
             "enriched_inconsistent: 0, copies_without_hash: 0 }");
       }},
      {"a copy edited after its read-back (not in the map)",
       [](test::LibraryRows& l) {
         // With its read-back record in place the copy would be taken as proven without being
         // opened, and the changed bytes would go unnoticed.
         l.exec("DELETE FROM library_verified WHERE file_id=2");
         test::write_file(l.library / "b.jpg.tmp", "changed");
         fs::remove(l.library / "b.jpg");
         fs::rename(l.library / "b.jpg.tmp", l.library / "b.jpg");
       },
       [](test::LibraryRows& l) {
         // By now b.jpg holds the changed bytes, so the recorded hash is worked out from orig-b,
         // which keeps the original ones.
         return "1 library copies failed the read-back: b.jpg: BLAKE3 " +
                hashio::hash_file_uncached(l.library / "b.jpg", false).value().blake3 + " != recorded " +
                hashio::hash_file_uncached(l.dir / "orig-b", false).value().blake3;
       }},
      {"a recorded path that leaves the library",
       [](test::LibraryRows& l) { l.exec("UPDATE library_files SET dest_path='../b.jpg' WHERE file_id=2"); },
       [](test::LibraryRows&) { return std::string("unsafe library path ../b.jpg"); }},
  };
  for (const Case& c : cases) {
    test::LibraryRows l;
    l.put(1, "a.jpg", "one");
    l.put(2, "b.jpg", "two");
    test::write_file(l.dir / "orig-b", "two");
    c.arrange(l);
    // Listed after arrange, so a planted partial belongs to the state that must survive. Only
    // names are compared, not contents.
    std::vector<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(l.library)) before.push_back(e.path());
    auto s = l.write();
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().text, c.message(l)) << c.what;
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(l.library)) after.push_back(e.path());
    EXPECT_EQ(after, before) << c.what << ": nothing written";
  }
}

TEST(Manifest, AReadBackDigestIsTakenWithoutOpeningTheFile) {
  test::LibraryRows l;
  l.put(1, "a.jpg", "one");
  fs::remove(l.library / "a.jpg");  // gone, yet proven by the read-back
  ASSERT_TRUE(l.write());
  EXPECT_NE(read_file(l.library / "manifest-blake3.txt").find("  a.jpg\n"), std::string::npos);
  // The first write left its files in place, and an existing manifest is refused, not replaced.
  ASSERT_FALSE(l.write()) << "never written twice";
}

TEST(Manifest, AnEmptyLibraryGivesEmptyDigestManifests) {
  test::LibraryRows l;
  // A skipped file has a ledger row but no library copy, so it appears in the CSV while both
  // digest manifests are created empty.
  l.file(1, 3, "skipped_non_media");
  ASSERT_TRUE(l.write());
  EXPECT_EQ(read_file(l.library / "manifest-blake3.txt"), "");
  EXPECT_EQ(read_file(l.library / "manifest-sha256.txt"), "");
  std::string csv = read_file(l.library / "manifest.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << "the header and one record";
}

}  // namespace
}  // namespace lu::manifest
