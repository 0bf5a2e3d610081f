/*
 * Exercises the source walk and the path helpers around it, mostly on real folders in a TempDir.
 * walk_source gives one WalkEntry at a time to a visitor, whose true ends the walk; the walk()
 * helper collects the entries, and line_of turns each into text so that a whole report can be
 * compared at once. The expected order is fixed whatever the number of workers: a folder's own
 * files come first in byte order, then its subfolders in turn. Further tests cover guessing a
 * source's kind from the disk or from path words, turning paths into rel_path and back, and
 * labelling sources.
 */
#include "core/source/sources.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/jobdb.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace lu::sources {
namespace {

namespace fs = std::filesystem;
using lu::test::run_unprivileged;
using lu::test::TempDir;
using lu::test::write_file;
using K = FileClass::Kind;

// The switch has no default, so a compiler that checks enums can point out a kind without a case;
// such a value falls through to "?".
std::string kind_word(K k) {
  switch (k) {
    case K::skip: return "skip";
    case K::placeholder: return "placeholder";
    case K::package: return "package";
    case K::media: return "media";
    case K::sidecar: return "sidecar";
    case K::takeout_zip: return "takeout_zip";
    case K::error: return "error";
  }
  return "?";
}

// Only media carries a second word, and a reason is added in quotes when there is one, as in skip
// "not media (.txt)". The expected strings in these tests depend on this exact form.
std::string describe(const FileClass& c) {
  std::string s = kind_word(c.kind);
  if (c.kind == K::media) s += c.media == MediaKind::photo ? " photo" : " video";
  if (!c.reason.empty()) s += " \"" + c.reason + "\"";
  return s;
}

// One line per report: rel_path | class | ext | identity?  (sizes checked separately)
std::string line_of(const WalkEntry& e) {
  // An empty ext still leaves the bar and the space after it, so the line of a package ends in "|
  // ", and a missing identity drops the last column altogether.
  return e.rel_path + " | " + describe(e.cls) + " | " + e.ext + (e.identity ? " | id" : "");
}

// Status and entries are kept apart because a walk can succeed and still hold error entries: a
// folder below the root that cannot be listed is an entry, not a failed status.
struct Walked {
  Status status;
  std::vector<WalkEntry> entries;
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(line_of(e));
    return out;
  }
};

Walked walk(const fs::path& root, unsigned workers, const PlaceholderTest& test = {},
            const UnopenedFolders& unopened = {}) {
  Walked w;
  // Answering false lets the walk run to its end. The vector has no lock, so this relies on the
  // visitor being called by one thread at a time, even when there are workers.
  w.status = walk_source(root, test, workers, [&](WalkEntry&& e) {
    w.entries.push_back(std::move(e));
    return false;
  }, unopened);
  return w;
}

// ---- classification ----

