// Reading the proof files back from a failing disk: each open, read and close of the
// digest reader and of the CSV reader fails in turn, on files of several buffers. A
// reader answers the whole list or an error, never the lines read before the fault as if
// they were all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/proof/manifest_read.hpp"
#include "support/fault_fs.hpp"
#include "support/tempdir.hpp"

namespace lu::manifest {
namespace {
using test::FailureLoop;
using test::FsFault;
using test::FsOp;

constexpr int kLines = 400;  // about 40 KiB of digest lines, 30 KiB of CSV: several 8 KiB reads

std::string digest_text() {
  std::string out;
  for (int i = 0; i < kLines; ++i) out += std::string(64, "0123456789abcdef"[i % 16]) + "  2024/f" + std::to_string(i) + ".jpg\n";
  return out;
}

std::string csv_text() {
  std::string out(kCsvHeader);
  out += '\n';
  for (int i = 0; i < kLines; ++i) {
    std::string n = std::to_string(i);
    out += "photos,/home/p,\"f," + n + ".jpg\",," + n + ",0," + std::string(64, 'b') + ",kept,,2024/f" + n + ".jpg,,,,,\n";
  }
  return out;
}

// Everything a reader answered, as one text to compare.
Result<std::string> digest_lines(const std::filesystem::path& file) {
  auto got = read_digest_manifest(file);
  if (!got) return fail(got.error());
  std::string out;
  for (const DigestLine& l : *got) out += l.path + '\t' + l.digest + '\n';
  return out;
}

Result<std::string> csv_rows(const std::filesystem::path& file) {
  auto got = read_manifest_rows(file);
  if (!got) return fail(got.error());
  std::string out;
  for (const ManifestRow& r : *got) {
    out += r.source_label + '\t' + r.source_path + '\t' + r.rel_path + '\t' + std::to_string(r.size) + '\t' + r.blake3 +
           '\t' + r.outcome + '\t' + r.library_path + '\n';
  }
  return out;
}

TEST(ManifestReadFaults, AReaderAnswersTheWholeListOrAnError) {
  test::TempDir dir;
  test::write_file(dir / "manifest-blake3.txt", digest_text());
  test::write_file(dir / "manifest.csv", csv_text());
  struct Reader {
    const char* what;
    std::function<Result<std::string>()> read;
  } readers[] = {
      {"digest manifest", [&] { return digest_lines(dir / "manifest-blake3.txt"); }},
      {"CSV manifest", [&] { return csv_rows(dir / "manifest.csv"); }},
  };
  struct Case {
    FsFault fault;
    bool may_succeed = false;  // the failed call loses nothing read
  } cases[] = {
      {{.op = FsOp::open, .err = EIO}},
      {{.op = FsOp::read, .err = EIO}},
      {{.op = FsOp::read, .err = EINTR}, true},  // an interrupted read is made again
      {{.op = FsOp::read, .short_read = true}, true},
      {{.op = FsOp::close, .err = EIO}, true},
  };
  for (const Reader& reader : readers) {
    auto whole = reader.read();
    ASSERT_TRUE(whole) << reader.what << ": " << whole.error().text;
    ASSERT_EQ(std::count(whole->begin(), whole->end(), '\n'), kLines) << reader.what;
    for (const Case& c : cases) {
      Result<std::string> out;
      int met = test::for_each_failure(
          c.fault, FailureLoop{.run = [&] { out = reader.read(); },
                               .check = [&](int k, bool fired) {
                                 SCOPED_TRACE(std::string(reader.what) + ", " + test::op_name(c.fault.op) + " (" +
                                              (c.fault.short_read ? "short" : std::strerror(c.fault.err)) + ") #" +
                                              std::to_string(k));
                                 if (out) {
                                   EXPECT_TRUE(*out == *whole) << "a part of the list answered as all of it: "
                                                               << std::count(out->begin(), out->end(), '\n')
                                                               << " of " << kLines << " lines";
                                 }
                                 if (fired && !c.may_succeed) EXPECT_FALSE(out) << "a failed call answered a list";
                               }});
      EXPECT_GT(met, c.fault.op == FsOp::read ? 2 : 0) << reader.what << ": " << test::op_name(c.fault.op);
    }
  }
}

}  // namespace
}  // namespace lu::manifest
