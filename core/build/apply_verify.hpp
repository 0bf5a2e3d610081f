// The read-back of the library: every copy not yet proven is read from the disk (the
// page cache kept out, so the disk's bytes are what is checked), its BLAKE3 compared with
// the digest recorded when it was copied, and its SHA-256 kept for the SHA-256 manifest;
// then the extras (saved heads, sidecars) are proven the same way. One failure stops the
// build before any manifest is written. Each proof is committed as it is made, so a
// proven copy is never read again.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/build/apply_build.hpp"
#include "core/store/hashio.hpp"

namespace lu::apply {

// Copies read at the same time by one batch of the read-back.
inline constexpr std::size_t kReadBackBatch = 8;

// Stores the file's proof: ok with the SHA-256 when the read BLAKE3 equals `expected`,
// else not ok with the detail ("BLAKE3 mismatch", or the read's failure text). Answers
// (ok, detail) or the database error.
Result<std::pair<bool, std::optional<std::string>>> record_verified(
    sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id, std::string_view expected,
    const std::expected<hashio::HashOut, std::string>& read);

// The verify phase's step. Success, the pause signal, a database error, or
// "<n> copies failed the read-back: " with the first five failures.
Status read_back_library(BuildContext& ctx);

}  // namespace lu::apply