TEST(Sources, ClassifyName) {
  struct Case { std::string name; bool inside; std::string want; };
  // The junk names are decided before the extension: ._IMG_0001.JPG would otherwise be a photo.
  // The inside flag matters for photo.json, which is a skip without it and a sidecar with it. A
  // Takeout zip needs the hyphen, so takeout-.zip is one and takeout.zip is not.
  const Case cases[] = {
      {"IMG_0001.JPG", false, "media photo"},
      {"scan.TiFf", false, "media photo"},
      {"raw.CR3", false, "media photo"},
      {"clip.MOV", false, "media video"},
      {"a.M2TS", false, "media video"},
      {"IMG_0001.AAE", false, "sidecar"},
      {"IMG_0001.XMP", false, "sidecar"},
      {"._IMG_0001.JPG", false, "skip \"junk (os/lightroom)\""},
      {"._", false, "skip \"junk (os/lightroom)\""},
      {".DS_Store", false, "skip \"junk (os/lightroom)\""},
      {"Thumbs.db", false, "skip \"junk (os/lightroom)\""},
      {"desktop.ini", false, "skip \"junk (os/lightroom)\""},
      {"preview.lrprev", false, "skip \"junk (os/lightroom)\""},
      {".localized", false, "skip \"junk (os/lightroom)\""},
      {"Icon\r", false, "skip \"junk (os/lightroom)\""},
      {"Icon", false, "skip \"not media (.no ext)\""},
      {"x", false, "skip \"not media (.no ext)\""},
      {"photo.json", false, "skip \"not media (.json)\""},
      {"photo.json", true, "sidecar"},
      {"takeout-20240101T000000Z-001.zip", false, "takeout_zip"},
      {"TAKEOUT-1.ZIP", true, "takeout_zip"},
      {"takeout-.zip", false, "takeout_zip"},
      {"takeout.zip", false, "skip \"not media (.zip)\""},
      {"photos.zip", false, "skip \"not media (.zip)\""},
      {".jpg", false, "skip \"not media (.no ext)\""},
      {"README", false, "skip \"not media (.no ext)\""},
      {"name.", false, "skip \"not media (.no ext)\""},
      {"archive.tar.gz", false, "skip \"not media (.gz)\""},
      // Full Unicode lower case: "É" lower-cases to "é".
      {"a.\xC3\x89X", false, "skip \"not media (.\xC3\xA9x)\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(classify_name(c.name, c.inside)), c.want) << c.name << " inside=" << c.inside;
}

// The extension is what follows the last dot, lower-cased, unless that dot is the first character
// or nothing comes after it. In "..icloud" the last dot is the second character, so that name does
// have an extension.
TEST(Sources, ExtensionRule) {
  EXPECT_EQ(extension("IMG.JPG"), "jpg");
  EXPECT_EQ(extension("a.tar.GZ"), "gz");
  EXPECT_EQ(extension(".hidden"), "");
  EXPECT_EQ(extension("name."), "");
  EXPECT_EQ(extension("noext"), "");
  EXPECT_EQ(extension("..icloud"), "icloud");
}

// ---- walking ----

// A source tree that holds one of everything the walker tells apart.
struct Fixture {
  // dir has to be declared before root, because members are initialised in the order of their
  // declaration and root is built from dir.
  TempDir dir;
  fs::path root = dir / "src";
  Fixture() {
    // Several names are there to catch a wrong rule: B.jpg sorts before a.jpg by bytes but not
    // when case is ignored, and the folder photoslibrary has the word without the dot, so it is
    // walked like any other.
    write_file(root / "B.jpg", "bb");
    write_file(root / "a.jpg", "aaa");
    write_file(root / "a" / "inner.mov", "m");
    write_file(root / "z.jpg", "z");
    write_file(root / "._a.jpg", "");
    write_file(root / "notes.txt", "n");
    write_file(root / "m" / "x.heic", "x");
    write_file(root / "b" / "y.png", "y");
    write_file(root / ".Trashes" / "gone.jpg", "g");
    write_file(root / "__MACOSX" / "._y.png", "g");
    write_file(root / "Previews.lrdata" / "p.jpg", "g");
    write_file(root / "System Volume Information" / "s.jpg", "g");
    write_file(root / "My.photoslibrary" / "originals" / "o.jpg", "g");
    write_file(root / "photoslibrary" / "walked.jpg", "w");
    write_file(root / ".IMG_0001.HEIC.icloud", "plist");
    write_file(root / "..icloud", "");
    write_file(root / ".x.jpg.ICLOUD", "");
    write_file(root / "Takeout" / "Google Photos" / "Album" / "x.json", "{}");
    write_file(root / "Takeout" / "Google Photos" / "Album" / "x.jpg", "j");
    fs::create_symlink(root / "a.jpg", root / "link-to-file.jpg");
    fs::create_symlink(root / "b", root / "link-to-folder");
    // The target is not created, so a walk that followed this link would find nothing behind it.
    fs::create_symlink(root / "missing", root / "dangling");
    // The pipe has a photo's extension, so a walk that went by the name alone would call it media,
    // and one that opened it for reading would block for want of a writer.
    mkfifo((root / "pipe.jpg").c_str(), 0600);
    write_file(root / "bad\xFFname.jpg", "r");
  }
};

const std::vector<std::string> kFixtureReport = {
    "..icloud | skip \"not media (.icloud)\" | icloud | id",
    ".IMG_0001.HEIC.icloud | placeholder | heic | id",
    ".Trashes | skip \"system or preview folder (not opened)\" | ",
    "._a.jpg | skip \"junk (os/lightroom)\" | jpg | id",
    ".x.jpg.ICLOUD | skip \"not media (.icloud)\" | icloud | id",
    "B.jpg | media photo | jpg | id",
    "My.photoslibrary | package | ",
    "Previews.lrdata | skip \"system or preview folder (not opened)\" | ",
    "System Volume Information | skip \"system or preview folder (not opened)\" | ",
    "__MACOSX | skip \"system or preview folder (not opened)\" | ",
    "a.jpg | media photo | jpg | id",
    "bad\xFFname.jpg | media photo | jpg | id",  // the name's own bytes
    "dangling | skip \"symlink (not followed)\" | ",
    "link-to-file.jpg | skip \"symlink (not followed)\" | jpg",
    "link-to-folder | skip \"symlink (not followed)\" | ",
    "notes.txt | skip \"not media (.txt)\" | txt | id",
    "pipe.jpg | skip \"not a regular file (not opened)\" | jpg",
    "z.jpg | media photo | jpg | id",
    "Takeout/Google Photos/Album/x.jpg | media photo | jpg | id",
    "Takeout/Google Photos/Album/x.json | sidecar | json | id",
    "a/inner.mov | media video | mov | id",
    "b/y.png | media photo | png | id",
    "m/x.heic | media photo | heic | id",
    "photoslibrary/walked.jpg | media photo | jpg | id",
};

TEST(Sources, WalkReportsEveryEntryInByteOrderDepthFirst) {
  Fixture fx;
  Walked w = walk(fx.root, 0);
  ASSERT_TRUE(w.status.has_value());
  EXPECT_EQ(w.lines(), kFixtureReport);
}

TEST(Sources, WalkReportIsTheSameWithAnyNumberOfWorkers) {
  Fixture fx;
  // Each run is compared with the fixed list and not with the run before it, so an order that is
  // wrong in the same way for all three counts still fails.
  for (unsigned workers : {0u, 1u, 8u}) {
    Walked w = walk(fx.root, workers);
    ASSERT_TRUE(w.status.has_value());
    EXPECT_EQ(w.lines(), kFixtureReport) << workers << " workers";
  }
}

TEST(Sources, WalkEntryFields) {
  Fixture fx;
  Walked w = walk(fx.root, 0);
  struct stat st;
  // The expected time, device and inode come from the file system itself. a.jpg is a regular file,
  // so it makes no difference that stat follows links.
  ASSERT_EQ(::stat((fx.root / "a.jpg").c_str(), &st), 0);
  for (const auto& e : w.entries) {
    if (e.rel_path == "a.jpg") {
      EXPECT_EQ(e.path, fx.root / "a.jpg");
      EXPECT_EQ(e.size, 3u);
      EXPECT_EQ(e.mtime, st.st_mtim.tv_sec);
      EXPECT_EQ(e.identity, (std::pair<std::uint64_t, std::uint64_t>{st.st_dev, st.st_ino}));
    }
    if (e.rel_path.starts_with("bad")) EXPECT_EQ(e.path, fx.root / "bad\xFFname.jpg");  // raw bytes kept
    // A link reports 0, neither the size of its target (3 bytes for a.jpg) nor the length of the
    // path stored in it.
    if (e.cls.kind == K::skip && e.rel_path.starts_with("link") ) EXPECT_EQ(e.size, 0u);
    if (e.cls.kind == K::package) EXPECT_EQ(e.size, 0u);
  }
}

// Names from old disks (Latin-1, Shift-JIS) are not UTF-8. Two of them that differ only
// in such bytes must stay two entries, each found again from its stored rel_path; shown
// as text they may look alike.
TEST(Sources, NamesThatAreNotUtf8KeepTheirBytesAndStayApart) {
  TempDir dir;
  const fs::path root = dir / "Fotos\xE9";
  // The three sizes 1, 2 and 3 tell the files apart, so file_size on the joined path shows that a
  // stored rel_path leads back to the right file and not to its near twin.
  write_file(root / "a\xFF.jpg", "1");
  write_file(root / "a\xFE.jpg", "22");
  write_file(root / "d\xE9t\xE9" / "a\xFF.jpg", "333");
  for (unsigned workers : {0u, 8u}) {
    Walked w = walk(root, workers);
    ASSERT_TRUE(w.status.has_value());
    std::vector<std::string> rels;
    for (const auto& e : w.entries) {
      rels.push_back(e.rel_path);
      // lossy_utf8 is used for the failure message alone; the comparison works on the raw bytes.
      EXPECT_EQ(join_rel_path(root, e.rel_path), e.path) << lossy_utf8(e.rel_path);
      EXPECT_EQ(fs::file_size(join_rel_path(root, e.rel_path)), e.size);
      EXPECT_EQ(e.ext, "jpg");
      EXPECT_EQ(e.cls.kind, K::media);
    }
    EXPECT_EQ(rels, (std::vector<std::string>{"a\xFE.jpg", "a\xFF.jpg", "d\xE9t\xE9/a\xFF.jpg"})) << workers;
  }
  // A root that is such a file keeps its name's bytes as well.
  Walked one = walk(root / "a\xFF.jpg", 0);
  ASSERT_EQ(one.entries.size(), 1u);
  EXPECT_EQ(one.entries[0].rel_path, "a\xFF.jpg");
}

TEST(Sources, SubfoldersAfterFilesInNameOrder) {
  TempDir dir;
  write_file(dir / "z.jpg", "");
  write_file(dir / "\xC3\xA9.jpg", "");  // bytes above 0x7F sort after every ASCII name
  write_file(dir / "a.jpg", "");
  write_file(dir / "m" / "2.jpg", "");
  write_file(dir / "m" / "1" / "deep.jpg", "");
  write_file(dir / "b" / "x.jpg", "");
  Walked w = walk(dir.path(), 0);
  std::vector<std::string> rels;
  for (const auto& e : w.entries) rels.push_back(e.rel_path);
  // In m, 2.jpg comes before 1/deep.jpg although "1" sorts before "2": a folder's files are
  // finished before its subfolders are entered. For the same reason z.jpg comes before b/x.jpg.
  EXPECT_EQ(rels, (std::vector<std::string>{"a.jpg", "z.jpg", "\xC3\xA9.jpg", "b/x.jpg", "m/2.jpg", "m/1/deep.jpg"}));
}

TEST(Sources, RootThatIsAFileIsReportedOnce) {
  TempDir dir;
  write_file(dir / "Photos.ZIP", "PK");
  write_file(dir / "IMG_1.JPG", "j");
  struct Case { std::string name; std::string want; };
  // A root that is a file takes its own name as rel_path. Computed as a path relative to the root
  // it would be empty, as the "/src", "/src" row of the RelativePath test shows.
  for (const Case& c : {Case{"Photos.ZIP", "Photos.ZIP | takeout_zip | zip | id"},
                        Case{"IMG_1.JPG", "IMG_1.JPG | media photo | jpg | id"}}) {
    std::vector<std::string> lines;
    auto status = walk_source(dir / c.name, {}, 8, [&](WalkEntry&& e) {
      lines.push_back(line_of(e));
      EXPECT_EQ(e.path, dir / c.name);
      return true;  // the answer changes nothing for a single file
    });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(lines, std::vector<std::string>{c.want});
  }
}

TEST(Sources, RootErrors) {
  TempDir dir;
  write_file(dir / "file.jpg", "j");
  fs::create_symlink(dir / "file.jpg", dir / "link-to-file");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  // With nothing at the root's path the walk itself fails: the status carries the error and the
  // visitor is not called.
  Walked missing = walk(dir / "nowhere", 8);
  ASSERT_FALSE(missing.status.has_value());
  EXPECT_EQ(missing.status.error().kind, ErrorKind::not_found);
  EXPECT_TRUE(missing.entries.empty());

  // A link exists even when its target does not, so here the walk succeeds and reports one error
  // entry. The link to a regular file gets the same answer as the dangling one, since the walk
  // tries to list it as a folder. rel_path is empty because it is the root itself that could not
  // be listed.
  for (const char* name : {"link-to-file", "dangling"}) {
    Walked w = walk(dir / name, 8);
    ASSERT_TRUE(w.status.has_value()) << name;
    ASSERT_EQ(w.entries.size(), 1u) << name;
    EXPECT_EQ(w.entries[0].rel_path, "");
    EXPECT_EQ(w.entries[0].cls.kind, K::error);
    EXPECT_TRUE(w.entries[0].reason().starts_with("cannot list folder: ")) << w.entries[0].reason();
  }
}

TEST(Sources, RootThatIsALinkToAFolderIsWalkedThroughTheLink) {
  TempDir dir;
  write_file(dir / "real" / "a.jpg", "j");
  write_file(dir / "real" / "sub" / "b.jpg", "j");
  fs::create_symlink(dir / "real", dir / "via");
  Walked w = walk(dir / "via", 0);
  ASSERT_TRUE(w.status.has_value());
  EXPECT_EQ(w.lines(), (std::vector<std::string>{"a.jpg | media photo | jpg | id",
                                                 "sub/b.jpg | media photo | jpg | id"}));
  // The path keeps the name via and is not resolved to real, so the root as the caller gave it and
  // the rel_path still join to this path.
  EXPECT_EQ(w.entries[1].path, dir / "via" / "sub" / "b.jpg");
}

TEST(Sources, FifoRootDoesNotHang) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Opening a pipe for reading blocks until there is a writer, so coming back at all is half of
  // this check. The other half is that the pipe ends as one error entry.
  Walked w = walk(dir / "pipe", 8);
  ASSERT_TRUE(w.status.has_value());
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].cls.kind, K::error);
}

