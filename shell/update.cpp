// The update check's network side: HTTPS only (redirects too), the system's certificates,
// bounded sizes and times, through libcurl.
#include "shell/update.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace lu::shell {

namespace {

// With kMaxSignature, the byte limit check() hands to fetch(). The signature is base64 of 64
// bytes, 88 characters, so 1024 leaves room for blanks around it.
constexpr std::size_t kMaxDescription = 64 * 1024;
constexpr std::size_t kMaxSignature = 1024;
// An update is one executable; a larger answer is not one.
constexpr std::uint64_t kMaxDownload = 1ull << 30;

// What fetch() and its write callback share through libcurl's user pointer. It lives on fetch()'s
// stack, which holds because curl_easy_perform blocks until the transfer ends. `over` tells a body
// refused for its size from other write errors, and `events` may be null.
struct Fetch {
  std::vector<std::uint8_t> body;
  std::uint64_t limit = 0;
  bool over = false;
  const DownloadEvents* events = nullptr;
  bool started = false;
  CURL* curl = nullptr;
};

// Reports the start once: on_data calls it before the first chunk is counted, and fetch() calls it
// again after the transfer for an answer with an empty body. libcurl gives -1 for an unknown
// length, which is passed on as none.
void report_start(Fetch& f) {
  if (f.started) return;
  f.started = true;
  if (!f.events || !f.events->started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(f.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  f.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

// libcurl calls this with each piece of the body; a return value other than n aborts the transfer.
// The limit is tested before the piece is stored, so the body cannot grow past it: with a limit of
// 1024 and 1000 bytes held, 24 more are taken and 30 more are refused.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& f = *static_cast<Fetch*>(user);
  std::size_t n = size * count;
  report_start(f);
  if (f.body.size() + n > f.limit) {
    f.over = true;
    return 0;  // ends the transfer with a write error
  }
  f.body.insert(f.body.end(), data, data + n);
  if (f.events && f.events->progress) f.events->progress(n);
  return n;
}

// libcurl's global state must be set up before the first handle is made. Threads that arrive
// together wait here until the one call is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body of a GET that answered 200, at most `limit` bytes.
std::expected<std::vector<std::uint8_t>, std::string> fetch(const UpdateSettings& settings, const std::string& url,
                                                             std::uint64_t limit, const DownloadEvents* events = nullptr) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot start an HTTPS request"));
  Fetch f;
  f.limit = limit;
  f.events = events;
  f.curl = curl.get();
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Holds for the target of each redirect followed: one that leads to plain http fails the
  // request.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to name the host in the address; VERIFYPEER alone checks just the
  // chain of trust.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
  // Keeps libcurl's timeouts from using signals, which are not safe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // A stalled server ends the request; a slow but moving download goes on.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Refuses at once when the server announces a greater length; on_data holds the same limit when
  // no length is announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  // libcurl copies string options, so the temporary string may end with this statement.
  curl_easy_setopt(c, CURLOPT_USERAGENT, fmt::format("Lumbra/{}", settings.current_version).c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(c);
  // Tested before the general error: a refusal in on_data comes back as a plain write error, which
  // would hide the reason.
  if (f.over || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(fmt::format("the answer from {} is too large", url));
  if (rc != CURLE_OK) {
    return std::unexpected(fmt::format("error sending request for {}: {}", url, error[0] ? error : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected(fmt::format("{} answered with status {}", url, status));
  report_start(f);
  return std::move(f.body);
}

// A view into the vector, not a copy: the vector must outlive it and stay unchanged.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Clears the flag when the install ends, on every path.
struct Busy {
  std::atomic<bool>& flag;
  ~Busy() { flag = false; }
};

}  // namespace

Updater::Updater(UpdateSettings settings, UpdateInstaller installer)
    : settings_(std::move(settings)), installer_(std::move(installer)) {}

// The signature covers the description's exact bytes, so it is verified on the raw answer, and
// parsing starts after that. The lock is taken just to store the result, not during the fetches,
// so a slow server does not hold up install() reading verified_.
std::expected<UpdateCheck, std::string> Updater::check() {
  if (settings_.endpoint.empty()) {
    MutexLock lock(mu_);
    verified_.reset();
    return UpdateCheck{false, std::nullopt};
  }
  auto description = fetch(settings_, settings_.endpoint, kMaxDescription);
  if (!description) return std::unexpected(description.error());
  auto signature = fetch(settings_, settings_.endpoint + ".sig", kMaxSignature);
  if (!signature) return std::unexpected(signature.error());
  if (auto ok = verify_update_signature(settings_.public_key, as_text(*description), as_text(*signature)); !ok) {
    return std::unexpected(ok.error());
  }
  auto release = parse_update_description(as_text(*description));
  if (!release) return std::unexpected(release.error());
  auto order = compare_versions(release->version, settings_.current_version);
  UpdateCheck out{true, std::nullopt};
  // The order is none when current_version is not a dotted number, and then no update is offered.
  // An equal or older release leaves out.update empty too, which clears verified_ below.
  if (order && *order > 0) out.update = *release;
  MutexLock lock(mu_);
  verified_ = out.update;
  return out;
}

// exchange answers the flag's previous value, so of two callers at once one goes on and the other
// gets the error. The refused one returns before Busy exists and so does not clear the flag of the
// running install.
std::expected<std::filesystem::path, std::string> Updater::install(const DownloadEvents& events) {
  if (installing_.exchange(true)) return std::unexpected(std::string("an update is already being installed"));
  Busy busy{installing_};
  // Works on a copy, so the lock is free during the download and a check() that replaces verified_
  // meanwhile does not change what this install compares against.
  std::optional<UpdateRelease> release;
  {
    MutexLock lock(mu_);
    release = verified_;
  }
  if (!release) return std::unexpected(std::string("no verified update to install; check for updates first"));
  if (!installer_) return std::unexpected(std::string("this build cannot install updates"));
  // With a signed size the transfer stops as soon as it would exceed it, so the size test after
  // the download catches the shorter ones.
  std::uint64_t limit = release->size ? *release->size : kMaxDownload;
  auto bytes = fetch(settings_, release->url, limit, &events);
  if (!bytes) return std::unexpected(bytes.error());
  if (release->size && bytes->size() != *release->size) {
    return std::unexpected(fmt::format("the download has {} bytes, not the {} the signed description names; nothing was installed",
                                       bytes->size(), *release->size));
  }
  // Comparing as text works because both sides are lower-case: parse_update_description refuses
  // other digests and sha256_hex writes no capitals.
  if (sha256_hex(*bytes) != release->sha256) {
    return std::unexpected(std::string("the download's SHA-256 digest differs from the signed one; nothing was installed"));
  }
  // The bytes are lent for this call and freed on return. The busy flag stays set until the
  // installer is done.
  return installer_(release->version, *bytes);
}

}  // namespace lu::shell
