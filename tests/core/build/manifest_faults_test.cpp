// The proof files on a failing disk: each call of a first write, of a resumed write that
// finds two of the four files already written, and of the check that they list this
// library, fails in turn. A final name holds the file an earlier attempt wrote, exactly,
// or the whole new one, or nothing; a run that met the fault answers an error; and the
// build's way back (the leftover temporaries removed, the write resumed on a sound disk)
// ends with the four files of a run that never failed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "core/build/manifest.hpp"
#include "support/fault_fs.hpp"
#include "support/library_rows.hpp"

namespace lu::manifest {
namespace {
namespace fs = std::filesystem;
using test::FailureLoop;
using test::FsFault;
using test::FsOp;

constexpr std::string_view kNames[] = {kBagit, kBlake3, kSha256, kCsv};

struct Lib : test::LibraryRows {
  Lib() {
    // Copies without a read-back are opened and hashed by the writer itself.
    put(1, "2024/a.jpg", test::random_bytes(200'000, 1), false);
    put(2, "2024/b.jpg", "bravo");
    put(3, "_Recovery/s/c.jpg", "charlie", false);
    put(4, "n\xff.jpg", "not utf-8");
  }
  Status complete() {
    auto map = read_back_map(conn, job);
    if (!map) return fail(map.error());
    return complete_manifests(conn, job, lib_roots, library, *map);
  }
};

// What stands under each final name (none: nothing).
std::map<std::string_view, std::optional<std::string>> standing(const fs::path& library) {
  std::map<std::string_view, std::optional<std::string>> out;
  for (std::string_view name : kNames) {
    if (fs::exists(library / name)) out[name] = test::read_file(library / name);
    else out[name] = std::nullopt;
  }
  return out;
}

std::string describe(const FsFault& f, int k) {
  return test::op_name(f.op) + " (" + (f.short_read ? "short" : f.fill ? "filling" : std::strerror(f.err)) + ") #" +
         std::to_string(k);
}

struct Case {
  FsFault fault;
  bool may_succeed = false;  // the failed call has a fallback or changes nothing written
};

const Case kWriteCases[] = {
    {{.op = FsOp::write, .err = ENOSPC}},
    {{.op = FsOp::write, .err = ENOSPC, .fill = true}},
    {{.op = FsOp::sync, .err = EIO}},
    {{.op = FsOp::open, .err = EIO}},
    {{.op = FsOp::read, .err = EIO}},
    {{.op = FsOp::read, .short_read = true}, true},
    {{.op = FsOp::rename, .err = EXDEV}},
    {{.op = FsOp::close, .err = EIO}, true},
    // A look that fails takes the name for free; the guard's write still never replaces.
    {{.op = FsOp::stat, .err = EIO}, true},
};

TEST(ManifestFaults, AFinalNameHoldsTheOldFileOrTheWholeNewOne) {
  struct Start {
    const char* what;
    std::size_t written;  // how many of the four an earlier attempt left
  } starts[] = {{"a first write", 0}, {"a resumed write", 2}};
  for (const Start& start : starts) {
    for (const Case& c : kWriteCases) {
      std::unique_ptr<Lib> lib;
      std::map<std::string_view, std::optional<std::string>> before;
      Status out;
      int met = test::for_each_failure(
          c.fault,
          FailureLoop{
              .setup =
                  [&] {
                    lib = std::make_unique<Lib>();
                    if (start.written) {
                      lib->write().value();
                      for (std::size_t i = start.written; i < std::size(kNames); ++i) fs::remove(lib->library / kNames[i]);
                    }
                    before = standing(lib->library);
                  },
              .run = [&] { out = start.written ? lib->complete() : lib->write(); },
              .check =
                  [&](int k, bool fired) {
                    SCOPED_TRACE(std::string(start.what) + ", " + describe(c.fault, k));
                    if (fired && !c.may_succeed) EXPECT_FALSE(out) << "a run that met the fault answered done";
                    auto after = standing(lib->library);
                    for (std::string_view name : kNames) {
                      if (before[name]) EXPECT_EQ(after[name], before[name]) << name << " was replaced";
                      if (out) EXPECT_TRUE(after[name]) << name << " is missing after a done write";
                    }
                    // The build's way back: leftover temporaries go, the write resumes.
                    for (std::string_view name : kNames)
                      ASSERT_TRUE(guard::remove_partial(lib->lib_roots, lib->library / name));
                    auto again = lib->complete();
                    ASSERT_TRUE(again) << "what stood under a final name was not whole: " << again.error().text;
                    auto final_texts = standing(lib->library);
                    for (std::string_view name : kNames) {
                      ASSERT_TRUE(final_texts[name]) << name;
                      if (after[name]) {
                        EXPECT_EQ(after[name], final_texts[name]) << name << " changed on resume";
                      }
                    }
                    EXPECT_EQ(*final_texts[kBagit], kBagitText);
                    EXPECT_EQ(*final_texts[kBlake3], expected_blake3_text(lib->conn, lib->job).value());
                    EXPECT_EQ(manifest_mismatch(lib->conn, lib->job, lib->library).value(), std::nullopt);
                    for (const auto& e : fs::recursive_directory_iterator(lib->library))
                      EXPECT_FALSE(e.path().native().ends_with(".partial")) << e.path();
                  }});
      EXPECT_GT(met, 0) << start.what << ": " << test::op_name(c.fault.op) << " is never called";
    }
  }
}

TEST(ManifestFaults, TheCheckOfTheFilesNeverPassesOnWhatItCouldNotRead) {
  const Case cases[] = {
      {{.op = FsOp::open, .err = EIO}},
      {{.op = FsOp::read, .err = EIO}},
      {{.op = FsOp::read, .short_read = true}, true},
      {{.op = FsOp::stat, .err = EIO}},
      {{.op = FsOp::close, .err = EIO}, true},
  };
  Lib lib;
  ASSERT_TRUE(lib.write());
  for (const Case& c : cases) {
    Result<std::optional<std::string>> out;
    int met = test::for_each_failure(
        c.fault, FailureLoop{.run = [&] { out = manifest_mismatch(lib.conn, lib.job, lib.library); },
                             .check = [&](int k, bool fired) {
                               SCOPED_TRACE(describe(c.fault, k));
                               if (out && !*out) {
                                 EXPECT_TRUE(!fired || c.may_succeed) << "passed on files it could not read";
                               }
                             }});
    EXPECT_GT(met, 0) << test::op_name(c.fault.op) << " is never called";
    EXPECT_EQ(manifest_mismatch(lib.conn, lib.job, lib.library).value(), std::nullopt);
  }
}

}  // namespace
}  // namespace lu::manifest