TEST(Sources, UnreadableFolderIsReportedAndTheWalkGoesOn) {
  TempDir dir;
  write_file(dir / "a" / "x.jpg", "");
  write_file(dir / "b" / "y.jpg", "");
  fs::permissions(dir.path(), fs::perms::all);  // the unprivileged child must enter it
  fs::permissions(dir / "b", fs::perms::all);
  fs::permissions(dir / "a", fs::perms::none);
  for (unsigned workers : {0u, 8u}) {
    // The walk runs without privileges because root may read a folder whatever its permission bits
    // say. Only the number comes back to the EXPECT below, so each code from 1 to 5 tells which
    // check failed first, and 0 means that they all held.
    int code = run_unprivileged([&] {
      Walked w = walk(dir.path(), workers);
      if (!w.status || w.entries.size() != 2) return 1;
      if (w.entries[0].rel_path != "a" || w.entries[0].path != dir / "a") return 2;
      if (w.entries[0].reason() != "cannot list folder: Permission denied (os error 13)") return 3;
      if (w.entries[0].cls.kind != K::error || w.entries[0].identity) return 4;
      if (w.entries[1].rel_path != "b/y.jpg") return 5;
      return 0;
    });
    EXPECT_EQ(code, 0) << workers << " workers";
  }
  // Without this, an owner who is not root could not list or empty the folder afterwards.
  fs::permissions(dir / "a", fs::perms::owner_all);
}

