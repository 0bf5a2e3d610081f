// The number texts and the escaping of the card template.
#include <cmath>

#include <fmt/format.h>

#include "core/cards/sharecard.hpp"

namespace lu::sharecard {

// The match is exact, including case; an unknown word gives no kind instead of a default.
std::optional<CardKind> card_kind_of(std::string_view word) {
  if (word == "receipt") return CardKind::receipt;
  if (word == "certificate") return CardKind::certificate;
  if (word == "life_map") return CardKind::life_map;
  return std::nullopt;
}

std::optional<CardSize> card_size_of(std::string_view word) {
  if (word == "portrait") return CardSize::portrait;
  if (word == "wide") return CardSize::wide;
  return std::nullopt;
}

std::string group_digits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits left, this one included, are a multiple of three. 1234567
    // gets one with 6 left and one with 3 left; i > 0 keeps 123 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string format_bytes(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // Stops at the last unit, so larger amounts stay in TB with a longer number.
  while (v >= 1000 && unit + 1 < std::size(kUnits)) {
    v /= 1000;
    ++unit;
  }
  std::string number;
  if (v < 10) {
    number = fmt::format("{:.1f}", v);
    // Drops a zero decimal: 1,000 bytes read "1 KB", 1,500 read "1.5 KB".
    if (number.ends_with(".0")) number.resize(number.size() - 2);
  } else {
    number = fmt::format("{}", std::llround(v));
  }
  return number + " " + kUnits[unit];
}

std::string format_dollars(double usd) {
  double rounded = std::round(usd * 100);
  // A negative amount or NaN fails the comparison and becomes 0, as converting either to unsigned
  // would be undefined.
  std::uint64_t cents = rounded > 0 ? static_cast<std::uint64_t>(rounded) : 0;
  if (cents % 100 == 0) return "$" + group_digits(cents / 100);
  return fmt::format("${}.{:02}", group_digits(cents / 100), cents % 100);
}

std::string escape_text(std::string_view s) {
  // Names come from the person's plans and folders: bytes that are not UTF-8 would make
  // the whole document unreadable to the renderer, so they read as U+FFFD.
  std::string valid = lossy_utf8(s);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        // XML 1.0 forbids most control characters even when escaped, so they are dropped, line
        // breaks with them. The cast keeps UTF-8 bytes above 0x7F, which a signed char would make
        // negative.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

}  // namespace lu::sharecard
