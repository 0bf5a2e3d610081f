// The safe-to-erase gate and the cloud proof on a generated job of FILES files (default
// 500,000) in 20 sources: 18 folders and one Google Takeout export as a zip and an
// unpacked folder. Nearly every file is kept and copied, one in seven is an exact copy of
// a file of another source, one in fifty is set aside, one in a hundred unreadable; a
// tenth of the export's files are sidecars, its photos sit in 40 albums.
//
//   gate_bench make <db> [files]   writes the job
//   gate_bench run <db>            times gate_status, source_gate, cloud_proof and one
//                                  page of cloud_only_items on connections whose cache is
//                                  cut as that of the program's connection for commands
//                                  (each: the first call on a new connection, then the
//                                  best of five, then the first call after another
//                                  connection wrote), prints each
//                                  statement's query plan on stderr, and one line
//                                  "gate_ms source_ms proof_ms page_ms gate_first
//                                   source_first proof_first page_first proof_total
//                                   proof_cloud_only gate_after source_after proof_after
//                                   page_after gate_pages source_pages proof_pages
//                                   page_pages" (pages: read into the empty cache by the
//                                   first call)
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/cloud/gate.hpp"
#include "core/cloud/gate_records.hpp"
#include "core/cloud/leave_cloud.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kSources = 20;
constexpr std::int64_t kZip = 19, kFolder = 20;

double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

int make(const std::filesystem::path& path, std::int64_t files) {
  auto roots = lu::guard::writable_root(path.parent_path()).value();
  auto conn = lu::db::open_job_db(roots, path).value();
  const std::int64_t job = lu::db::create_job(conn).value();
  conn.exec("BEGIN").value();
  auto source = conn.prepare("INSERT INTO sources(id, job_id, kind, path) VALUES (?1,?2,?3,?4)").value();
  for (std::int64_t s = 1; s <= kSources; ++s) {
    const char* kind = s == kZip ? "takeout_zip" : s == kFolder ? "takeout_folder" : s % 2 ? "folder" : "disk";
    source.bind_all(s, job, kind, fmt::format("/bench/source {}", s)).run().value();
  }
  auto file = conn.prepare(
                      "INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext, album, "
                      "best_date, blake3) VALUES (?1,?2,?3,?4,?5,?6,0,?7,'jpg',?8,?9,?10)")
                  .value();
  auto ledger = conn.prepare("INSERT INTO ledger(job_id, file_id, outcome, target_file_id) VALUES (?1,?2,?3,?4)").value();
  auto copy = conn.prepare("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (?1,?2,?3,?4,?5)").value();
  auto verified = conn.prepare("INSERT INTO library_verified(file_id, job_id, ok, sha256) VALUES (?1,?2,1,'x')").value();
  auto effective = conn.prepare("INSERT INTO date_effective(file_id, job_id, date, precision, fixes) VALUES (?1,?2,?3,'second',?4)").value();
  auto group = conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) VALUES (?1,?2,'duplicate',?3,1,2,0)").value();
  auto member = conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1,?2,?3,?4)").value();
  const std::int64_t per_source = files / kSources;
  for (std::int64_t id = 1; id <= files; ++id) {
    const std::int64_t s = std::min(kSources, (id - 1) / per_source + 1);
    const bool cloud = s == kZip || s == kFolder;
    const bool sidecar = cloud && id % 10 == 3;
    const std::string date = fmt::format("{:04}-{:02}-{:02} 12:00:00", 2000 + id % 24, id % 12 + 1, id % 28 + 1);
    const std::string name = fmt::format("IMG_{:06}.{}", id, sidecar ? "json" : "jpg");
    const std::string rel = s == kZip ? "takeout-001.zip" : fmt::format("Photos/{}/{}", id % 500, name);
    const std::string entry = s == kZip ? fmt::format("Takeout/Google Photos/Album {}/{}", id % 40, name) : "";
    const std::optional<std::string> album = cloud ? std::optional(fmt::format("Album {}", id % 40)) : std::nullopt;
    const std::string key = fmt::format("{:064x}", id);
    file.bind_all(id, job, s, rel, entry, 1000 + id % 5000, sidecar ? "sidecar" : "photo", album, date, key).run().value();
    // An exact copy of the file one source earlier (from the second source on).
    const bool duplicate = id % 7 == 0 && id > per_source && !sidecar;
    const char* outcome = duplicate ? "duplicate_of" : id % 100 == 1 ? "unreadable" : id % 50 == 2 ? "set_aside" : "kept";
    const std::optional<std::int64_t> target = duplicate ? std::optional(id - per_source) : std::nullopt;
    ledger.bind_all(job, id, outcome, target).run().value();
    if (std::string_view(outcome) == "kept" || std::string_view(outcome) == "set_aside") {
      copy.bind_all(id, job, fmt::format("{}/{}", 2000 + id % 24, name), key, 1000).run().value();
      verified.bind_all(id, job).run().value();
    }
    if (id % 5 == 0) effective.bind_all(id, job, date, cloud ? "takeout_date" : "tz").run().value();
    if (duplicate) {
      group.bind_all(id, job, id - per_source).run().value();
      member.bind_all(id, job, id - per_source, 1).run().value();
      member.bind_all(id, job, id, 0).run().value();
    }
  }
  conn.exec("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (1,'/bench/library','done','done',0,0)").value();
  conn.exec("COMMIT").value();
  conn.exec("ANALYZE").value();
  return 0;
}

