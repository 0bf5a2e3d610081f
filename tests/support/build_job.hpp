// A job database with the rows a build reads, written by the tests themselves: files with
// their ledger outcomes, assets, review groups and decisions, library copies and their
// read-backs, as the scan, the analysis, the review and the copy engine would leave them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/review/review_rules.hpp"
#include "core/store/settings.hpp"
#include "support/jobdb.hpp"

namespace lu::test {

struct BuildDb : JobDb {
  std::int64_t source = add_source((dir / "photos").string());

  BuildDb() { std::filesystem::create_directories(dir / "photos"); }

  // A file of the job with its ledger outcome (none: no ledger row).
  void file(std::int64_t id, std::uint64_t size, std::optional<std::string> outcome = "kept",
            std::optional<std::int64_t> asset = std::nullopt, std::optional<std::string> best_date = std::nullopt,
            std::optional<std::int64_t> target = std::nullopt, std::int64_t in_source = 0) {
    conn.prepare(
            "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, asset_id, best_date, blake3)"
            " VALUES (?1,?2,?3,?4,?5,0,'photo','jpg',?6,?7,?8)")
        ->bind_all(id, job, in_source ? in_source : source, "f" + std::to_string(id) + ".jpg", size, asset, best_date,
                   key(id))
        .run()
        .value();
    if (outcome) ledger(id, *outcome, target);
  }
  static std::string key(std::int64_t id) {
    std::string k = std::to_string(id);
    return std::string(64 - k.size(), 'a') + k;
  }
  void ledger(std::int64_t id, const std::string& outcome, std::optional<std::int64_t> target = std::nullopt) {
    conn.prepare("INSERT OR REPLACE INTO ledger(job_id, file_id, outcome, target_file_id) VALUES (?1,?2,?3,?4)")
        ->bind_all(job, id, outcome, target)
        .run()
        .value();
  }
  void asset(std::int64_t id, std::int64_t primary) {
    conn.prepare("INSERT INTO assets(id, job_id, kind, primary_file_id, rule, members) VALUES (?1,?2,'single',?3,'test',1)")
        ->bind_all(id, job, primary)
        .run()
        .value();
  }
  void effective(std::int64_t id, const std::string& date) {
    conn.prepare("INSERT INTO date_effective(file_id, job_id, date, precision, fixes) VALUES (?1,?2,?3,'second','[]')")
        ->bind_all(id, job, date)
        .run()
        .value();
  }
  // A look-alike group that a person reviews; `decided` stores a decision keeping `keeper`.
  void group(std::int64_t id, std::int64_t keeper, const std::vector<std::int64_t>& members) {
    conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes)"
                 " VALUES (?1,?2,'lookalike',?3,0,?4,0)")
        ->bind_all(id, job, keeper, members.size())
        .run()
        .value();
    for (auto m : members) {
      conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1,?2,?3,?4)")
          ->bind_all(id, job, m, m == keeper ? 1 : 0)
          .run()
          .value();
    }
  }
  void decide(std::int64_t group, std::int64_t keeper) {
    auto refused = review::save_decision(conn, job, review::Decision{group, keeper, {}});
    if (!refused || *refused) throw std::runtime_error("decision refused");
  }
  // A library copy as the copy engine records it, with its read-back when `verified`.
  void copied(std::int64_t id, std::uint64_t size, bool verified = false) {
    conn.prepare("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (?1,?2,?3,?4,?5)")
        ->bind_all(id, job, "2024/2024-01/f" + std::to_string(id) + ".jpg", key(id), size)
        .run()
        .value();
    if (verified) {
      // The read-back's SHA-256 too, so the manifest takes the proven digests without a
      // file to read.
      conn.prepare("INSERT INTO library_verified(file_id, job_id, ok, sha256) VALUES (?1,?2,1,?3)")
          ->bind_all(id, job, key(id))
          .run()
          .value();
    }
  }
  void set(const char* key_name, const std::string& value) { settings::set(conn, job, key_name, value).value(); }
  std::int64_t count(const char* sql) { return scalar(sql); }
};

}  // namespace lu::test
