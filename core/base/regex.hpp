// A small PCRE2 wrapper for the fixed recognisers of names and texts: UTF and Unicode
// properties always on (\d, \s, \w are Unicode classes), "$" only at the very end,
// JIT when the machine allows it. A compiled pattern is immutable and shared by all
// threads; each match call takes its own match data. Invalid UTF-8 in a subject never
// fails a call: such bytes simply match nothing that needs a character.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace lu::regex {

// The capture groups of one match; group 0 is the whole match. A group that did not
// take part in the match is absent. Views point into the subject given to the call.
class Match {
 public:
  std::size_t size() const { return groups_.size(); }
  std::optional<std::string_view> group(std::size_t i) const {
    return i < groups_.size() ? groups_[i] : std::nullopt;
  }
  // Byte offset of the start of group i in the subject, when the group took part.
  std::optional<std::size_t> start(std::size_t i) const {
    return i < starts_.size() ? starts_[i] : std::nullopt;
  }

 private:
  friend class Regex;
  std::vector<std::optional<std::string_view>> groups_;
  std::vector<std::optional<std::size_t>> starts_;
};

struct Options {
  bool caseless = false;  // same as a leading "(?i)"
};

class Regex {
 public:
  // Compiles a pattern; the error text names the pattern, the offset and PCRE2's reason.
  static Result<Regex> compile(std::string_view pattern, Options options = {});

  // For the program's own fixed patterns, which tests compile: a pattern that does not
  // compile is a programming error and ends the process with a message on stderr.
  // Meant for function-local statics, so that each pattern is compiled once on first use.
  explicit Regex(std::string_view pattern, Options options = {});

  // True when the pattern matches somewhere in the subject.
  bool search(std::string_view subject) const;
  // The first match, searching from the start of the subject; none when there is none.
  std::optional<Match> find(std::string_view subject) const;
  // Every run the pattern matches (left to right, never overlapping) replaced by the
  // literal text `with`. An empty match advances by one character.
  std::string replace_all(std::string_view subject, std::string_view with) const;

 private:
  struct Code;
  Regex() = default;
  std::optional<Match> find_at(std::string_view subject, std::size_t offset) const;
  std::shared_ptr<const Code> code_;
};

}  // namespace lu::regex
