// The naming run: for each event of the organize plan that clustering found and the
// person has not named or decided on, a contact sheet of up to 50 of its thumbnails is
// shown to the outside tool (never the photos themselves), its checked answer cached by
// the sheet's exact bytes and stored as a pending suggestion. Nothing is renamed here.
// Runs on the caller's thread with the caller's connection; one tool call at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai_names/ai_names_cli.hpp"
#include "core/ai_names/ai_names_records.hpp"
#include "core/ai_names/ai_names_suggest.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/image/decode.hpp"
#include "core/store/guard.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::ai_names {

inline constexpr std::size_t kSheetPhotos = 50;
inline constexpr std::uint32_t kSheetWidth = 1600;
inline constexpr std::uint32_t kMaxCell = 320;
inline constexpr int kSheetQuality = 80;
inline constexpr std::uint64_t kThumbDecodeLimit = 512ull << 20;
inline constexpr int kPromptVersion = 1;
inline constexpr std::string_view kDisabled = "ai_disabled: AI folder names are turned off";

// The JSON schema of the answer, byte for byte as the cache key and the tool see it.
std::string_view answer_schema();
// The prompt: the same for every event.
const std::string& build_prompt();
// The 20 arguments of the naming call.
std::vector<std::string> naming_args();

struct SheetGeometry {
  std::uint32_t cols = 1, cell = kMaxCell, width = kMaxCell, height = kMaxCell;
};
SheetGeometry sheet_geometry(std::size_t pictures);

// The pictures (1 to 50) shrunk into their cells on a dark sheet, as JPEG quality 80.
// The same pictures always give the same bytes. Error: the encoder's.
Result<Bytes> build_contact_sheet(std::span<const decode::Image> pictures);

// BLAKE3 of "lu-ai-names:v1", NUL, prompt, NUL, schema, NUL, sheet, as 64 hex digits.
std::string cache_key(std::string_view prompt, std::string_view schema, std::span<const std::uint8_t> sheet);

// The one input line: the request with the sheet as base64 and the prompt, keys sorted.
std::string request_line(std::span<const std::uint8_t> sheet, std::string_view prompt);

// Positions of the photos shown when there are n: all up to 50, else floor(k n / 50).
std::vector<std::size_t> pick_positions(std::size_t n);

// "YYYY-MM-DD", with " " and the place when there is one.
std::string event_label(const PlanEvent& event);

// The query of an event's photos (?1 job id, ?2 event key): the primary file of each
// asset once, photos only, undated first, then by date and id.
extern const std::string_view kEventPhotos;

// One call of the tool for one sheet: the checked answer, or why there is none.
std::expected<std::string, AiNamesError> ask_tool(const CliSettings& settings, std::string_view prompt,
                                                  std::string_view schema, std::span<const std::uint8_t> sheet,
                                                  const std::atomic<bool>* stop);

using ProgressSink = std::function<void(const AiNamesProgress&)>;

// The whole run. Errors end it without a record: kDisabled, the database's, an encoder's.
Result<AiNamesDone> name_events(sqlite::Connection& db, std::int64_t job_id, const CliSettings& settings,
                                const guard::WritableRoots& thumb_roots, const ProgressSink& progress,
                                const std::atomic<bool>& stop);

}  // namespace lu::ai_names
