// The verify run over a built library: a clean library, each kind of damage, the forms
// of manifest a person's tools may leave, names that are not UTF-8, and a library whose
// paths try to lead the read outside it.
#include "core/proof/verify.hpp"

#include <gtest/gtest.h>

#include "support/library_rows.hpp"

namespace lu::verify {
namespace {
namespace fs = std::filesystem;

// Each test builds a small library with its manifests, damages or rewrites part of it on disk, and
// compares what verify_library reports. The constructor records the files first and writes the
// library last, so changes made by a test come after the manifests are complete. The counts in the
// tests follow from the rows put here: five files, or four without the name that is not UTF-8.
struct Built : test::LibraryRows {
  // With a file whose name is bytes that are not UTF-8: the digest manifests list it
  // escaped and it verifies. (The CSV shows such a value in the same escaped form for
  // people; the build's library paths are safe names, so its library_path is UTF-8.)
  explicit Built(bool bytes_name = true) {
    put(1, "2024/a.jpg", "alpha");
    put(2, "2024/b.jpg", "bravo");
    put(3, "2024/c.jpg", "charlie");
    put(4, "2024/d.jpg", "delta");
    if (bytes_name) put(5, "2024/n\xff.jpg", "not utf-8");
    write().value();
  }
};

TEST(Verify, ACleanLibraryVerifies) {
  Built b;
  auto out = verify_library(b.library).value();
  EXPECT_EQ(out.manifest, "manifest-blake3.txt + manifest-sha256.txt");
  // The stored name holds the byte 0xFF and the manifest spells it %FF, so all five files can be
  // ok only if the path is decoded before the file is opened.
  EXPECT_NE(test::read_file(b.library / "manifest-blake3.txt").find("  2024/n%FF.jpg\n"), std::string::npos);
  EXPECT_EQ(out.listed, 5u);
  EXPECT_EQ(out.ok, 5u);
  // The lengths of the five contents in the order they were put, 31 bytes in all.
  EXPECT_EQ(out.bytes, 5u + 5 + 7 + 5 + 9);
  EXPECT_TRUE(out.missing.empty() && out.mismatched.empty() && out.unreadable.empty());
}

// One file is deleted, one keeps its length but changes its content, and one becomes a directory.
// They must land in three different lists, because each calls for a different remedy; the two
// files left alone stay ok.
TEST(Verify, DeletedEditedAndReplacedFilesAreNamed) {
  Built b;
  fs::remove(b.library / "2024/a.jpg");
  fs::remove(b.library / "2024/b.jpg");
  // BRAVO has the same five bytes of length as bravo, so only the digests can tell them apart.
  test::write_file(b.library / "2024/b.jpg", "BRAVO");
  fs::remove(b.library / "2024/c.jpg");
  fs::create_directory(b.library / "2024/c.jpg");
  auto out = verify_library(b.library).value();
  EXPECT_EQ(out.missing, std::vector<std::string>{"2024/a.jpg"});
  ASSERT_EQ(out.mismatched.size(), 1u);
  EXPECT_EQ(out.mismatched[0].first, "2024/b.jpg");
  // The expected text is built from the digests of the file as it is now: the found value stands
  // before the != and the listed one after it. Both digests appear, since both manifests list the
  // file.
  auto now = hashio::hash_file_uncached(b.library / "2024/b.jpg", true).value();
  EXPECT_TRUE(out.mismatched[0].second.starts_with("BLAKE3 " + now.blake3 + " != "));
  EXPECT_NE(out.mismatched[0].second.find(", SHA-256 " + *now.sha256 + " != "), std::string::npos);
  EXPECT_EQ(out.unreadable, (std::vector<std::pair<std::string, std::string>>{{"2024/c.jpg", "not a regular file"}}));
  EXPECT_EQ(out.ok, 2u);
  // Each listed file is counted in exactly one group: 2 + 1 + 1 + 1 = 5.
  EXPECT_EQ(out.listed, out.ok + out.missing.size() + out.mismatched.size() + out.unreadable.size());
}

TEST(Verify, UpperCaseDigestsWithCrlfVerifyClean) {
  Built b;
  for (const char* name : {"manifest-blake3.txt", "manifest-sha256.txt"}) {
    std::string text = test::read_file(b.library / name), out;
    // Relies on the text ending in a newline. Without one, find gives npos, end + 1 wraps to 0 and
    // the loop starts again from the top.
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      // Only the 64 digest characters are raised; changing the path as well would name another
      // file.
      for (std::size_t i = 0; i < 64; ++i) line[i] = static_cast<char>(std::toupper(line[i]));
      out += line + "\r\n";
      start = end + 1;
    }
    fs::remove(b.library / name);
    test::write_file(b.library / name, out);
  }
  // Makes sure the rewritten form is really on disk, as the checks below would also pass on an
  // untouched manifest.
  ASSERT_NE(test::read_file(b.library / "manifest-sha256.txt").find("\r\n"), std::string::npos);
  auto out = verify_library(b.library).value();
  EXPECT_EQ(out.ok, 5u);
  EXPECT_EQ(out.listed, 5u);
}

TEST(Verify, OnlyTheCsvLeftChecksBlake3) {
  Built b(false);
  fs::remove(b.library / "manifest-blake3.txt");
  fs::remove(b.library / "manifest-sha256.txt");
  auto out = verify_library(b.library).value();
  EXPECT_EQ(out.manifest, "manifest.csv");
  EXPECT_EQ(out.listed, 4u);
  EXPECT_EQ(out.ok, 4u);
  // With no manifest left the answer is an error, not an empty run that looks like a verified
  // library.
  fs::remove(b.library / "manifest.csv");
  EXPECT_EQ(verify_library(b.library).error().kind, ErrorKind::not_found);
}

TEST(Verify, NothingOutsideTheLibraryIsRead) {
  test::TempDir outside;
  // The outside file has the same content as the library's own 2024/a.jpg. A run that followed the
  // link would find the right digest and count it ok, so an ok of 0 shows that the link was not
  // followed.
  test::write_file(outside / "a.jpg", "alpha");
  struct Case {
    std::string what;
    std::string line_path;
    // Runs on a newly built library for each case, before the manifests are replaced.
    std::function<void(Built&)> arrange;
    std::string reason;
  } cases[] = {
      {"a linked folder inside the library", "2024/a.jpg",
       [&](Built& b) {
         fs::remove_all(b.library / "2024");
         fs::create_directory_symlink(outside.path(), b.library / "2024");
       },
       "not a regular file (symbolic link inside the library)"},
      {"a link in place of the file", "2024/a.jpg",
       [&](Built& b) {
         fs::remove(b.library / "2024/a.jpg");
         fs::create_symlink(outside / "a.jpg", b.library / "2024/a.jpg");
       },
       "not a regular file (symbolic link inside the library)"},
      {"a path with a '..' part", "../x/a.jpg", [](Built&) {}, "unsafe path in manifest"},
  };
  for (const Case& c : cases) {
    Built b;
    c.arrange(b);
    // Both digest manifests go and a single BLAKE3 line takes their place, so the path under test
    // is the only one listed and the whole unreadable list can be compared.
    fs::remove(b.library / "manifest-sha256.txt");
    fs::remove(b.library / "manifest-blake3.txt");
    auto digest = hashio::hash_file_uncached(outside / "a.jpg", false).value().blake3;
    test::write_file(b.library / "manifest-blake3.txt", digest + "  " + c.line_path + "\n");
    auto out = verify_library(b.library).value();
    EXPECT_EQ(out.ok, 0u) << c.what;
    EXPECT_EQ(out.unreadable, (std::vector<std::pair<std::string, std::string>>{{c.line_path, c.reason}})) << c.what;
  }
}

}  // namespace
}  // namespace lu::verify
