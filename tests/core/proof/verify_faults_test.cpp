// The verify run on a failing disk: each open, read, look and close it makes fails in
// turn, with the digest manifests and with only the CSV left. A file that could not be
// read is named unreadable (never ok, never missing or changed, which would send a person
// after damage that is not there), a manifest that could not be read is an error, and a
// run answered without a problem read everything.
#include <gtest/gtest.h>

#include <cstring>

#include "core/proof/verify.hpp"
#include "support/fault_fs.hpp"
#include "support/library_rows.hpp"

namespace lu::verify {
namespace {
namespace fs = std::filesystem;
using test::FailureLoop;
using test::FsFault;
using test::FsOp;

constexpr std::string_view kBoth = "manifest-blake3.txt + manifest-sha256.txt";

struct Built : test::LibraryRows {
  static constexpr std::uint64_t kFiles = 5;
  Built() {
    put(1, "2024/a.jpg", test::random_bytes(200'000, 1));  // several reads
    put(2, "2024/b.jpg", "bravo");
    put(3, "2025/c.jpg", "charlie");
    put(4, "2025/d/e.jpg", "delta");
    put(5, "2025/f g.jpg", "echo");
    write().value();
  }
};

struct Case {
  FsFault fault;
  bool may_succeed = false;  // the failed call changes nothing the run reads
};

TEST(VerifyFaults, AFileThatCouldNotBeReadIsNeverOk) {
  const Case cases[] = {
      {{.op = FsOp::open, .err = EIO}},
      {{.op = FsOp::open, .err = EACCES}},
      {{.op = FsOp::read, .err = EIO}},
      {{.op = FsOp::read, .short_read = true}, true},  // a short read is read on
      {{.op = FsOp::stat, .err = EIO}},
      {{.op = FsOp::close, .err = EIO}, true},  // what was read stands
  };
  struct Form {
    const char* what;
    std::string_view manifest;
    std::vector<std::string_view> removed;
  } forms[] = {
      {"digest manifests", kBoth, {}},
      {"only the CSV", "manifest.csv", {manifest::kBlake3, manifest::kSha256}},
  };
  for (const Form& form : forms) {
    Built b;
    for (std::string_view name : form.removed) fs::remove(b.library / name);
    for (const Case& c : cases) {
      Result<VerifyOutcome> out;
      int met = test::for_each_failure(
          c.fault, FailureLoop{.run = [&] { out = verify_library(b.library); },
                               .check = [&](int k, bool fired) {
                                 SCOPED_TRACE(std::string(form.what) + ", " + test::op_name(c.fault.op) + " (" +
                                              (c.fault.short_read ? "short" : std::strerror(c.fault.err)) + ") #" +
                                              std::to_string(k));
                                 if (!out) return;  // an error is an answer; the check is that nothing crashed
                                 EXPECT_EQ(out->manifest, form.manifest) << "a manifest was passed over";
                                 EXPECT_EQ(out->listed, Built::kFiles);
                                 EXPECT_TRUE(out->missing.empty()) << out->missing.front();
                                 EXPECT_TRUE(out->mismatched.empty()) << out->mismatched.front().first;
                                 EXPECT_EQ(out->ok + out->unreadable.size(), out->listed);
                                 if (fired && !c.may_succeed) {
                                   EXPECT_LT(out->ok, out->listed) << "a run that met the fault answered all ok";
                                 }
                               }});
      EXPECT_GT(met, 0) << form.what << ": " << test::op_name(c.fault.op) << " is never called";
      auto clean = verify_library(b.library);
      ASSERT_TRUE(clean) << clean.error().text;
      EXPECT_EQ(clean->ok, Built::kFiles) << form.what << ": verify changed the library";
    }
  }
}

}  // namespace
}  // namespace lu::verify
