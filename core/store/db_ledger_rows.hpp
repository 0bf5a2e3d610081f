// Every file of the job that has a ledger row, with its outcome and the file its copy is
// (for a duplicate or a merged file), streamed in the order of its source's path,
// rel_path and zip_entry: the rows the manifest's CSV lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/store/db.hpp"

namespace lu::db {

struct LedgerFileRow {
  std::int64_t id = 0;
  std::int64_t source_id = 0;
  std::string source_path;
  std::string rel_path;
  std::string zip_entry;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string blake3;  // "" when absent
  std::string outcome;
  std::string reason;  // "" when absent
  std::optional<std::int64_t> target_file_id;
  // The target's own row, when it exists.
  struct Target {
    std::int64_t source_id = 0;
    std::string rel_path;
    std::optional<std::string> zip_entry;
  };
  std::optional<Target> target;
};

Status for_each_ledger_file(Connection& conn, std::int64_t job_id, const std::function<void(const LedgerFileRow&)>& row);

}  // namespace lu::db
