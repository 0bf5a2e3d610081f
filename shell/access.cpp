/*
 * Settles whether a request may be answered by checking facts already taken from it: Host first,
 * then Origin and Sec-Fetch-Site where present, and the token last. new_token makes the secret,
 * and cookie_value finds it in a Cookie header so that same_secret can compare it. Nothing is kept
 * between calls, so the caller passes in the token and port each time.
 */
#include "shell/access.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

namespace lu::shell {

std::optional<std::string> new_token() {
  std::array<unsigned char, 32> bytes{};
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop carries
  // on from got.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view part = header.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    // The whole name must match: looking for "a" in "xa=1; a=2" gives "2".
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      return std::string(part.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string own_origin(int port) { return fmt::format("http://127.0.0.1:{}", port); }

namespace {

bool has_token(const RequestFacts& f, std::string_view token) {
  if (f.token_header && same_secret(*f.token_header, token)) return true;
  if (f.cookie) {
    auto value = cookie_value(*f.cookie, kTokenCookie);
    if (value && same_secret(*value, token)) return true;
  }
  // A wrong header or cookie token does not refuse the request by itself; the next place is still
  // tried.
  return f.is_get && f.token_query && same_secret(*f.token_query, token);
}

}  // namespace

bool request_allowed(const RequestFacts& f, int port, std::string_view token) {
  // A foreign Host means DNS rebinding or a misdirected request.
  if (f.host != fmt::format("127.0.0.1:{}", port)) return false;
  // Browsers name the page that made a request; only our own origin may call us.
  if (f.origin && *f.origin != own_origin(port)) return false;
  if (f.fetch_site && *f.fetch_site != "same-origin" && *f.fetch_site != "none") return false;
  // An empty token would equal an empty header value, so it is refused before any comparison.
  return !token.empty() && has_token(f, token);
}

}  // namespace lu::shell
