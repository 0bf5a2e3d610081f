// The checks of the update check that need no network: the description's fields, its
// Ed25519 signature, versions and digests.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <charconv>
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/update.hpp"

namespace lu::shell {

namespace {

// Answers a view into the same text, empty when there is nothing but blanks.
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Strict base64 (standard alphabet, "=" padding) into bytes; none for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Lets a key or signature that ends in a newline through; blanks inside the text are still
  // refused below.
  text = trim(text);
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // EVP_DecodeBlock reads "=" as zero bits wherever it stands, so its place is checked here: the
    // last position, or the one before it when the last is "=" too. "QQ==" passes; "QQ=A" fails at
    // its third character.
    bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
    if (!alpha && !pad) return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here. "QQ==" decodes
  // to 3 bytes and keeps 1; a signature of 88 characters gives 66 and keeps 64.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Capitals are refused because install() compares the digest as text with sha256_hex's lower-case
// output.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The numbers of a version "1", "1.2", "1.2.3" or "1.2.3.4", each of at most 9 digits.
std::optional<std::vector<std::uint32_t>> version_parts(std::string_view v) {
  std::vector<std::uint32_t> parts;
  // Takes one part per round. A trailing or doubled dot leaves an empty part, so "1.2." and "1..2"
  // are refused.
  while (true) {
    std::size_t dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    std::uint32_t n = 0;
    // Nine digits reach at most 999999999, which fits 32 bits, so the conversion cannot overflow.
    if (part.empty() || part.size() > 9) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first character that is not a digit; for "2-beta" that is after the
    // 2, and the version is refused instead of being read as 2.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(n);
    if (parts.size() > 4) return std::nullopt;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

// Compares part by part as numbers, from the left, and the first difference decides: "1.10" is
// newer than "1.9" since 10 > 9, and "1.2" equals "1.2.0".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  if (!pa || !pb) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint32_t x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::expected<UpdateRelease, std::string> parse_update_description(std::string_view text) {
  // The false turns exceptions off: malformed text gives a discarded value, tested on the next
  // line.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("the update description is not a JSON object"));
  // A missing field and one of another type both read as none. That is an error for version, url
  // and sha256, while notes become empty and the date stays unset.
  auto text_field = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UpdateRelease r;
  auto version = text_field("version");
  if (!version || !version_parts(*version)) return std::unexpected(std::string("the update description has no valid version"));
  r.version = *version;
  auto url = text_field("url");
  if (!url || !url->starts_with("https://") || url->size() <= 8) {
    return std::unexpected(std::string("the update description has no https download address"));
  }
  r.url = *url;
  auto digest = text_field("sha256");
  if (!digest || !is_hex64(*digest)) return std::unexpected(std::string("the update description has no valid sha256 digest"));
  r.sha256 = *digest;
  r.notes = text_field("notes").value_or("");
  r.date = text_field("pub_date");
  if (auto size = doc.find("size"); size != doc.end()) {
    // Unlike notes and pub_date, a size that is present must be right: -1, 1.5, "123" in quotes
    // and null each fail the whole description, because install() relies on it as limit and exact
    // length.
    if (!size->is_number_unsigned()) return std::unexpected(std::string("the update description's size is not a byte count"));
    r.size = size->get<std::uint64_t>();
  }
  return r;
}

// Checks the key, then the signature's form, then the signature itself, so the error tells a bad
// build setting from a bad answer. The lengths are those of Ed25519: 32 bytes for the key, 64 for
// the signature.
std::expected<void, std::string> verify_update_signature(std::string_view public_key, std::string_view message,
                                                         std::string_view signature) {
  auto key = base64_decode(public_key);
  if (!key || key->size() != 32) return std::unexpected(std::string("the update key built into this program is not valid"));
  auto sig = base64_decode(signature);
  if (!sig || sig->size() != 64) return std::unexpected(std::string("the update signature is not a base64 Ed25519 signature"));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument must be null for Ed25519, which does its own hashing. For the same reason
  // the message goes in whole through the one-shot EVP_DigestVerify, without update calls.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return std::unexpected(std::string("the update key built into this program is not valid"));
  }
  int ok = EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size());
  // A mismatch answers 0 and other failures may be negative, so anything but 1 is refused.
  if (ok != 1) return std::unexpected(std::string("the update description's signature does not verify"));
  return {};
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first: the byte 0x4f becomes "4f", and 32 bytes give the 64 characters is_hex64
    // asks for.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace lu::shell
