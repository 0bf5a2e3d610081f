// The start of a library build on a large job: the run row and the set-aside rows that
// freeze the review's decisions (one transaction), then the work lists the job reads
// before its phases (copies to make, set-aside assets and merged copies to place).
//
// usage: build_start_bench make <db> <files>   a job of <files> kept files, every two of
//                                              them a decided look-alike pair (one kept,
//                                              one set aside)
//        build_start_bench run <db>            times the start on it; prints
//                                              "<seconds> <set-aside rows> <copy tasks>"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/build/apply_run.hpp"
#include "core/build/apply_start.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

namespace {
namespace fs = std::filesystem;

lu::db::Connection open(const fs::path& db) {
  auto roots = lu::guard::writable_root(db.parent_path()).value();
  return lu::db::open_job_db(roots, db).value();
}

void check(const lu::Status& s) {
  if (!s) {
    std::fprintf(stderr, "build_start_bench: %s\n", s.error().text.c_str());
    std::exit(1);
  }
}

void make(const fs::path& path, int files) {
  auto conn = open(path);
  std::int64_t job = lu::db::create_job(conn).value();
  check(conn.exec("INSERT INTO sources(job_id, kind, path) VALUES (1, 'folder', '/photos')"));
  auto tx = lu::db::begin_transaction(conn).value();
  auto file = conn.prepare(
                      "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3, best_date)"
                      " VALUES (?1,?2,1,?3,?4,0,'photo','jpg',?5,'2019-05-01 10:00:00')")
                  .value();
  auto ledger = conn.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1,?2,'kept')").value();
  auto group = conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes)"
                            " VALUES (?1,?2,'lookalike',?3,0,2,0)")
                   .value();
  auto member =
      conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1,?2,?3,?4)").value();
  auto decision = conn.prepare("INSERT INTO review_decisions(job_id, group_id, keeper_file_id, saved_file_ids, source,"
                               " decided_at) VALUES (?1,?2,?3,'[]','user',0)")
                      .value();
  for (int id = 1; id <= files; ++id) {
    check(file.bind_all(id, job, fmt::format("DCIM/{:03d}/IMG_{:06d}.JPG", id / 1000, id), 3'000'000 + id,
                        fmt::format("{:064x}", id))
              .run());
    check(ledger.bind_all(job, id).run());
    if (id % 2 == 0) {
      int g = id / 2;
      check(group.bind_all(g, job, id - 1).run());
      check(member.bind_all(g, job, id - 1, 1).run());
      check(member.bind_all(g, job, id, 0).run());
      check(decision.bind_all(job, g, id - 1).run());
    }
  }
  check(tx.commit());
  check(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

void run(const fs::path& path) {
  auto conn = open(path);
  auto t0 = std::chrono::steady_clock::now();
  check(lu::apply::create_run(conn, 1, "/library"));
  auto tasks = lu::apply::pending_copies(conn, 1).value();
  auto aside = lu::apply::pending_set_aside(conn, 1).value();
  auto merged = lu::apply::pending_merged(conn, 1).value();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto rows = conn.prepare("SELECT count(*) FROM apply_set_aside")->query_int().value().value_or(0);
  std::printf("%.3f %lld %zu\n", secs, static_cast<long long>(rows), tasks.size());
  (void)aside;
  (void)merged;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") {
    make(argv[2], std::atoi(argv[3]));
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "run") {
    run(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: build_start_bench make <db> <files> | run <db>\n");
  return 2;
}
