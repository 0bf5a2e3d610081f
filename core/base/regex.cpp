// Compiles patterns with PCRE2 and runs searches and replacements over byte strings. compile()
// reports a bad pattern as an Error; the public constructor goes through it and aborts instead.
// search, find and replace_all rest on find_at, which turns PCRE2's offsets into a Match of views,
// so the subject's bytes must outlive that Match. The width macro has to come before pcre2.h,
// since it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/base/regex.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace lu::regex {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// Rust-like semantics for our patterns: Unicode classes, "$" only at the true end, and
// subjects that may hold invalid UTF-8 (file names are bytes) without an error.
constexpr std::uint32_t kBaseOptions =
    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;

std::string pcre_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  return n < 0 ? "unknown error" : std::string(reinterpret_cast<const char*>(buffer), n);
}

// Length of the character at `at`, judged by its lead byte alone and cut to the bytes left; a
// stray continuation byte counts as 1. For a lone 0xE2 at the end the lead says 3 and min gives 1.
// `at` must lie inside s.
std::size_t utf8_step(std::string_view s, std::size_t at) {
  auto lead = static_cast<unsigned char>(s[at]);
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(len, s.size() - at);
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, Options options) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  std::uint32_t flags = kBaseOptions | (options.caseless ? PCRE2_CASELESS : 0);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &err, &offset, nullptr);
  if (code == nullptr) {
    return fail(Error::invalid_input("bad regular expression " + std::string(pattern) +
                                     " at offset " + std::to_string(offset) + ": " +
                                     pcre_message(err)));
  }
  // JIT is an optimisation only; without it the interpreter gives the same answers.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  Regex re;
  auto holder = std::make_shared<Code>();
  holder->code = code;
  re.code_ = std::move(holder);
  return re;
}

Regex::Regex(std::string_view pattern, Options options) {
  auto compiled = compile(pattern, options);
  if (!compiled) {
    std::fprintf(stderr, "lumbra: %s\n", compiled.error().text.c_str());
    std::abort();
  }
  code_ = std::move(compiled->code_);
}

std::optional<Match> Regex::find_at(std::string_view subject, std::size_t offset) const {
  using Data = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;
  Data data(pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
  if (!data) return std::nullopt;
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       offset, 0, data.get(), nullptr);
  // No match, or a resource limit hit on hostile input: both read as "does not match".
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  std::uint32_t groups = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  Match m;
  for (std::uint32_t i = 0; i <= groups; ++i) {
    // rc is one more than the highest group that took part. For (a)|(b), the subject a gives rc 2,
    // so group 2 lies beyond rc; the subject b gives rc 3 with group 1 at PCRE2_UNSET. Hence both
    // tests.
    bool set = i < pairs && i < static_cast<std::uint32_t>(rc) && ov[2 * i] != PCRE2_UNSET;
    if (set) {
      m.groups_.push_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
      m.starts_.push_back(ov[2 * i]);
    } else {
      m.groups_.push_back(std::nullopt);
      m.starts_.push_back(std::nullopt);
    }
  }
  return m;
}

bool Regex::search(std::string_view subject) const { return find_at(subject, 0).has_value(); }

std::optional<Match> Regex::find(std::string_view subject) const { return find_at(subject, 0); }

std::string Regex::replace_all(std::string_view subject, std::string_view with) const {
  std::string out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    // The whole subject is passed with an offset, not a cut-off tail, so that ^ and lookbehind
    // still see the text before pos.
    auto m = find_at(subject, pos);
    if (!m) break;
    std::size_t start = *m->start(0);
    std::size_t end = start + m->group(0)->size();
    out.append(subject.substr(pos, start - pos));
    out.append(with);
    // An empty match would be found again at the same place, so one character is copied and passed
    // over. Replacing x* in ab with - gives -a-b-: empty matches before a, before b and at the
    // end, which is why the loop also runs with pos equal to the size.
    if (end == start) {
      if (end >= subject.size()) {
        pos = subject.size() + 1;
        break;
      }
      std::size_t step = utf8_step(subject, end);
      out.append(subject.substr(end, step));
      end += step;
    }
    pos = end;
  }
  if (pos < subject.size()) out.append(subject.substr(pos));
  return out;
}

}  // namespace lu::regex