// The listing operation is the walk's one window on the disk: a failing folder and an
// entry whose status cannot be read are reported, and everything else is still walked.
TEST(Sources, ListingFailuresBecomeErrorEntries) {
  // Size 7 and mtime 99 are easy to recognise again in got[2], which shows that the walk passes on
  // what the listing says and does not ask the disk.
  auto entry = [](std::string name, bool dir) {
    EntryMeta m;
    m.kind = dir ? EntryMeta::other : EntryMeta::regular;
    m.is_dir = dir;
    m.name = std::move(name);
    m.size = 7;
    m.mtime = 99;
    return m;
  };
  // Answers from memory: /r holds three entries, /r/locked fails, and any other folder, here
  // /r/open, holds one file. The broken entry stands between the two folders on purpose, as it
  // must still be reported ahead of both.
  ListOp list = [&](const fs::path& folder) -> Listing {
    if (folder == "/r") {
      EntryMeta broken;
      broken.kind = EntryMeta::status_error;
      broken.error = Error::from_errno(EIO);
      broken.name = "gone.JPG";
      return std::vector<EntryMeta>{entry("locked", true), broken, entry("open", true)};
    }
    if (folder == "/r/locked") return fail_errno(EACCES);
    return std::vector<EntryMeta>{entry("in.jpg", false)};
  };
  std::vector<WalkEntry> got;
  // The callback that takes a vector of folders does nothing here, so the report has to come out
  // right from list alone.
  list_folder("/r", {}, list, [](const std::vector<fs::path>&) {}, [&](WalkEntry&& e) {
    got.push_back(std::move(e));
    return false;
  });
  ASSERT_EQ(got.size(), 3u);
  // The ext is still taken from the name, lower-cased from .JPG, although the status could not be
  // read. Size and mtime stay 0 and there is no identity.
  EXPECT_EQ(line_of(got[0]), "gone.JPG | error \"stat failed: Input/output error (os error 5)\" | jpg");
  EXPECT_EQ(got[0].size, 0u);
  EXPECT_EQ(got[0].mtime, 0);
  EXPECT_EQ(line_of(got[1]), "locked | error \"cannot list folder: Permission denied (os error 13)\" | ");
  EXPECT_EQ(got[1].path, fs::path("/r/locked"));
  EXPECT_EQ(line_of(got[2]), "open/in.jpg | media photo | jpg | id");
  EXPECT_EQ(got[2].size, 7u);
  EXPECT_EQ(got[2].mtime, 99);
}

