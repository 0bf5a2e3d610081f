// The update check: a small signed description of the newest release, fetched over HTTPS
// from an address set at build time, and the download it names, checked against the
// digest the description carries before anything is put in place. Nothing that was not
// verified is kept, installed or run. With no address (the default build) the check
// answers that there is no update without touching the network.
//
// The description is JSON: {"version": "1.2.0", "notes": "...", "pub_date": "...",
// "url": "https://...", "sha256": "<64 hex digits>", "size": 123}, where notes, pub_date
// and size may be left out. Its signature lies beside it, at the same address with
// ".sig" added: the base64 text of a detached Ed25519 signature over the description's
// exact bytes, made with the key whose public half is built into the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/thread_safety.hpp"

namespace lu::shell {

struct UpdateSettings {
  std::string endpoint;         // https address of the description; empty: no checks
  std::string public_key;       // base64 of the 32 bytes of the Ed25519 public key
  std::string current_version;  // this program's version
  std::string ca_file;          // certificates to trust in place of the system's (tests)
};

// A release as its verified description names it.
struct UpdateRelease {
  std::string version;
  std::string notes;
  std::optional<std::string> date;
  std::string url;
  std::string sha256;  // lower-case hex
  std::optional<std::uint64_t> size;
};

struct UpdateCheck {
  bool configured = false;  // false: this build has no update address
  std::optional<UpdateRelease> update;  // a newer release, when there is one
};

// A download's progress: `started` once, with the content length when the server sends
// one, then `progress` with the length of each chunk received.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> total)> started;
  std::function<void(std::uint64_t chunk)> progress;
};

// Puts the verified bytes of a release in place; answers the program the restart runs.
using UpdateInstaller =
    std::function<std::expected<std::filesystem::path, std::string>(std::string_view version,
                                                                    std::span<const std::uint8_t> bytes)>;

// The description's fields, checked: a version of one to four dot-separated numbers, an
// https download address, a digest of 64 hex digits.
std::expected<UpdateRelease, std::string> parse_update_description(std::string_view text);

// Whether `signature` (base64, blanks around it ignored) is a valid Ed25519 signature of
// `message` by `public_key` (base64 of 32 bytes). The error says which part is wrong.
std::expected<void, std::string> verify_update_signature(std::string_view public_key, std::string_view message,
                                                         std::string_view signature);

// Compares two versions of dot-separated numbers, missing parts read as 0: below zero
// when a is older, zero when equal, above zero when newer. None when either is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The check and the install, one at a time. Thread-safe.
class Updater {
 public:
  Updater(UpdateSettings settings, UpdateInstaller installer);

  // Fetches and verifies the description. An update newer than this program is kept as
  // the one install() may put in place; anything else forgets a kept one.
  std::expected<UpdateCheck, std::string> check() EXCLUDES(mu_);

  // Downloads the release the last check verified, checks its size and digest, and hands
  // the bytes to the installer. Answers the program to run on restart. Refuses when no
  // check found an update, or while another install runs.
  std::expected<std::filesystem::path, std::string> install(const DownloadEvents& events) EXCLUDES(mu_);

 private:
  UpdateSettings settings_;
  UpdateInstaller installer_;
  Mutex mu_;
  std::optional<UpdateRelease> verified_ GUARDED_BY(mu_);
  std::atomic<bool> installing_{false};
};

}  // namespace lu::shell
