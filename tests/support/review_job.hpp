// A job for the review's engine tests: one folder source "/photos" and files 1..9 of
// it ("d/<id>.jpg"; file 9 is the member "inner/a.jpg" of "t.zip"), with analysis groups
// written straight into the tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/jobdb.hpp"

namespace lu::test {

struct ReviewJob : JobDb {
  std::int64_t source = 0;

  ReviewJob() {
    source = add_source("/photos");
    auto file = conn.prepare(
                        "INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, 1, 0, 'photo', 'jpg')")
                    .value();
    for (int id = 1; id <= 9; ++id) {
      std::string zip = id == 9 ? "inner/a.jpg" : "";
      file.bind_all(id, job, source, id == 9 ? "t.zip" : "d/" + std::to_string(id) + ".jpg", zip).run().value();
    }
  }

  void group(std::int64_t id, const char* cls, std::optional<std::int64_t> keeper, std::vector<std::int64_t> members,
             bool is_auto = false) {
    conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, 0, 0)")
        ->bind_all(id, job, cls, keeper, is_auto ? 1 : 0)
        .run()
        .value();
    for (auto m : members) {
      conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1, ?2, ?3, ?4)")
          ->bind_all(id, job, m, keeper == m ? 1 : 0)
          .run()
          .value();
    }
  }

  // Runs SQL on the job's connection, ?1 bound to the job id when the text names it.
  void run(const std::string& sql) {
    auto st = conn.prepare(sql).value();
    if (sql.find("?1") != std::string::npos) st.bind(1, job);
    st.run().value();
  }

  // The stored saved list of the group's decision; none without a decision.
  std::optional<std::string> stored_saved(std::int64_t group_id) {
    return conn.prepare("SELECT saved_file_ids FROM review_decisions WHERE job_id=?1 AND group_id=?2")
        ->bind_all(job, group_id)
        .query_text()
        .value();
  }

  std::int64_t decisions() { return scalar("SELECT count(*) FROM review_decisions"); }

  // What a library build writes when it starts: its run row and the job's fact.
  void start_build() {
    run("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) "
        "VALUES (?1, '/lib', 'running', 'copy', 0, 0)");
    run("UPDATE jobs SET build_started=1 WHERE id=?1");
  }
};

}  // namespace lu::test