TEST(Sources, PlaceholderTestIsAskedForFiles) {
  TempDir dir;
  write_file(dir / "cloud.jpg", "");
  write_file(dir / "local.jpg", "");
  // The test receives the full path and the metadata, and both must speak of the same file. Its
  // true outranks the extension: cloud.jpg would be a photo by name but is reported as a
  // placeholder, still with its ext and identity.
  PlaceholderTest test = [](const fs::path& p, const EntryMeta& m) {
    EXPECT_EQ(p.filename(), m.name);
    return m.name == "cloud.jpg";
  };
  Walked w = walk(dir.path(), 0, test);
  EXPECT_EQ(w.lines(), (std::vector<std::string>{"cloud.jpg | placeholder | jpg | id",
                                                 "local.jpg | media photo | jpg | id"}));
  EntryMeta dataless;
  // The metadata decides, not the path: both calls below pass the same "x", and only the flags
  // differ.
  dataless.flags = 0x40000000;
  EXPECT_TRUE(is_dataless("x", dataless));
  EXPECT_FALSE(is_dataless("x", EntryMeta{}));
}

TEST(Sources, TakeoutSidecarsOnlyBelowATakeoutRoot) {
  TempDir dir;
  write_file(dir / "Takeout" / "Google Photos" / "Album" / "x.json", "{}");
  // What counts is the part of the path below the root. From the outer root the rel_path begins
  // with Takeout, so x.json is a sidecar; with Takeout itself as the root that name is gone from
  // the rel_path and the same file is a skip.
  Walked outer = walk(dir.path(), 0);
  Walked inner = walk(dir / "Takeout", 0);
  ASSERT_EQ(outer.entries.size(), 1u);
  ASSERT_EQ(inner.entries.size(), 1u);
  EXPECT_EQ(line_of(outer.entries[0]), "Takeout/Google Photos/Album/x.json | sidecar | json | id");
  EXPECT_EQ(line_of(inner.entries[0]), "Google Photos/Album/x.json | skip \"not media (.json)\" | json | id");
}

