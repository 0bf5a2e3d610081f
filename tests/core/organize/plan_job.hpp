// A job for plan tests: kept files written straight into the tables the plan reads
// (files, ledger, assets, date_effective, library_files, apply_set_aside), and readers of
// what the build stored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/organize/organize_plan.hpp"
#include "support/jobdb.hpp"
#include "support/media_rows.hpp"

namespace lu::test {

struct PlanJob : JobDb {
  std::int64_t disk = add_source("/photos/Disk A");

  // A kept photo of the source `disk` unless the row says otherwise.
  std::int64_t file(MediaRow row) {
    if (!row.source) row.source = disk;
    if (!row.outcome) row.outcome = "kept";
    return add_media(*this, row);
  }
  std::int64_t photo(std::string rel, std::optional<std::string> date, std::optional<std::string> folder = {}) {
    return file({.rel = std::move(rel), .best_date = std::move(date), .folder_name = std::move(folder)});
  }
  // Links the files into one asset whose primary is the first.
  std::int64_t asset(const std::vector<std::int64_t>& files) {
    run("INSERT INTO assets(job_id, kind, primary_file_id, rule, members) VALUES (?1, 'live', ?2, 'test', ?3)",
        job, files.front(), static_cast<std::int64_t>(files.size()));
    std::int64_t id = conn.last_insert_rowid();
    for (auto f : files) run("UPDATE files SET asset_id=?2 WHERE id=?1", f, id);
    return id;
  }
  // The date repair's effective date of a file (NULL for an undated one).
  void effective(std::int64_t file, std::optional<std::string> date) {
    run("INSERT OR REPLACE INTO date_effective(file_id, job_id, date, precision, fixes) VALUES (?1, ?2, ?3, 'second', '')",
        file, job, date);
  }
  void copied(std::int64_t file, const std::string& dest) {
    run("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (?1, ?2, ?3, 'b', 1)", file, job,
        dest);
  }
  void set_aside(std::int64_t file, std::int64_t primary) {
    run("INSERT INTO apply_set_aside(file_id, job_id, primary_file_id) VALUES (?1, ?2, ?3)", file, job, primary);
  }
  void build_started() {
    run("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) "
        "VALUES (?1, '/lib', 'running', 'copy', 0, 0)",
        job);
    run("UPDATE jobs SET build_started=1 WHERE id=?1", job);
  }

  template <class... Args>
  void run(const char* sql, const Args&... args) {
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error(st.error().text);
    auto done = st->bind_all(args...).run();
    if (!done) throw std::runtime_error(done.error().text);
  }

  organize::OrganizePlan build() {
    auto plan = organize::build_plan(conn, job);
    if (!plan) throw std::runtime_error(plan.error().text);
    return *plan;
  }
  // What a page sees after a write: the writer's refresh of the derived rows, then the read.
  organize::OrganizePlan load() {
    auto refreshed = organize::refresh_derived(conn, job);
    if (!refreshed) throw std::runtime_error(refreshed.error().text);
    return read();
  }
  // The read alone, which writes nothing.
  organize::OrganizePlan read() {
    auto plan = organize::load_plan(conn, job);
    if (!plan) throw std::runtime_error(plan.error().text);
    return *plan;
  }
  std::string stamp() {
    auto s = organize::plan_stamp(conn, job);
    if (!s) throw std::runtime_error(s.error().text);
    return *s;
  }

  struct Placed {
    std::string dest;
    std::string kind;
    std::optional<std::int64_t> event_id;
  };
  // The stored organize_files rows by file id.
  std::map<std::int64_t, Placed> placed() {
    std::map<std::int64_t, Placed> out;
    auto st = conn.prepare("SELECT file_id, dest, kind, event_id FROM organize_files WHERE job_id=?1");
    if (!st) throw std::runtime_error(st.error().text);
    auto done = st->bind(1, job).each_row(
        [&](sqlite::Statement& s) { out[*s.int64(0)] = {*s.text(1), *s.text(2), s.int64(3)}; });
    if (!done) throw std::runtime_error(done.error().text);
    return out;
  }
  std::string dest(std::int64_t file) { return placed().at(file).dest; }
};

}  // namespace lu::test
