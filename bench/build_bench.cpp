// A whole library build, as the application runs it: every kept file of a job copied
// into a new library by the copy engine (its default workers), read back from the disk,
// proven, and the manifests and receipt written.
//
// usage: build_bench gen <dir> <photos> <photo_kb> <videos> <video_mb>
//            a corpus: photos of sizes around <photo_kb> in camera folders, and videos
//        build_bench job <dir> <db_dir> <library>
//            a job in <db_dir>/lumbra.db whose one source is <dir>, every file kept as
//            the scan and the analysis leave it (photos with their BLAKE3, videos with
//            a light key, a date each), the library folder chosen (not timed)
//        build_bench evict <dir>
//            drops every file under <dir> from the page cache, so the next reader
//            reads the disk
//        build_bench run <db_dir>
//            the build; prints "<seconds> <files> <bytes> <events> <most events in
//            one second> <read_bytes> <rchar> <peak RSS KiB> <RSS KiB at the start>",
//            and the seconds of each phase on stderr
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_job.hpp"
#include "core/build/apply_job.hpp"
#include "core/source/read_light.hpp"
#include "core/store/hashio.hpp"
#include "core/store/settings.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "build_bench: %s\n", what.c_str());
  std::exit(1);
}

void check(const lu::Status& s, const char* what) {
  if (!s) die(std::string(what) + ": " + s.error().text);
}

void write_random(const fs::path& p, std::size_t size, std::mt19937_64& gen) {
  std::vector<std::uint64_t> buf((size + 7) / 8);
  for (auto& w : buf) w = gen();
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(size));
  if (!out) die("cannot write " + p.string());
}

int generate(const fs::path& dir, int photos, int photo_kb, int videos, int video_mb) {
  std::mt19937_64 gen(39);
  for (int i = 0; i < photos; ++i) {
    // A camera's folders of a thousand photos, sizes spread around the mean.
    fs::path folder = dir / "DCIM" / fmt::format("{:03d}CAMERA", 100 + i / 1000);
    if (i % 1000 == 0) fs::create_directories(folder);
    std::size_t size = std::size_t(photo_kb) * 1024 * (50 + gen() % 101) / 100;
    write_random(folder / fmt::format("IMG_{:05d}.JPG", i), size, gen);
  }
  fs::create_directories(dir / "Movies");
  for (int i = 0; i < videos; ++i) {
    write_random(dir / "Movies" / fmt::format("VID_{:04d}.MOV", i), std::size_t(video_mb) << 20, gen);
  }
  return 0;
}

lu::Bytes read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  lu::Bytes bytes(fs::file_size(p));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) die("cannot read " + p.string());
  return bytes;
}

// A video's light key, from its head and tail as the scan reads them.
std::string light_key_of(const fs::path& p) {
  const std::uint64_t size = fs::file_size(p);
  std::vector<std::uint8_t> head(lu::read::kLightHead), tail(lu::read::kLightTail);
  std::ifstream in(p, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  in.seekg(std::streamoff(size - tail.size()));
  in.read(reinterpret_cast<char*>(tail.data()), std::streamsize(tail.size()));
  if (!in) die("cannot read " + p.string());
  return lu::read::light_key(size, head, std::span<const std::uint8_t>(tail));
}

int make_job(const fs::path& dir, const fs::path& db_dir, const fs::path& library) {
  auto j = lu::bench::new_folder_job(dir, db_dir);
  if (!j) return 1;
  const fs::path root = fs::canonical(dir);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::ranges::sort(files);
  auto tx = lu::db::begin_transaction(j->conn);
  if (!tx) die(tx.error().text);
  auto file = j->conn.prepare(
      "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3, light_key, best_date)"
      " VALUES (?1,?2,(SELECT id FROM sources WHERE job_id=?2),?3,?4,0,?5,?6,?7,?8,?9)");
  auto ledger = j->conn.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1,?2,'kept')");
  if (!file || !ledger) die("prepare");
  std::int64_t id = 0;
  for (const fs::path& p : files) {
    ++id;
    const bool video = p.extension() == ".MOV";
    std::optional<std::string> blake3, light;
    if (video) {
      light = light_key_of(p);
    } else {
      blake3 = lu::hashio::blake3_hex(read_whole(p));
    }
    // Dates spread over ten years in the order of the camera's numbers, as a person's
    // photos run, so the library has its year and month folders.
    const std::int64_t month = (id * 120 / std::int64_t(files.size() + 1)) % 120;
    const std::string date = fmt::format("{:04d}-{:02d}-{:02d} 12:00:00", 2015 + month / 12, 1 + month % 12, 1 + id % 28);
    check(file->bind_all(id, j->job, fs::relative(p, root).string(), fs::file_size(p), video ? "video" : "photo",
                         video ? "mov" : "jpg", blake3, light, date)
              .run(),
          "file row");
    check(ledger->bind_all(j->job, id).run(), "ledger row");
  }
  check(tx->commit(), "commit");
  fs::create_directories(library);
  check(lu::settings::set(j->conn, j->job, "library", fs::canonical(library).string()), "library setting");
  return 0;
}

