/*
 * Adds a scan job to a database and times one complete scan of its folder. The writable root leads
 * to the database path, the connection and the job row, which travel together in a FolderJob;
 * scan_folder takes its source list and options from that same job. Each of these steps needs the
 * one before it, so a failure ends the call with an empty optional.
 */
#include "bench/bench_job.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "core/scan/db_ledger.hpp"
#include "core/source/disktype.hpp"
#include "core/source/sidestore.hpp"
#include "core/source/sidestore_index.hpp"

namespace lu::bench {

std::optional<FolderJob> new_folder_job(const std::filesystem::path& dir, const std::filesystem::path& db_dir) {
  auto roots = guard::writable_root(db_dir);
  if (!roots) return std::fprintf(stderr, "roots: %s\n", roots.error().text.c_str()), std::nullopt;
  std::filesystem::path db_path = roots->roots.front() / "lumbra.db";
  auto conn = db::open_job_db(*roots, db_path);
  if (!conn) return std::fprintf(stderr, "db: %s\n", conn.error().text.c_str()), std::nullopt;
  auto job = db::create_job(*conn);
  auto ins = conn->prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', ?2)");
  // Tested left to right, so job and ins are dereferenced only once both hold a value.
  if (!job || !ins || !ins->bind_all(*job, std::filesystem::canonical(dir).string()).run()) {
    return std::fprintf(stderr, "could not add the source %s\n", dir.c_str()), std::nullopt;
  }
  return FolderJob{std::move(*roots), std::move(db_path), std::move(*conn), *job};
}

scan::ScanOptions app_scan_options(const FolderJob& j) {
  scan::ScanOptions o;
  o.placeholder_test = scan::placeholder_test_dataless;
  o.disk_type = [](const std::filesystem::path& p) { return disktype::probe(p); };
  // Without a writer side_index stays unset, and the options are returned all the same, with no
  // message.
  if (auto w = sidestore::create_writer(j.roots, j.db_path, j.job)) o.side_index = std::make_shared<sidestore::SideIndex>(*w);
  return o;
}

std::optional<ScannedFolder> scan_folder(const std::filesystem::path& dir, const std::filesystem::path& db_dir) {
  auto j = new_folder_job(dir, db_dir);
  if (!j) return std::nullopt;
  auto sources = db::list_sources(j->conn, j->job);
  if (!sources) return std::fprintf(stderr, "sources: %s\n", sources.error().text.c_str()), std::nullopt;
  scan::ScanOptions o = app_scan_options(*j);
  scan::ScanRun run;
  const auto t0 = std::chrono::steady_clock::now();
  auto totals = scan::run_scan(j->conn, j->job, *sources, o, run);
  if (!totals) return std::fprintf(stderr, "scan: %s\n", totals.error().text.c_str()), std::nullopt;
  // A partial scan gives no result, since its seconds would not cover the whole folder.
  if (!totals->complete) return std::fprintf(stderr, "scan: not complete\n"), std::nullopt;
  // Taken before the ledger is recorded, so that work stays out of the figure.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (auto l = db::record_scan_ledger(j->conn, j->job); !l)
    return std::fprintf(stderr, "ledger: %s\n", l.error().text.c_str()), std::nullopt;
  return ScannedFolder{run.files_seen.load(), seconds};
}

std::int64_t peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in KiB already, so no conversion is needed.
  return u.ru_maxrss;
}

}  // namespace lu::bench
