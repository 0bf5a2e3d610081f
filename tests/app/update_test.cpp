// The update check against a local HTTPS server with a self-signed certificate that only
// the test trusts, and descriptions signed with a key pair the test makes: current,
// available and installed, refused signatures and digests, progress with and without a
// total, and a build without an address that never touches the network.
#include "shell/update.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "src/update_install.hpp"
#include "support/fault_fs.hpp"
#include "support/tempdir.hpp"

namespace lu::shell {
namespace {

namespace fs = std::filesystem;

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL, so
// the buffer has one extra place. A 32-byte key needs 4 * 11 + 1 = 45 characters, of which 44 are
// kept.
std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts it off.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An Ed25519 key pair made for the test.
struct SigningKey {
  // Owned by this struct and freed in its destructor, so a signer is handed around by pointer and
  // not copied.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ~SigningKey() { EVP_PKEY_free(key); }
  std::string public_b64() const {
    std::uint8_t raw[32];
    // Holds the buffer's size going in and the number of bytes written coming out.
    std::size_t n = sizeof raw;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, raw, &n), 1);
    return base64({raw, n});
  }
  std::string sign_b64(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::uint8_t sig[64];
    std::size_t n = sizeof sig;
    // Ed25519 hashes the message itself, so the digest argument must stay null, and the signature
    // is made in one EVP_DigestSign call over the whole message.
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()), 1);
    EVP_MD_CTX_free(ctx);
    return base64({sig, n});
  }
};

// A small HTTPS server on 127.0.0.1: each path answers its body, with a Content-Length or
// without one (the end of the body is the end of the connection), in 16 KiB writes.
class HttpsServer {
 public:
  // With `length` false the header is left out and the client learns of the end only from the
  // closing connection. `status` lets a test serve an error page on a known path.
  struct Page {
    std::string body;
    bool length = true;
    int status = 200;
  };

  explicit HttpsServer(const fs::path& dir) {
    // A client that stops reading (a download over its signed size) closes the socket
    // under a write; as in the program, that is an error to answer, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // The certificate names the IP address because the client compares it with the host in the
    // URL. It is self-signed, so cert.pem is also the authority a client has to trust, and -nodes
    // leaves the key without a passphrase.
    std::string cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '{0}/key.pem' -out '{0}/cert.pem' >/dev/null 2>&1",
        dir.string());
    // std::system waits for the command, so both files exist before they are loaded below.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "openssl makes the test certificate";
    cert = dir / "cert.pem";
    ctx_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, (dir / "key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Loopback only. The port stays 0, which lets the system pick a free one, and getsockname
    // reads it back for url().
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // Started last, once the context is loaded and the socket listens, because serve() uses both
    // at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~HttpsServer() {
    // The flag is set first, so that when the shutdown wakes the blocked accept4, the loop sees it
    // and ends. The thread is joined before the socket and context it uses are released.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
  }