int evict(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + e.path().string());
    ::fdatasync(fd);  // only clean pages can be dropped
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  return 0;
}

// A field of /proc/self/io or /proc/self/status ("read_bytes:", "VmRSS:").
std::uint64_t proc_field(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string k;
  std::uint64_t v = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    if (words >> k >> v && k == key) return v;
  }
  return 0;
}

int run(const fs::path& db_dir) {
  auto roots = lu::guard::writable_root(db_dir);
  if (!roots) die(roots.error().text);
  const fs::path db_path = roots->roots.front() / "lumbra.db";
  std::uint64_t files = 0, bytes = 0;
  std::int64_t job = 0;
  {
    auto conn = lu::db::open_job_db(*roots, db_path);
    if (!conn) die(conn.error().text);
    auto st = conn->prepare("SELECT count(*), coalesce(sum(size),0), max(job_id) FROM files");
    check(st->each_row([&](lu::sqlite::Statement& row) {
      files = std::uint64_t(row.int64(0).value_or(0));
      bytes = std::uint64_t(row.int64(1).value_or(0));
      job = row.int64(2).value_or(0);
    }),
          "totals");
  }
  // The events the page would receive: the reports the tracker lets through, plus the
  // final event. The most in any one second is counted over a sliding window.
  std::uint64_t events = 1, most = 1;
  std::deque<Clock::time_point> last_second;
  // Where the time goes: when each phase began.
  std::vector<std::pair<lu::apply::Phase, Clock::time_point>> phases;
  auto sink = [&](const lu::apply::ApplyProgress& p, bool send) {
    if (phases.empty() || phases.back().first != p.phase) phases.emplace_back(p.phase, Clock::now());
    if (!send) return;
    ++events;
    const auto now = Clock::now();
    last_second.push_back(now);
    while (now - last_second.front() >= std::chrono::seconds(1)) last_second.pop_front();
    most = std::max<std::uint64_t>(most, last_second.size());
  };
  const std::uint64_t rss_start = proc_field("/proc/self/status", "VmRSS:");
  const std::uint64_t read0 = proc_field("/proc/self/io", "read_bytes:"), rchar0 = proc_field("/proc/self/io", "rchar:");
  std::atomic<bool> stop{false};
  const auto t0 = Clock::now();
  lu::apply::JobOutcome out =
      lu::apply::run_job({*roots, db_path, job}, [] { return Clock::now(); }, sink, stop);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (out.end != lu::apply::JobOutcome::End::done) die("the build did not end done: " + out.message);
  const auto t1 = Clock::now();
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const auto end = i + 1 < phases.size() ? phases[i + 1].second : t1;
    std::fprintf(stderr, "%s%s %.2f s", i ? ", " : "phases: ", phases[i].first == lu::apply::Phase::none ? "start" : lu::to_word(phases[i].first).data(),
                 std::chrono::duration<double>(end - phases[i].second).count());
  }
  std::fprintf(stderr, "\n");
  const std::uint64_t read1 = proc_field("/proc/self/io", "read_bytes:"), rchar1 = proc_field("/proc/self/io", "rchar:");
  std::printf("%.3f %llu %llu %llu %llu %llu %llu %llu %llu\n", secs, (unsigned long long)files,
              (unsigned long long)bytes, (unsigned long long)events, (unsigned long long)most,
              (unsigned long long)(read1 - read0), (unsigned long long)(rchar1 - rchar0),
              (unsigned long long)proc_field("/proc/self/status", "VmHWM:"), (unsigned long long)rss_start);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && argc == 7) {
    return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  }
  if (cmd == "job" && argc == 5) return make_job(argv[2], argv[3], argv[4]);
  if (cmd == "evict" && argc == 3) return evict(argv[2]);
  if (cmd == "run" && argc == 3) return run(argv[2]);
  std::fprintf(stderr, "usage: build_bench gen|job|evict|run ... (see the source)\n");
  return 2;
}
