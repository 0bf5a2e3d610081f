// Reading a command's arguments from its request: each key of the JSON object converted
// to the parameter's type, with the texts the page sees for a missing key, a bytes
// payload or a value of the wrong type. Assumes small objects (a handful of keys).
// Never converts loosely: a float is no integer, a number no text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/host.hpp"

namespace lu::app {

using shell::Json;

// Conversions of one JSON value; the error is the reader's description of a mismatch.
std::expected<std::string, std::string> json_to(const Json& v, std::string*);
std::expected<bool, std::string> json_to(const Json& v, bool*);
std::expected<std::int64_t, std::string> json_to(const Json& v, std::int64_t*);
std::expected<std::uint64_t, std::string> json_to(const Json& v, std::uint64_t*);
std::expected<std::int32_t, std::string> json_to(const Json& v, std::int32_t*);
std::expected<std::uint32_t, std::string> json_to(const Json& v, std::uint32_t*);
std::expected<std::vector<std::int64_t>, std::string> json_to(const Json& v, std::vector<std::int64_t>*);
std::expected<std::vector<std::string>, std::string> json_to(const Json& v, std::vector<std::string>*);
std::expected<Json, std::string> json_to(const Json& v, Json*);

// The JSON reader's name of a value's type ("a string", "a boolean", "null", ...).
std::string json_kind(const Json& v);

// A text argument that becomes a path: refused with "A path cannot contain a NUL
// character." when it holds one, since the system would see only the text before it
// (a different path). Every command that turns an argument into a path checks it.
std::expected<void, std::string> check_path_text(std::string_view text);

class ArgReader {
 public:
  ArgReader(std::string command, const shell::Args& payload) : command_(std::move(command)), payload_(&payload) {}

  // The value under `key`. Errors: "invalid args `key` for command `name`: " and the
  // cause (missing key, bytes payload, or the type mismatch).
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    auto v = lookup(key, false);
    if (!v) return std::unexpected(v.error());
    auto out = json_to(**v, static_cast<T*>(nullptr));
    if (!out) return std::unexpected(wrap(key, out.error()));
    return out;
  }

  // The same, none when the key is absent or its value is null.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(v.error());
    if (!*v || (*v)->is_null()) return std::optional<T>();
    auto out = json_to(**v, static_cast<T*>(nullptr));
    if (!out) return std::unexpected(wrap(key, out.error()));
    return std::optional<T>(std::move(*out));
  }

  const std::string& command() const { return command_; }
  // "invalid args `key` for command `name`: cause"
  std::string wrap(std::string_view key, std::string_view cause) const;

 private:
  // The value, none when absent and allowed to be, or the missing/bytes error.
  std::expected<const Json*, std::string> lookup(std::string_view key, bool optional) const;
  std::string command_;
  const shell::Args* payload_;
};

}  // namespace lu::app
