#include "src/commands/support.hpp"

#include <optional>

#include "core/base/text.hpp"
#include "core/cards/sharecard_dir.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/guard_reveal.hpp"
#include "core/store/settings.hpp"
#include "shell/opener.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/app.hpp"

namespace lu::app::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOnboardedKey = "onboarded";

// The scalar value of the character at `i` (advancing `i`); an invalid byte reads as
// U+FFFD, which is neither white space nor a control character.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  std::size_t len = text::first_char_len(s.substr(i));
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  char32_t c = 0xFFFD;
  if (len == 1 && b(0) < 0x80) c = b(0);
  if (len == 2) c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (len == 3) c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if (len == 4) c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  i += len;
  return c;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The canonical form, or the path as stored when it cannot be had (a disk not
// connected, a folder removed).
fs::path canonical_or_as_is(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Roots that reveal_in_finder allows, read under the database lock: the job's sources
// and its library folder, then the share-card folder.
std::expected<std::vector<fs::path>, CommandError> allowed_roots(AppState& state) {
  std::vector<fs::path> roots;
  {
    auto db = lock_db(state);
    if (!db) return std::unexpected(db.error());
    auto sources = db::list_sources(**db, state.job_id);
    if (!sources) return std::unexpected(error_text(sources.error()));
    for (const auto& s : *sources) roots.push_back(canonical_or_as_is(s.path));
    // The library folder is the setting until library builds are stored with their folder.
    auto library = settings::get(**db, state.job_id, "library");
    if (!library) return std::unexpected(error_text(library.error()));
    if (*library && !(*library)->empty()) roots.push_back(canonical_or_as_is(fs::path(**library)));
  }
  roots.push_back(canonical_or_as_is(sharecard::cards_dir()));
  return roots;
}

// Whether `path` is one of the share cards saved in this run.
std::expected<bool, std::string> is_saved_card(AppState& state, const fs::path& path) {
  auto cards = state.saved_cards.lock();
  if (cards.poisoned()) {
    error_text(kPoisonedLock);
    return std::unexpected(std::string(kPoisonedLock));
  }
  for (const auto& card : *cards) {
    if (canonical_or_as_is(card).lexically_normal() == path) return true;
  }
  return false;
}

}  // namespace

CommandResult app_prefs(Call& call) {
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto value = settings::get(**db, settings::kAppWide, kOnboardedKey);
  if (!value) return std::unexpected(CommandError(value.error()));
  return page_json(records::AppPrefs{*value == std::optional<std::string>("1"), call.state.earlier_work});
}

CommandResult set_onboarded(Call& call) {
  const auto done = call.args.get<bool>("done");
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto stored = settings::set(**db, settings::kAppWide, kOnboardedKey, done ? "1" : "0");
  if (!stored) return std::unexpected(CommandError(stored.error()));
  return Json(nullptr);
}

std::string ui_log_message(std::string_view message, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < limit && end < message.size(); ++n) end += text::first_char_len(message.substr(end));
  return "ui: " + std::string(message.substr(0, end));
}

CommandResult log_ui(Call& call) {
  const auto level = call.args.get<std::string>("level");
  const auto message = call.args.get<std::string>("message");
  bool error = level.size() == 5 && text::to_lower(level) == "error";
  diagnostics::log(error ? "ERROR" : "INFO", ui_log_message(message));
  return Json(nullptr);
}

std::optional<std::string> checked_https(std::string_view url) {
  std::string_view trimmed = text::trim_white_space(url);
  if (trimmed.size() <= 8 || trimmed.substr(0, 8) != "https://") return std::nullopt;
  for (std::size_t i = 0; i < trimmed.size();) {
    char32_t c = next_scalar(trimmed, i);
    if (is_control(c) || text::is_white_space(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

CommandResult open_url(Call& call) {
  const auto url = call.args.get<std::string>("url");
  auto checked = checked_https(url);
  if (!checked) return std::unexpected(std::string("not_https"));
  auto opened = shell::open_url(*checked);
  if (!opened) {
    diagnostics::log("ERROR", opened.error());
    return std::unexpected(opened.error());
  }
  return Json(nullptr);
}

bool path_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing empty name of "/a/b/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

CommandResult reveal_in_finder(Call& call) {
  const auto given = call.args.get<std::string>("path");
  if (auto text = check_path_text(given); !text) return std::unexpected(text.error());
  std::string_view trimmed = text::trim_white_space(given);
  if (trimmed.empty() || trimmed.front() != '/') return std::unexpected(std::string("not_absolute"));
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(trimmed)), ec);
  if (ec) return std::unexpected(std::string("not_found"));
  auto roots = allowed_roots(call.state);
  if (!roots) return std::unexpected(roots.error());
  bool allowed = false;
  for (const auto& root : *roots) allowed = allowed || path_within(canonical, root);
  if (!allowed) {
    auto card = is_saved_card(call.state, canonical);
    if (!card) return std::unexpected(card.error());
    allowed = *card;
  }
  if (!allowed) return std::unexpected(std::string("not_allowed"));
  // The checked canonical path is shown, never the text the page sent: a link swapped in
  // after the check cannot point the file manager elsewhere.
  auto shown = guard::reveal_path(canonical);
  if (!shown) return std::unexpected(error_text(shown.error()));
  return Json(nullptr);
}

}  // namespace lu::app::commands