TEST(Sources, VisitorStopsTheWalkAtOnce) {
  TempDir dir;
  // Forty folders leave the workers plenty to list after the first entry. The visitor's true must
  // still end the walk after one call, and ending early counts as success.
  for (int i = 0; i < 40; ++i) write_file(dir / ("d" + std::to_string(i)) / "x.jpg", "");
  for (unsigned workers : {0u, 8u}) {
    int calls = 0;
    auto status = walk_source(dir.path(), {}, workers, [&](WalkEntry&&) {
      ++calls;
      return true;
    });
    EXPECT_TRUE(status.has_value());
    EXPECT_EQ(calls, 1) << workers << " workers";
  }
}

// More folders than the prefetch limit of 512, some wide and some deep, so workers
// block on the limit and the walk takes listings from the queue, from workers and
// from the ready set; the order must still be the one-thread order.
TEST(Sources, ManyFoldersWithPrefetchKeepTheOrder) {
  TempDir dir;
  for (int i = 0; i < 700; ++i) {
    // i % 35 spreads the folders over 35 parents with 20 in each: f0, f35, f70 and so on lie in
    // w0.
    fs::path f = dir / ("w" + std::to_string(i % 35)) / ("f" + std::to_string(i));
    write_file(f / "p.jpg", "");
    if (i % 50 == 0) write_file(f / "d1" / "d2" / "d3" / "q.mov", "");
  }
  Walked one = walk(dir.path(), 1);
  // 700 photos and 14 videos, for i = 0, 50 and so on up to 650, make 714. The count gives the
  // comparison below its worth: two reports that lost the same entries would also be equal.
  ASSERT_EQ(one.entries.size(), 714u);
  for (unsigned workers : {2u, 8u, 16u}) {
    Walked many = walk(dir.path(), workers);
    EXPECT_EQ(many.lines(), one.lines()) << workers << " workers";
  }
}

// The caller names the folders not to open (the scan: the data folder setup resolved);
// the environment is never consulted, so HOME pointing at the source changes nothing.
TEST(Sources, DataFolderIsNotOpened) {
  TempDir dir;
  fs::path home = dir / "home";
  write_file(home / "Pictures" / "a.jpg", "");
  write_file(home / ".local" / "share" / "lumbra" / "thumbs" / "1.jpg", "");
  write_file(home / ".local" / "share" / "other" / "b.jpg", "");
  const char* old_home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv. The
  // optional keeps an unset HOME apart from an empty one, so that each can be put back as it was.
  std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);
  std::vector<fs::path> ours{home / ".local" / "share" / "lumbra"};
  std::vector<std::string> lines;
  auto status = walk_source(home, {}, 0, [&](WalkEntry&& e) {
    lines.push_back(line_of(e));
    return false;
  }, UnopenedFolders::of(ours));
  // Runs while HOME still points at the source and names no folders, so a walk that read the
  // environment would skip lumbra here too.
  Walked plain = walk(home, 0);
  // HOME is put back before the first ASSERT, which leaves the test at once when it fails and
  // would otherwise hand the changed value to later tests in this process.
  saved_home ? (void)::setenv("HOME", saved_home->c_str(), 1) : (void)::unsetenv("HOME");
  ASSERT_TRUE(status.has_value());
  // The named folder gets one line and nothing beneath it is reported, so 1.jpg is absent.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       ".local/share/lumbra | skip \"system or preview folder (not opened)\" | ",
                       ".local/share/other/b.jpg | media photo | jpg | id",
                       "Pictures/a.jpg | media photo | jpg | id"}));
  EXPECT_EQ(plain.lines().size(), 3u) << "nothing named, nothing skipped";
  EXPECT_EQ(plain.lines()[0], ".local/share/lumbra/thumbs/1.jpg | media photo | jpg | id");

  // Matched by identity: a data folder named through a link is still recognised.
  fs::create_symlink(home / ".local" / "share" / "lumbra", dir / "data-link");
  std::vector<fs::path> linked{dir / "data-link"};
  // dir / "data-link" does not lie below home at all, so comparing path text could not match it
  // with the folder the walk meets.
  Walked w = walk(home, 8, {}, UnopenedFolders::of(linked));
  EXPECT_EQ(w.lines()[0], ".local/share/lumbra | skip \"system or preview folder (not opened)\" | ");
}

