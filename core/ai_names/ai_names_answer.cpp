/*
 * Turns the captured output of one tool run into a short name for a folder or into an error with a
 * code and a cut message. read_answer drives it: answer_lines parses stdout into JSON values, the
 * last "result" event is picked, and its structured output or its text goes to check_answer. When
 * there is no usable result, classify_failure searches the failure text for known words. Nothing
 * is kept between calls; the word tables are constant.
 */
#include "core/ai_names/ai_names_answer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <limits>

#include "core/base/text.hpp"

namespace lu::ai_names {

namespace {

// These are searched as substrings of lower-cased text, so an entry with a capital letter would
// never match. A stem such as "authenticat" covers both "authenticate" and "authentication".
constexpr std::array<std::string_view, 12> kLoginWords{
    "not logged in", "please run /login", "/login", "log in", "login", "sign in", "signed in",
    "authenticat",   "unauthorized",      "invalid api key", "oauth", "401"};
constexpr std::array<std::string_view, 8> kLimitWords{"429",         "rate limit",     "rate_limit",        "ratelimit",
                                                      "usage limit", "limit reached", "too many requests", "quota"};

// The scalar values of valid UTF-8 text (an invalid byte reads as U+FFFD).
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    // U8_NEXT moves i past the sequence itself and sets c negative for ill-formed bytes, so each
    // pass advances.
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

// The returned views point into s, which must outlive them. A start of npos means the scan is
// between words, so runs of blanks and blanks at either end yield no empty words.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len = text::first_char_len(s.substr(i));
    bool blank = text::trim_white_space(s.substr(i, len)).empty();
    if (blank && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

AiNamesError invalid(std::string message) { return {ErrorCode::invalid_output, std::move(message)}; }
// Marks a "what" string that was present but broke a rule, while plain invalid() covers answers of
// the wrong shape.
AiNamesError rejected(std::string_view reason) {
  return invalid("rejected \"what\": " + std::string(reason));
}

// Folds only A to Z; other bytes, including those of accented letters, must be equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Only the part after the last dot counts, and it must be 1 to 5 ASCII letters or digits.
// "beach.jpg" and "Mt.Fuji" match; "St. Ives" does not, because its last part starts with a blank.
bool looks_like_file_name(std::string_view s) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = s.substr(dot + 1);
  if (ext.empty() || ext.size() > 5) return false;
  for (char c : ext) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;  // a non-ASCII character makes it no extension (and longer than its bytes say)
  }
  return true;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

// The longer fence goes first: removing the bare one first would leave "json" in front of the
// object. The text must arrive trimmed, since the fences are looked for at its very ends.
std::string strip_fences(std::string_view s) {
  constexpr std::string_view open = "```json", bare = "```";
  while (s.starts_with(open)) s.remove_prefix(open.size());
  while (s.starts_with(bare)) s.remove_prefix(bare.size());
  while (s.ends_with(bare)) s.remove_suffix(bare.size());
  return trimmed(s);
}

bool is_type(const Json& v, std::string_view type) {
  if (!v.is_object()) return false;
  auto t = v.find("type");
  // The string test must come before get_ref, which throws on a value of another type.
  return t != v.end() && t->is_string() && t->get_ref<const std::string&>() == type;
}

// Only the status "rejected" counts; a rate limit event with another status does not turn a
// failure into rate_limited.
bool rate_limit_rejected(const Json& v) {
  if (!is_type(v, "rate_limit_event")) return false;
  auto info = v.find("rate_limit_info");
  if (info == v.end() || !info->is_object()) return false;
  auto status = info->find("status");
  return status != info->end() && status->is_string() && status->get_ref<const std::string&>() == "rejected";
}

std::string string_field(const Json& v, std::string_view key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> status_field(const Json& v) {
  auto it = v.find("api_error_status");
  if (it == v.end()) return std::nullopt;
  // nlohmann also answers true to is_number_integer for unsigned values, so these are handled
  // first. One above the int64 maximum reads as no status instead of wrapping to a negative
  // number.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::string cut_message(std::string_view s) {
  std::size_t i = 0, chars = 0;
  while (i < s.size() && chars < kMaxMessageChars) {
    i += text::first_char_len(s.substr(i));
    ++chars;
  }
  // A text of exactly 300 characters has i at its end here and comes back unmarked; one of 301 is
  // cut to 300 plus the ellipsis.
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "\u2026";
}

std::vector<Json> answer_lines(std::string_view out) {
  std::vector<Json> values;
  std::size_t start = 0;
  // The test is <= because output ending in a newline leaves start equal to the size; substr then
  // gives an empty line and the loop breaks.
  while (start <= out.size()) {
    std::size_t nl = out.find('\n', start);
    std::string_view line = out.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string_view t = text::trim_white_space(line);
    if (!t.empty()) {
      // With exceptions turned off, a line that is not JSON comes back as a discarded value, so
      // stray text among the events does no harm.
      Json v = Json::parse(t, nullptr, false);
      if (!v.is_discarded()) values.push_back(std::move(v));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return values;
}

std::optional<ErrorCode> classify_failure(std::string_view failure, std::optional<std::int64_t> status) {
  // A known status decides before the words do: 429 is rate_limited even if the text mentions a
  // login. Any other status, such as 500, falls through to the words.
  if (status) {
    if (*status == 401 || *status == 403) return ErrorCode::not_signed_in;
    if (*status == 429) return ErrorCode::rate_limited;
  }
  const std::string lower = text::to_lower(failure);
  for (std::string_view w : kLoginWords) {
    if (lower.find(w) != std::string::npos) return ErrorCode::not_signed_in;
  }
  for (std::string_view w : kLimitWords) {
    if (lower.find(w) != std::string::npos) return ErrorCode::rate_limited;
  }
  return std::nullopt;
}

std::expected<std::string, AiNamesError> check_answer(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid("not a JSON object"));
  // An empty object ends here too, as does one that has "what" beside another key.
  if (value.size() != 1) return std::unexpected(invalid("unexpected keys"));
  auto what = value.find("what");
  if (what == value.end() || !what->is_string()) return std::unexpected(invalid("missing \"what\" string"));
  const std::string s = trimmed(what->get_ref<const std::string&>());
  // The length limit counts scalar values, not bytes, so 40 accented letters still pass although
  // they take 80 bytes.
  const std::vector<char32_t> cs = scalars(s);
  if (cs.empty() || cs.size() > kMaxAnswerChars) return std::unexpected(rejected("empty or too long"));
  for (char32_t c : cs) {
    if (is_control(c) || std::u32string_view(U"/\\:<>|?*\"").find(c) != std::u32string_view::npos) {
      return std::unexpected(rejected("control or path characters"));
    }
  }
  // A dot inside the text may pass, but ".." may not stand anywhere. A leading '.' would hide the
  // folder, and '-' or '~' has a special meaning to command line tools and shells.
  if (s.find("..") != std::string::npos || s.starts_with('-') || s.starts_with('.') || s.starts_with('~')) {
    return std::unexpected(rejected("path-like"));
  }
  if (looks_like_file_name(s)) return std::unexpected(rejected("looks like a file name"));
  bool letter = false;
  for (char32_t c : cs) letter = letter || u_isUAlphabetic(static_cast<UChar32>(c));
  if (!letter) return std::unexpected(rejected("no letters"));
  // A match returns the spelling held in kOccasions, whatever case the answer used, and does so
  // before the word limit is applied.
  for (std::string_view occasion : kOccasions) {
    if (ascii_iequal(s, occasion)) return std::string(occasion);
  }
  const auto words = words_of(s);
  if (words.size() > kMaxAnswerWords) return std::unexpected(rejected("more than 4 words"));
  // Joining the words again collapses runs of blanks, so "Big  red   boat" becomes "Big red boat".
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

std::expected<std::string, AiNamesError> read_answer(const CliOutput& output) {
  // Both streams are converted before parsing because the JSON parser refuses ill-formed UTF-8,
  // and answer_lines would then drop the whole line.
  const std::string out = lossy_utf8(output.out), err = lossy_utf8(output.err);
  const std::vector<Json> events = answer_lines(out);
  bool rate_limited = false;
  // Points into events, which must stay unchanged for as long as result is used.
  const Json* result = nullptr;
  for (const Json& e : events) {
    rate_limited = rate_limited || rate_limit_rejected(e);
    if (is_type(e, "result")) result = &e;  // the last one wins
  }
  // Without a result event even a successful exit is an error. A rejected rate limit is reported
  // first, then a recognised word in either stream; otherwise the exit decides between
  // invalid_output and cli_failed.
  if (!result) {
    const std::string failure = err + "\n" + out;
    if (rate_limited) return std::unexpected(AiNamesError{ErrorCode::rate_limited, cut_message(trimmed(err))});
    if (auto code = classify_failure(failure, std::nullopt)) {
      return std::unexpected(AiNamesError{*code, cut_message(trimmed(failure))});
    }
    const std::string t = trimmed(failure);
    return std::unexpected(AiNamesError{output.success ? ErrorCode::invalid_output : ErrorCode::cli_failed,
                                        t.empty() ? std::string("no output") : cut_message(t)});
  }
  const std::string result_text = string_field(*result, "result");
  auto subtype = result->find("subtype");
  auto is_error = result->find("is_error");
  // Either sign is enough: is_error set to true, or a subtype string other than "success". Fields
  // that are absent or of another type do not count as failure.
  const bool failed = (is_error != result->end() && is_error->is_boolean() && is_error->get<bool>()) ||
                      (subtype != result->end() && subtype->is_string() && subtype->get<std::string>() != "success");
  if (output.success && !failed) {
    auto structured = result->find("structured_output");
    // Structured output is final: if check_answer refuses it, the text is not tried. Only an
    // absent or null value leads to the text below.
    if (structured != result->end() && !structured->is_null()) return check_answer(*structured);
    Json parsed = Json::parse(strip_fences(trimmed(result_text)), nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(invalid("the answer is not JSON"));
    return check_answer(parsed);
  }
  // The subtype is included so that its words can be classified too. The newlines keep a word from
  // forming across two parts.
  const std::string failure = result_text + "\n" + string_field(*result, "subtype") + "\n" + err;
  if (rate_limited) return std::unexpected(AiNamesError{ErrorCode::rate_limited, cut_message(trimmed(result_text))});
  // A status in the event outranks the words, and a failure that matches neither becomes
  // cli_failed.
  ErrorCode code = classify_failure(failure, status_field(*result)).value_or(ErrorCode::cli_failed);
  return std::unexpected(AiNamesError{code, cut_message(trimmed(failure))});
}

}  // namespace lu::ai_names