void print_plan(lu::db::Connection& conn, const std::string& label, std::string_view sql, int params) {
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + std::string(sql)).value();
  for (int i = 1; i <= params; ++i) st.bind(i, i == 1 ? 1 : kZip);
  std::fprintf(stderr, "%s:\n", label.c_str());
  (void)st.each_row([](lu::sqlite::Statement& row) { std::fprintf(stderr, "  %s\n", row.text(3).value_or("").c_str()); });
}

struct Times {
  double first = 0, best = 1e18, after_write = 0;
  int first_pages = 0;
};

// Pages read into the connection's cache since the last call.
int cache_misses(lu::db::Connection& conn) {
  int now = 0, high = 0;
  sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &now, &high, 1);
  return now;
}

// The first call on a new connection (its page cache empty, and the process's memory not
// yet used for pages), the best of five on that connection, and the first call after
// another connection wrote (which empties the cache in WAL mode, the common case in the
// program: the job threads write on their own connections).
Times time(const std::filesystem::path& path, const std::function<bool(lu::db::Connection&)>& work) {
  auto roots = lu::guard::writable_root(path.parent_path()).value();
  auto conn = lu::db::open_job_db(roots, path).value();
  lu::db::trim_memory(conn).value();  // as the program's connection for commands is
  auto other = lu::db::open_job_db(roots, path).value();
  Times out;
  cache_misses(conn);
  auto t = Clock::now();
  if (!work(conn)) std::exit(1);
  out.first = ms(t);
  out.first_pages = cache_misses(conn);
  for (int i = 0; i < 5; ++i) {
    t = Clock::now();
    if (!work(conn)) std::exit(1);
    out.best = std::min(out.best, ms(t));
  }
  // A write that changes a byte: an unchanged row is not written at all.
  other.exec("UPDATE jobs SET created_at=created_at+1 WHERE id=1").value();
  t = Clock::now();
  if (!work(conn)) std::exit(1);
  out.after_write = ms(t);
  return out;
}

int run(const std::filesystem::path& path) {
  const std::int64_t job = 1;
  auto failed = [](const lu::Error& e) {
    std::fprintf(stderr, "%s\n", e.text.c_str());
    return false;
  };
  std::uint64_t total = 0, cloud_only = 0;
  const auto gate = time(path, [&](lu::db::Connection& conn) {
    auto s = lu::gate::gate_status(conn, job);
    return s ? s->sources.size() == kSources : failed(s.error());
  });
  const auto one = time(path, [&](lu::db::Connection& conn) {
    auto s = lu::gate::source_gate(conn, job, 7);
    return s ? s->has_value() : failed(s.error());
  });
  const auto proof = time(path, [&](lu::db::Connection& conn) {
    auto p = lu::leave_cloud::build_proof(conn, job, lu::leave_cloud::CloudService::google_photos);
    if (!p) return failed(p.error());
    total = p->total, cloud_only = p->cloud_only;
    return true;
  });
  const auto page = time(path, [&](lu::db::Connection& conn) {
    auto items = lu::leave_cloud::cloud_only_items(conn, job, kZip, 1000, 24);
    return items ? items->size() == 24 : failed(items.error());
  });
  auto roots = lu::guard::writable_root(path.parent_path()).value();
  auto conn = lu::db::open_job_db(roots, path).value();
  for (std::size_t i = 0; i < lu::gate::census_statements().size(); ++i) {
    const std::string_view sql = lu::gate::census_statements()[i];
    int params = 0;
    while (sql.find(fmt::format("?{}", params + 1)) != std::string_view::npos) ++params;
    print_plan(conn, fmt::format("gate census {}", i + 1), sql, params);
  }
  for (std::size_t i = 0; i < lu::gate::ledger_count_statements().size(); ++i) {
    print_plan(conn, fmt::format("source_gate count {}", i + 1), lu::gate::ledger_count_statements()[i], 2);
  }
  for (const auto& [label, sql] : lu::leave_cloud::load_statements()) print_plan(conn, label, sql, 2);
  std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %llu %llu %.1f %.1f %.1f %.1f %d %d %d %d\n", gate.best,
              one.best, proof.best, page.best, gate.first, one.first, proof.first, page.first,
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(cloud_only), gate.after_write,
              one.after_write, proof.after_write, page.after_write, gate.first_pages, one.first_pages,
              proof.first_pages, page.first_pages);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "make") return make(argv[2], argc > 3 ? std::stoll(argv[3]) : 500'000);
  if (argc >= 3 && std::string(argv[1]) == "run") return run(std::filesystem::absolute(argv[2]));
  std::fprintf(stderr, "usage: gate_bench make <db> [files] | gate_bench run <db>\n");
  return 2;
}
