// The full disk for real: the data folder on a small file system that fills up. Setting
// up and scanning there must tell a person that the disk is full, and the database must
// be whole afterwards. Needs the right to mount a tmpfs (CI runs as root); skipped with
// the reason elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/store/db_schema.hpp"
#include "app/app_fixture.hpp"
#include "core/store/db.hpp"
#include "core/store/db_schema.hpp"
#include "core/store/diagnostics_log.hpp"
#include "src/commands/setup.hpp"
#include "support/media_fixtures.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::Json;

// A size-limited tmpfs mounted for one test, taken away (lazily) when dropped.
class SmallDisk {
 public:
  SmallDisk(fs::path at, std::size_t bytes) : at_(std::move(at)) {
    fs::create_directories(at_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) +
             "); the full-disk test needs the right to mount, as in CI";
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Fills the disk with a file of its own until the system says it is full, then gives
  // back `room` bytes.
  void fill(std::size_t room) {
    const fs::path filler = at_ / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    ::close(fd);
    const auto size = fs::file_size(filler);
    fs::resize_file(filler, size > room ? size - room : 0);
  }
  void empty() { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// HOME and the XDG folders of one test: the data folder on the small disk, the logs off it.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "disk").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
    diagnostics::testing::reset_sink();
  }
  void TearDown() override {
    diagnostics::testing::reset_sink();
    for (auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
  fs::path disk() const { return home_ / "disk"; }

  test::TempDir home_;
  test::TempDir photos_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

Json wait_for_end(test::FakeHost& host, std::string& name) {
  for (int i = 0; i < 12000; ++i) {
    for (const auto& [n, payload] : host.events()) {
      if (n == "scan-done" || n == "scan-error") {
        name = n;
        return payload;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the scan never ended";
  return nullptr;
}

std::vector<std::string> strings(db::Connection& conn, const char* sql) {
  std::vector<std::string> out;
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st) << st.error().text;
  while (st && st->step().value_or(false)) out.push_back(st->is_null(0) ? "NULL" : st->text(0).value_or(""));
  return out;
}

TEST_F(FullDisk, SetupOnAFullDiskSaysTheDiskIsFull) {
  // The disk runs out at different steps of the setup (the database file, its WAL, its
  // shared-memory index, a migration): each says that the disk is full.
  for (std::size_t room : {0, 4 << 10, 12 << 10, 24 << 10, 48 << 10, 96 << 10, 160 << 10}) {
    SCOPED_TRACE("room " + std::to_string(room));
    SmallDisk small(disk(), 1 << 20);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    small.fill(room);
    test::FakeHost host;
    auto done = commands::setup(host);
    if (!done) {
      EXPECT_NE(done.error().find("the disk is full"), std::string::npos) << done.error();
    }
    // With room again, the same folder sets up as if nothing had happened.
    small.empty();
    test::FakeHost again;
    auto second = commands::setup(again);
    ASSERT_TRUE(second) << second.error();
    auto state = again.states().get<AppState>();
    ASSERT_TRUE(state);
    auto conn = lock_db(*state);
    ASSERT_TRUE(conn);
    EXPECT_EQ((*conn)->prepare("PRAGMA user_version")->query_int().value(), db::kSchemaVersion);
  }
}

TEST_F(FullDisk, AScanThatFillsTheDiskSaysSoAndLeavesAWholeDatabase) {
  SmallDisk small(disk(), 4 << 20);
  if (!small.mounted()) GTEST_SKIP() << small.why();
  // Many files with long names: their rows need far more room than the disk will have.
  const std::string jpeg = test::make_jpeg(8, 8);
  for (int i = 0; i < 3000; ++i) {
    const std::string folder = "album " + std::to_string(i / 100) + " " + std::string(60, 'a' + i % 26);
    test::write_file(photos_ / folder / ("IMG_" + std::to_string(i) + std::string(80, 'n') + ".txt"),
                     "note " + std::to_string(i));
  }
  test::write_file(photos_ / "one.jpg", jpeg);
  test::FakeHost host;
  ASSERT_TRUE(commands::setup(host)) << "setup on the empty small disk";
  auto state = host.states().get<AppState>();
  ASSERT_TRUE(state);
  ASSERT_TRUE(test::call(host, "add_source", Json{{"path", photos_.path().string()}}).ok());
  small.fill(96 << 10);

  ASSERT_TRUE(test::call(host, "start_scan").ok());
  std::string end;
  Json payload = wait_for_end(host, end);
  ASSERT_EQ(end, "scan-error") << payload.dump();
  const std::string text = payload.get<std::string>();
  EXPECT_NE(text.find("the disk is full"), std::string::npos) << text;

  // The file on the disk is whole and its ledger adds up.
  small.empty();
  auto conn = db::open_job_db(state->data_roots, state->db_path);
  ASSERT_TRUE(conn) << conn.error().text;
  EXPECT_EQ(strings(*conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_TRUE(strings(*conn, "PRAGMA foreign_key_check").empty());
  EXPECT_TRUE(strings(*conn, "SELECT file_id FROM ledger GROUP BY file_id HAVING count(*) > 1").empty());
}

TEST_F(FullDisk, ACommandThatMeetsAFullDiskAnswersTheCodeDiskFull) {
  SmallDisk small(disk(), 1 << 20);
  if (!small.mounted()) GTEST_SKIP() << small.why();
  test::FakeHost host;
  ASSERT_TRUE(commands::setup(host)) << "setup on the empty small disk";
  small.fill(0);
  auto answer = test::call(host, "export_diagnostics", Json{{"outPath", (disk() / "report.txt").string()}});
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("No space left on device"), std::string::npos) << answer.error();
  EXPECT_EQ(answer.code, "disk_full") << answer.error();
}

}  // namespace
}  // namespace lu::app