TEST(Sources, RelativePath) {
  struct Case { std::string root, path, want; };
  // A trailing slash, a doubled slash or a "." makes no difference: /src//a/./b below /src gives
  // a/b. A path equal to the root gives an empty result. In the last row the component "/" is
  // joined to src with a further "/", which is where //src/a comes from.
  const Case cases[] = {
      {"/src", "/src/a/b.jpg", "a/b.jpg"},
      {"/src/", "/src/a", "a"},
      {"/src", "/src", ""},
      {"/", "/x/y", "x/y"},
      {"", "a/b", "a/b"},
      {"/x", "/x/IMG.JPG", "IMG.JPG"},
      {"/src", "/src//a/./b", "a/b"},
      {"/src", "/src/\xFF.jpg", "\xFF.jpg"},  // raw bytes, not text
      {"/src\xE9", "/src\xE9/d\xFE/\xFF.jpg", "d\xFE/\xFF.jpg"},
      {"/other", "/src/a", "//src/a"},  // not below: the whole path, component by component
  };
  for (const auto& c : cases) EXPECT_EQ(relative_path(c.root, c.path), c.want) << c.root << " " << c.path;
}


TEST(Sources, JoinRelPath) {
  struct Case { std::string root, rel, want; };
  // Undoes relative_path for a path below the root. Empty and "." parts of rel are dropped, while
  // ".." is kept as written and not resolved, so /src and ../x give /src/../x. An empty rel gives
  // the root without an added slash.
  const Case cases[] = {
      {"/src", "a/./b//c", "/src/a/b/c"},
      {"/src/", "a", "/src/a"},
      {"", "a/b", "a/b"},
      {"/src", "../x", "/src/../x"},
      {"/src", "", "/src"},
      {"/", "x", "/x"},
      {"/src\xE9", "d\xFE/\xFF.jpg", "/src\xE9/d\xFE/\xFF.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_rel_path(c.root, c.rel).native(), c.want) << c.root << " + " << c.rel;
}

TEST(Sources, DetectKindFromTheDisk) {
  using SK = db::SourceKind;
  TempDir dir;
  write_file(dir / "x" / "takeout-20240101T000000Z-001.zip", "PK");
  write_file(dir / "Downloads" / "TAKEOUT-1.ZIP", "PK");
  write_file(dir / "Downloads" / "other.jpg", "");
  write_file(dir / "holder" / "Takeout" / "Google Photos" / "a.jpg", "");
  write_file(dir / "TAKEOUT" / "a.jpg", "");
  write_file(dir / "Backup" / "Amazon Drive" / "a.jpg", "");
  write_file(dir / "Export" / "Photo Details.csv", "");
  write_file(dir / "Export2" / "iCloud Photos Part 1 of 2" / "a.jpg", "");
  write_file(dir / "Plain" / "a.jpg", "");
  write_file(dir / "Plain" / "takeout.zip", "PK");     // no hyphen: not a Takeout zip
  write_file(dir / "Plain" / "sub" / "takeout-1.zip", "PK");  // only the folder itself counts
  write_file(dir / "photos.Zip", "PK");
  fs::create_directories(dir / "takeout.zip");          // a folder named like a zip
  fs::create_symlink(dir / "photos.Zip", dir / "link.zip");
  struct Case { fs::path path; SK want; };
  // One telling entry is enough: Downloads counts as takeout_zip although it also holds a photo. A
  // Takeout folder is recognised both from its parent and when it is the source itself, in any
  // case and with a trailing slash.
  const Case cases[] = {
      {dir / "x" / "takeout-20240101T000000Z-001.zip", SK::takeout_zip},
      {dir / "photos.Zip", SK::takeout_zip},
      {dir / "link.zip", SK::takeout_zip},               // links are followed here
      {dir / "Downloads", SK::takeout_zip},
      {dir / "holder", SK::takeout_folder},
      {dir / "holder" / "Takeout", SK::takeout_folder},
      {dir / "TAKEOUT", SK::takeout_folder},
      {dir / "TAKEOUT/", SK::takeout_folder},
      {dir / "Backup", SK::amazon},
      {dir / "Export", SK::icloud},
      {dir / "Export2", SK::icloud},
      {dir / "Plain", SK::folder},
      {dir / "takeout.zip", SK::folder},
  };
  // Compared as words so that a failed check prints the names of the two kinds.
  for (const auto& c : cases)
    EXPECT_EQ(db::source_kind_word(detect_kind(c.path)), db::source_kind_word(c.want)) << c.path;
}

TEST(Sources, DetectKindFromThePathWords) {
  using SK = db::SourceKind;
  // None of these exist: the guess falls through to the words of the path.
  struct Case { std::string path; SK want; };
  // Case and separators do not matter: Amazon_Photos_Backup and AmazonPhotos both count, and so
  // does /amazon/photos with its words in two components. amazonia only begins like the word, so
  // it stays a folder. The root and the empty path both give disk.
  const Case cases[] = {
      {"/nonexistent/me/Amazon_Photos_Backup", SK::amazon},
      {"/nonexistent/me/AmazonPhotos", SK::amazon},
      {"/nonexistent/amazon/photos", SK::amazon},
      {"/nonexistent/me/Library/Mobile Documents/com~apple~CloudDocs", SK::icloud},
      {"/nonexistent/me/iCloud-Export", SK::icloud},
      {"/nonexistent/amazon/iCloud", SK::amazon},       // amazon is tested first
      {"/nonexistent/amazonia", SK::folder},
      {"/nonexistent/Volumes/Disk1/Photos", SK::folder},
      {"/", SK::disk},
      {"", SK::disk},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db::source_kind_word(detect_kind(c.path)), db::source_kind_word(c.want)) << c.path;
}

TEST(Sources, DetectKindTellsMountPointsAsDisks) {
  // Any mount point other than "/" is a disk; /proc is one on every Linux system.
  std::ifstream mounts("/proc/self/mountinfo");
  // Reading the mount table first makes sure that /proc is mounted here, which the two disk
  // answers below depend on.
  ASSERT_TRUE(mounts.good());
  EXPECT_EQ(detect_kind("/proc"), db::SourceKind::disk);
  EXPECT_EQ(detect_kind("/proc/"), db::SourceKind::disk);
  // A folder inside a mount is not a mount point itself, so it is no disk.
  EXPECT_EQ(detect_kind("/proc/self/fdinfo"), db::SourceKind::folder);
}

TEST(Sources, PathWords) {
  // Each component becomes one string, lower-cased and with '_' and '-' turned into spaces. A "."
  // is dropped in the middle of a path but kept at its start, and ".." stays.
  EXPECT_EQ(path_words("/a/My_Photo-Backup/./../x"),
            (std::vector<std::string>{"/", "a", "my photo backup", "..", "x"}));
  EXPECT_EQ(path_words("./x"), (std::vector<std::string>{".", "x"}));
  // A folder that does not exist gives an empty list, so callers get no error to handle.
  EXPECT_TRUE(entry_words("/nonexistent/folder").empty());
}

TEST(Sources, SourceLabelsAreSafeAndUnique) {
  lu::test::JobDb db;
  TempDir dir;
  write_file(dir / "zips" / "takeout-1.zip", "PK");
  write_file(dir / "zips" / "takeout-2.zip", "PK");
  fs::create_directories(dir / "a" / "Photos");
  fs::create_directories(dir / "b" / "photos");
  fs::create_directories(dir / "c" / "Photos");
  fs::create_directories(dir / "d" / "What?");
  // Three separate folders share one name apart from case. Labels are told apart without regard to
  // case, so the second becomes photos (2) in its own spelling and the third Photos (3), numbered
  // in the order of adding.
  std::int64_t p1 = db.add_source((dir / "a" / "Photos").native());
  std::int64_t p2 = db.add_source((dir / "b" / "photos").native());
  std::int64_t p3 = db.add_source((dir / "c" / "Photos/").native());
  std::int64_t z1 = db.add_source((dir / "zips" / "takeout-1.zip").native(), "takeout_zip");
  std::int64_t z2 = db.add_source((dir / "zips" / "takeout-2.zip").native(), "takeout_zip");
  std::int64_t again = db.add_source((dir / "a" / "Photos/").native());
  std::int64_t root = db.add_source("/", "disk");
  std::int64_t odd = db.add_source((dir / "d" / "What?").native());
  std::int64_t z_folder = db.add_source((dir / "zips").native());
  auto labels = source_labels(db.conn, db.job);
  ASSERT_TRUE(labels.has_value()) << labels.error().text;
  EXPECT_EQ(labels->at(p1), "Photos");
  EXPECT_EQ(labels->at(p2), "photos (2)");
  EXPECT_EQ(labels->at(p3), "Photos (3)");
  // A zip is labelled after the folder it lies in and not after its own name, so takeout-1.zip and
  // takeout-2.zip share one label without a number.
  EXPECT_EQ(labels->at(z1), "zips");
  EXPECT_EQ(labels->at(z2), "zips");        // same folder, same label
  EXPECT_EQ(labels->at(again), "Photos");   // the same folder written with a slash
  // The path "/" has no last component to take a name from, so a fixed word is used.
  EXPECT_EQ(labels->at(root), "source");
  // The '?' is replaced by '_', one character for one.
  EXPECT_EQ(labels->at(odd), "What_");
  EXPECT_EQ(labels->at(z_folder), "zips");  // the folder of the zips itself
  // Nine sources were added, and each id has its own entry even where the labels are equal.
  EXPECT_EQ(labels->size(), 9u);
}

}  // namespace
}  // namespace lu::sources