  std::string url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port, path); }

  // Locked because the server thread looks pages up at the same time. A second put on a path
  // replaces the first, which is how tests swap in a wrong signature after publish().
  void put(std::string path, Page page) {
    std::lock_guard lock(mu_);
    pages_[std::move(path)] = std::move(page);
  }

  fs::path cert;
  int port = 0;
  // Counts requests whose head arrived complete. A connection that fails in the TLS handshake is
  // not counted.
  std::atomic<int> requests{0};

 private:
  // Serves one connection after another; further clients wait in the listen queue. A failed
  // handshake, as with a client that does not trust the certificate, just closes that connection.
  void serve() {
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Goes back to the test of stop_, which is how the loop ends after the destructor's
      // shutdown.
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      close(c);
    }
  }

  void answer(SSL* ssl) {
    std::string head;
    char buf[4096];
    // The head may come in several reads, so it is collected until the blank line. A client that
    // leaves before that gets no answer.
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    ++requests;
    // The path lies between the first two spaces. In "GET /update.json HTTP/1.1" they are at 3 and
    // 16, so 16 - 3 - 1 = 12 characters are taken from position 4.
    std::size_t sp = head.find(' ');
    std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    // The answer for a path that was never put.
    Page page{"not here", true, 404};
    {
      std::lock_guard lock(mu_);
      // Copied while locked, so the slow sending below does not hold up put().
      if (auto it = pages_.find(path); it != pages_.end()) page = it->second;
    }
    // Each connection carries one answer. For a page without a length the close is also what ends
    // the body.
    std::string out = fmt::format("HTTP/1.1 {} X\r\nConnection: close\r\n", page.status);
    if (page.length) out += fmt::format("Content-Length: {}\r\n", page.body.size());
    out += "\r\n";
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    // The release of 100,011 bytes goes out as six full blocks and one of 1,707 bytes, which gives
    // the client a download in several pieces.
    for (std::size_t at = 0; at < page.body.size(); at += 16384) {
      std::size_t n = std::min<std::size_t>(16384, page.body.size() - at);
      // A client that refuses the download hangs up midway; the rest of the body is then dropped.
      if (SSL_write(ssl, page.body.data() + at, static_cast<int>(n)) <= 0) return;
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, Page> pages_;
  std::thread thread_;
};

using test::read_file;

// The order of the members matters: the folder comes first because the paths and the server's
// certificate are made in it, and it is destroyed last, after the server's thread has ended.
struct Fixture {
  test::TempDir tmp;
  fs::path install_dir = tmp.path() / "bin";
  fs::path program = install_dir / "lumbra";
  HttpsServer server{tmp.path()};
  SigningKey key;
  std::string release_bytes = std::string(100'000, 'n') + "new program";

  Fixture() {
    fs::create_directories(install_dir);
    std::ofstream(program, std::ios::binary) << "old program";
    // Executable like a real program; a later test expects the same mode on the new release.
    fs::permissions(program, fs::perms(0755));
  }

  // Publishes a description (signed by `signer`, the test's key by default) and the
  // release's bytes.
  void publish(std::string version, std::string digest = {}, bool length = true, const SigningKey* signer = nullptr,
               std::string size = {}) {
    // An empty digest stands for the true one. A wrong digest given by a test is signed along with
    // the rest, so the signature still holds and only the download check can refuse it.
    if (digest.empty()) digest = sha256_hex(as_bytes(release_bytes));
    // `size` is text so that it can be left out: when empty, the description has no size field at
    // all.
    std::string description = fmt::format(
        R"({{"version":"{}","notes":"Faster scans.","pub_date":"2026-12-01T10:00:00Z","url":"{}","sha256":"{}"{}}})",
        version, server.url("/lumbra-bin"), digest, size.empty() ? "" : ",\"size\":" + size);
    server.put("/update.json", {description});
    // The signature covers exactly the text served above, so any change to the description
    // afterwards breaks it.
    server.put("/update.json.sig", {(signer ? signer : &key)->sign_b64(description)});
    server.put("/lumbra-bin", {release_bytes, length});
  }

  // The settings of a program at 0.9.1 that trusts the test's key and the server's own
  // certificate. Tests change one field to make one thing wrong.
  UpdateSettings settings() const {
    return {server.url("/update.json"), key.public_b64(), "0.9.1", server.cert.string()};
  }

  // The updater downloads and checks, then hands the bytes to this callback. It captures the
  // fixture, which must therefore outlive the updater. The 0.9.1 passed here names the copy of the
  // old program.
  Updater updater(UpdateSettings s) const {
    return Updater(std::move(s), [this](std::string_view version, std::span<const std::uint8_t> bytes) {
      return app::install_update(program, "0.9.1", version, bytes);
    });
  }

  // The names in the install folder.
  std::set<std::string> names() const {
    // Lists everything in the folder, so a temporary file left behind shows up as an extra name.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(install_dir)) out.insert(e.path().filename().string());
    return out;
  }
};

// Records what a download reports. The callbacks point back to this object, so it has to stay in
// place until install() returns.
struct Progress {
  std::vector<std::optional<std::uint64_t>> starts;
  std::uint64_t received = 0;
  int chunks = 0;
  DownloadEvents events() {
    return {[this](std::optional<std::uint64_t> total) { starts.push_back(total); },
            [this](std::uint64_t n) {
              received += n;
              ++chunks;
            }};
  }
};

TEST(Update, WithoutAnAddressTheCheckIsCurrentAndNeverReachesTheNetwork) {
  Fixture f;
  // A newer release is on offer, so the empty address alone is what makes the check report
  // nothing.
  f.publish("2.0.0");
  auto s = f.settings();
  s.endpoint.clear();
  Updater u = f.updater(s);
  auto checked = u.check();
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(checked->configured);
  EXPECT_FALSE(checked->update);
  // The server counts complete requests, so zero shows that none was sent, not just that an answer
  // was ignored.
  EXPECT_EQ(f.server.requests, 0);
  Progress p;
  EXPECT_FALSE(u.install(p.events())) << "nothing verified, nothing to install";
}

TEST(Update, SameOrOlderReleaseIsCurrent) {
  // The three are equal, older by a missing last number, which counts as 0, and older in the
  // middle number.
  for (const char* version : {"0.9.1", "0.9", "0.8.7"}) {
    Fixture f;
    f.publish(version);
    Updater u = f.updater(f.settings());
    auto checked = u.check();
    ASSERT_TRUE(checked) << version << ": " << checked.error();
    EXPECT_TRUE(checked->configured);
    EXPECT_FALSE(checked->update) << version;
  }
}

TEST(Update, NewerReleaseIsDownloadedCheckedAndPutBesideTheOldProgram) {
  Fixture f;
  // The signed size is the true one here, so the size check is part of the successful path too.
  f.publish("1.0.0", {}, true, nullptr, std::to_string(f.release_bytes.size()));
  Updater u = f.updater(f.settings());
  auto checked = u.check();
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(checked->update);
  EXPECT_EQ(checked->update->version, "1.0.0");
  EXPECT_EQ(checked->update->notes, "Faster scans.");
  EXPECT_EQ(checked->update->date, "2026-12-01T10:00:00Z");

  Progress p;
  auto installed = u.install(p.events());
  ASSERT_TRUE(installed) << installed.error();
  // The total is announced once for the whole download, before it is compared with Content-Length
  // below.
  ASSERT_EQ(p.starts.size(), 1u);
  EXPECT_EQ(p.starts[0], f.release_bytes.size()) << "the total comes from Content-Length";
  EXPECT_EQ(p.received, f.release_bytes.size());
  // More than one chunk shows that progress comes while the body arrives and not in one step at
  // the end.
  EXPECT_GT(p.chunks, 1);
  // The program's name starts the new release; the old one stays beside it.
  EXPECT_EQ(*installed, f.program);
  EXPECT_EQ(read_file(f.program), f.release_bytes);
  EXPECT_EQ(read_file(f.install_dir / "lumbra-0.9.1"), "old program");
  EXPECT_EQ(f.names(), (std::set<std::string>{"lumbra", "lumbra-0.9.1"}));
  struct stat st {};
  ASSERT_EQ(stat(f.program.c_str(), &st), 0);
  // The release arrives as plain bytes, so the installer has to set the mode; without the execute
  // bits the restart would fail.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(Update, DownloadWithoutALengthReportsNoTotal) {
  Fixture f;
  f.publish("1.0.0", {}, /*length=*/false);
  Updater u = f.updater(f.settings());
  ASSERT_TRUE(u.check());
  Progress p;
  auto installed = u.install(p.events());
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ(p.starts.size(), 1u);
  // With no Content-Length the total is empty rather than 0, so a caller can tell an unknown size
  // from an empty download.
  EXPECT_EQ(p.starts[0], std::nullopt);
  EXPECT_EQ(p.received, f.release_bytes.size());
  EXPECT_EQ(read_file(f.program), f.release_bytes);
}

TEST(Update, RefusedChecksAndDownloadsLeaveTheProgramAlone) {
  SigningKey stranger;
  // Each case sets one of the two error texts and leaves the other null, which decides how far the
  // run below must get. `settings` may be empty and is tested before it is called.
  struct Case {
    const char* what;
    std::function<void(Fixture&)> publish;
    std::function<void(UpdateSettings&)> settings;
    const char* check_error;    // the check fails with this, or
    const char* install_error;  // the check passes and the install fails with this
  };
  // Well formed, 64 lower-case hex digits, so the description is accepted and only the comparison
  // with the downloaded bytes fails.
  const std::string wrong_digest(64, 'a');
  // Each case breaks one link. Replacing the first 5 characters turns "https" into "http". The
  // signed sizes are 10, far below the 100,011 bytes served, and 100,012, one more than ever
  // arrives.
  std::vector<Case> cases{
      {"signed by another key", [&](Fixture& f) { f.publish("1.0.0", {}, true, &stranger); }, {},
       "signature does not verify", nullptr},
      {"description changed after signing",
       [&](Fixture& f) {
         f.publish("1.0.0");
         // Signed with the right key but over another text, so this tells a changed description
         // from a foreign key.
         f.server.put("/update.json.sig", {f.key.sign_b64("{\"version\":\"1.0.1\"}")});
       },
       {}, "signature does not verify", nullptr},
      {"signature missing", [&](Fixture& f) {
         f.publish("1.0.0");
         // The description itself is fine and still served; a signature that cannot be fetched
         // must fail the check and not be skipped.
         f.server.put("/update.json.sig", {"gone", true, 404});
       }, {}, "status 404", nullptr},
      {"certificate not trusted", [&](Fixture& f) { f.publish("1.0.0"); },
       [](UpdateSettings& s) { s.ca_file = "/etc/ssl/certs/ca-certificates.crt"; }, "error sending request", nullptr},
      {"plain http address", [&](Fixture& f) { f.publish("1.0.0"); },
       [](UpdateSettings& s) { s.endpoint.replace(0, 5, "http"); }, "error sending request", nullptr},
      {"no key built in", [&](Fixture& f) { f.publish("1.0.0"); }, [](UpdateSettings& s) { s.public_key.clear(); },
       "update key", nullptr},
      {"download digest differs", [&](Fixture& f) { f.publish("1.0.0", wrong_digest); }, {}, nullptr,
       "SHA-256 digest differs"},
      {"download longer than signed", [&](Fixture& f) { f.publish("1.0.0", {}, true, nullptr, "10"); }, {}, nullptr,
       "too large"},
      {"download shorter than signed",
       [&](Fixture& f) { f.publish("1.0.0", {}, true, nullptr, std::to_string(f.release_bytes.size() + 1)); }, {},
       nullptr, "nothing was installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so neither pages nor files of an earlier case can affect the next.
    Fixture f;
    c.publish(f);
    UpdateSettings s = f.settings();
    if (c.settings) c.settings(s);
    Updater u = f.updater(s);
    auto checked = u.check();
    Progress p;
    if (c.check_error) {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().find(c.check_error), std::string::npos) << checked.error();
      // After a failed check the updater must hold no release to install, so install() asks for a
      // check first.
      auto installed = u.install(p.events());
      ASSERT_FALSE(installed) << "an unverified release is never installed";
      EXPECT_NE(installed.error().find("check for updates first"), std::string::npos) << installed.error();
    } else {
      ASSERT_TRUE(checked) << checked.error();
      ASSERT_TRUE(checked->update);
      // Here the description was verified, and it is the downloaded bytes that do not match it.
      auto installed = u.install(p.events());
      ASSERT_FALSE(installed);
      EXPECT_NE(installed.error().find(c.install_error), std::string::npos) << installed.error();
    }
    // Holds for both branches: the old bytes are untouched and no new or half-written file lies
    // next to them.
    EXPECT_EQ(read_file(f.program), "old program");
    EXPECT_EQ(f.names(), std::set<std::string>{"lumbra"}) << "nothing written beside the program";
  }
}

TEST(Update, DescriptionsAndVersionsAreChecked) {
  const std::string digest(64, 'b');
  auto desc = [&](std::string version, std::string url, std::string sha, std::string extra = {}) {
    return fmt::format(R"({{"version":"{}","url":"{}","sha256":"{}"{}}})", version, url, sha, extra);
  };
  // The well-formed case, which the bad ones below depart from. It also shows that notes, date and
  // size may be left out.
  EXPECT_TRUE(parse_update_description(desc("1.2.3", "https://x.example/a", digest)));
  struct Bad {
    std::string text;
    const char* error;
  };
  // Apart from the first, each text breaks one field. The version becomes part of a file name, so
  // "../1" must not pass. The digest has to be lower case and full length: 'B' is refused, and so
  // are 63 digits.
  std::vector<Bad> bad{
      {"[]", "not a JSON object"},
      {desc("1.2.x", "https://x.example/a", digest), "valid version"},
      {desc("../1", "https://x.example/a", digest), "valid version"},
      {desc("1.2.3.4.5", "https://x.example/a", digest), "valid version"},
      {desc("1.2", "http://x.example/a", digest), "https download address"},
      {desc("1.2", "https://", digest), "https download address"},
      {desc("1.2", "https://x.example/a", std::string(64, 'B')), "sha256"},
      {desc("1.2", "https://x.example/a", digest.substr(1)), "sha256"},
      {desc("1.2", "https://x.example/a", digest, ",\"size\":-1"), "byte count"},
  };
  for (const Bad& b : bad) {
    auto r = parse_update_description(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().find(b.error), std::string::npos) << b.text << ": " << r.error();
  }
  struct Order {
    const char* a;
    const char* b;
    int sign;
  };
  // Parts compare as numbers, and missing ones count as 0. As text, "1.10" would sort before "1.9"
  // and "10" before "2".
  for (const Order& o : std::vector<Order>{{"1.0", "1.0.0", 0}, {"1.10", "1.9", 1}, {"0.9.1", "1", -1}, {"2", "10", -1}}) {
    auto r = compare_versions(o.a, o.b);
    ASSERT_TRUE(r) << o.a << " " << o.b;
    // Reduces the result to -1, 0 or 1, because only its sign is relied on.
    EXPECT_EQ((*r > 0) - (*r < 0), o.sign) << o.a << " vs " << o.b;
  }
  // Text that is no version gives an error and not an order, so it can never count as newer.
  EXPECT_FALSE(compare_versions("1.0-beta", "1.0"));
  EXPECT_FALSE(compare_versions("", "1.0"));
}

// The installer alone, with the disk failing under it.
struct InstallDir {
  test::TempDir tmp;
  fs::path program = tmp.path() / "bin" / "lumbra";
  std::string bytes = std::string(50'000, 'n');

  // Clears the whole folder, so files left by one failed round cannot hide or cause a finding in
  // the next; write_file then brings the folder back.
  void reset() {
    fs::remove_all(program.parent_path());
    test::write_file(program, "old program");
  }
  // Calls the installer directly, with no server or signature, so a fault can only hit the file
  // work.
  std::expected<fs::path, std::string> install() {
    return app::install_update(program, "0.9.1", "1.0.0", as_bytes(bytes));
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(program.parent_path())) out.insert(e.path().filename().string());
    return out;
  }
};

TEST(UpdateInstall, WithoutNameTradingTheNewReleaseRunsUnderItsOwnName) {
  InstallDir d;
  d.reset();
  // Every renameat2 answers EINVAL, as on a file system without RENAME_NOREPLACE or
  // RENAME_EXCHANGE: the guard's write lands by link, the names cannot trade.
  test::FaultFs fault({.op = test::FsOp::rename, .nth = 1, .err = EINVAL, .and_after = true});
  auto installed = d.install();
  ASSERT_TRUE(installed) << installed.error();
  // The returned path is the program to start next. As the names could not be traded, it is the
  // new file and not the usual name.
  EXPECT_EQ(*installed, d.program.parent_path() / "lumbra-1.0.0");
  EXPECT_EQ(read_file(d.program), "old program");
  EXPECT_EQ(read_file(*installed), d.bytes);
  struct stat st {};
  ASSERT_EQ(stat(installed->c_str(), &st), 0);
  // The mode must also be right on this path, since the new file is started directly.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(UpdateInstall, AFailingDiskLeavesTheProgramAsItWas) {
  InstallDir d;
  // One kind of file operation at a time: writing, syncing, opening and renaming, each with an
  // error a real disk or file system gives.
  for (test::FsFault fault : {test::FsFault{.op = test::FsOp::write, .err = ENOSPC},
                              test::FsFault{.op = test::FsOp::sync, .err = EIO},
                              test::FsFault{.op = test::FsOp::open, .err = EACCES},
                              test::FsFault{.op = test::FsOp::rename, .err = EXDEV}}) {
    SCOPED_TRACE(test::op_name(fault.op));
    std::expected<fs::path, std::string> result;
    // Repeats reset and install with the fault placed at successive calls; `check` gets the
    // position and whether the fault was met. The round starts from the old program each time, so
    // the positions do not influence each other.
    int met = test::for_each_failure(fault, {
        .setup = [&] { d.reset(); },
        .run = [&] { result = d.install(); },
        .check = [&](int k, bool fired) {
          SCOPED_TRACE(k);
          if (!result) {
            // An install that fails although no fault was met would have another cause, and the
            // result would say nothing about the disk.
            EXPECT_TRUE(fired) << result.error();
            EXPECT_EQ(read_file(d.program), "old program");
            // The half-written file must be cleared away on failure too; only names with
            // ".partial" are looked for.
            for (const auto& name : d.names()) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
          } else {
            // A fault the install rides through (a late folder sync retried, the trade of
            // names refused): whichever program the restart runs holds the release.
            EXPECT_EQ(read_file(*result), d.bytes);
          }
        }});
    // If the installer never used this operation, the checks above would pass without having
    // tested a failure.
    EXPECT_GT(met, 0);
  }
}

}  // namespace
}  // namespace lu::shell
