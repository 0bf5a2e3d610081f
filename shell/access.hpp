// Who may talk to the loopback server: only our own page, which proves itself with the
// per-launch token (cookie, header or query), names our address in Host and, when the
// browser says where a request comes from, comes from our own origin.
// Assumes the server listens on 127.0.0.1 only. Never answers anything to a request
// that fails one of these checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lu::shell {

inline constexpr std::string_view kTokenCookie = "lumbra_token";
inline constexpr std::string_view kTokenHeader = "X-Lumbra-Token";

// A fresh 256-bit token from the system's random source, as 64 lower-case hex digits;
// none when the system has no random source (then the shell must not start).
std::optional<std::string> new_token();

// The parts of a request that decide whether it is ours.
struct RequestFacts {
  std::string host;                        // Host header ("" when absent)
  std::optional<std::string> origin;       // Origin header
  std::optional<std::string> fetch_site;   // Sec-Fetch-Site header
  std::optional<std::string> cookie;       // Cookie header
  std::optional<std::string> token_header; // X-Lumbra-Token header
  std::optional<std::string> token_query;  // ?token= (accepted on GET only)
  bool is_get = false;
};

// The value of one cookie in a Cookie header, if present.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// Equal texts, compared in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// True when the request is from our own page at 127.0.0.1:port with the token.
bool request_allowed(const RequestFacts& facts, int port, std::string_view token);

// "http://127.0.0.1:PORT"
std::string own_origin(int port);

}  // namespace lu::shell
