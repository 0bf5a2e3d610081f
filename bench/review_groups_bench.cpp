// Pages of the review listing over a generated job: 100,000 look-alike groups by default,
// two or three members each, with dates, cameras, sizes and verdict values that give the
// groups different risks. Prints the time to score the class and the milliseconds per
// page of 500 groups (scoring, rows, members, labels and the JSON answer), at the start,
// the middle and the end of the list.
//
// usage: review_groups_bench <work folder> [groups]
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "core/review/review_page.hpp"
#include "core/review/review_risk.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/review.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The double-based duration converts without a cast and keeps the fraction, so a page that takes
// under a millisecond does not print as zero.
double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Fills the job with rows computed from the group number alone, so two runs with the same group
// count score the same data. The ids are chosen here rather than read back, which lets members and
// groups name their files directly.
void fill(lu::db::Connection& conn, std::int64_t job, int groups) {
  // One transaction holds all the inserts, about 600,000 at the default size; outside it SQLite
  // would commit each one separately.
  conn.exec("BEGIN").value();
  auto src = conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/bench/photos')").value();
  src.bind(1, job).run().value();
  // Read before any other insert on this connection, since the next one would change it.
  std::int64_t source = conn.last_insert_rowid();
  auto file = conn.prepare(
                      "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, width, height, "
                      "best_date, make, model, decode_ok, ends_with_eoi) "
                      "VALUES (?1,?2,?3,?4,?5,0,'photo','jpg',?6,?7,?8,?9,?10,1,1)")
                  .value();
  auto group = conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, keeper_reason, auto, "
                            "files, bytes) VALUES (?1,?2,'lookalike',?3,'largest',0,?4,?5)")
                   .value();
  auto member = conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper, verdict, tile_max, "
                             "mean_diff) VALUES (?1,?2,?3,?4,?5,?6,?7)")
                    .value();
  // Runs on across groups: group 1 takes files 1 to 3, group 2 takes 4 and 5. The first file of
  // each group is its keeper.
  std::int64_t next = 1;
  for (int g = 1; g <= groups; ++g) {
    int members = 2 + g % 2;
    std::int64_t keeper = next;
    for (int m = 0; m < members; ++m, ++next) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      file.reset();
      // Differences within a group hang on its divisors: 3 shrinks the width per member, 5 moves
      // the day, 7 changes the second member's make. Group 105 has all three: widths 4000, 3000
      // and 2000, days 10 to 12 of 2005-07, and a Nikon in the middle.
      file.bind_all(next, job, source, fmt::format("{}/{}/IMG_{}.jpg", 2000 + g % 20, g % 12 + 1, next), 2'000'000 + next,
                    4000 - (m * 1000 * (g % 3 == 0)), 3000, fmt::format("20{:02}-0{}-1{} 10:00:00", g % 20, g % 9 + 1, m * (g % 5 == 0)),
                    m == 1 && g % 7 == 0 ? "Nikon" : "Canon", "EOS 5D")
          .run()
          .value();
      member.reset();
      // Both stay null for the keeper. The others share their group's values, tile from 0 to 11.99
      // and mean from 0 to 2.99; group 100 gets 1.00 and 2.00.
      std::optional<double> tile, mean;
      if (m > 0) tile = (g * 37 % 1200) / 100.0, mean = (g * 11 % 300) / 100.0;
      member.bind_all(g, job, next, m == 0 ? 1 : 0, m == 0 ? std::nullopt : std::optional<std::string>("lookalike"), tile, mean)
          .run()
          .value();
    }
    group.reset();
    group.bind_all(g, job, keeper, members - 1, (members - 1) * 2'000'000).run().value();
  }
  conn.exec("COMMIT").value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: review_groups_bench <work folder> [groups]\n");
    return 2;
  }
  int groups = argc > 2 ? std::stoi(argv[2]) : 100'000;
  auto roots = lu::guard::writable_root(argv[1]).value();
  auto conn = lu::db::open_job_db(roots, roots.roots.front() / "bench.db").value();
  auto job = lu::db::create_job(conn).value();
  auto start = Clock::now();
  fill(conn, job, groups);
  std::printf("filled %d groups in %.0f ms\n", groups, ms(start));

  {
    auto st = conn.prepare(
      "SELECT m.group_id, f.decode_ok, f.ends_with_eoi, f.embedded_payload, m.tile_max, m.mean_diff, f.make, "
      "f.model, f.best_date, f.width, f.height "
      "FROM analysis_groups g JOIN analysis_members m ON m.group_id=g.id JOIN files f ON f.id=m.file_id "
      "WHERE g.job_id=?1 AND g.class=?2").value();
    // Run twice so that the second time shows the join with its pages already read. The callback
    // only counts, leaving scoring work out of the figure.
    for (int i = 0; i < 2; ++i) {
      st.reset();
      st.bind_all(job, "lookalike");
      start = Clock::now();
      int n = 0;
      st.each_row([&](lu::sqlite::Statement&) { ++n; }).value();
      std::printf("member rows alone (the floor of scoring): %d rows in %.1f ms\n", n, ms(start));
    }
  }
  for (int i = 0; i < 3; ++i) {
    start = Clock::now();
    auto scored = lu::review::load_groups(conn, job, lu::analysis::AnalysisClass::lookalike).value();
    std::printf("scored %zu groups in %.1f ms\n", scored.size(), ms(start));
  }

  double worst = 0, total = 0;
  int pages = 0;
  // By default the offsets are 0, 50,000 and 99,500, the last leaving exactly 500 groups.
  for (std::uint64_t offset : {std::uint64_t(0), std::uint64_t(groups / 2), std::uint64_t(groups - 500)}) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      start = Clock::now();
      // Made anew for each repeat, so no page starts with what an earlier call left in it.
      lu::analysis::SourceRoots source_roots;
      auto page = lu::review::gather_review_page(conn, job, lu::analysis::AnalysisClass::lookalike, offset, 500, source_roots)
                      .value();
      std::string answer = lu::app::page_json(page).dump();
      // Taken after the JSON text is built and before printing, so console output is not counted.
      double took = ms(start);
      worst = std::max(worst, took);
      total += took;
      ++pages;
      // Later repeats show only in the average and the worst, which cover all nine pages.
      if (repeat == 0) std::printf("page at %llu: %zu groups, %zu bytes, %.1f ms\n", (unsigned long long)offset, page.size(), answer.size(), took);
    }
  }
  std::printf("review_groups: %.1f ms per page of 500 on average, %.1f ms at worst (%d pages)\n", total / pages, worst, pages);
  return 0;
}
