// The loopback server: who may call it, how commands and events travel, what it serves.
#include "shell/shell.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/access.hpp"

namespace lu::shell {
namespace {

TEST(Shell, RequestsWithoutTokenOrFromElsewhereAreRefused) {
  const std::string token(64, 'a');
  auto ours = [&] {
    RequestFacts f;
    f.host = "127.0.0.1:4000";
    f.token_header = token;
    return f;
  };
  EXPECT_TRUE(request_allowed(ours(), 4000, token));
  struct Case {
    const char* what;
    std::function<void(RequestFacts&)> change;
    bool allowed;
  };
  std::vector<Case> cases{
      {"no token", [](RequestFacts& f) { f.token_header.reset(); }, false},
      {"wrong token", [](RequestFacts& f) { f.token_header = std::string(64, 'b'); }, false},
      {"short token", [](RequestFacts& f) { f.token_header = "aaaa"; }, false},
      {"foreign host", [](RequestFacts& f) { f.host = "evil.example:4000"; }, false},
      {"localhost by name", [](RequestFacts& f) { f.host = "localhost:4000"; }, false},
      {"other port", [](RequestFacts& f) { f.host = "127.0.0.1:4001"; }, false},
      {"foreign origin", [](RequestFacts& f) { f.origin = "http://evil.example"; }, false},
      {"null origin", [](RequestFacts& f) { f.origin = "null"; }, false},
      {"own origin", [](RequestFacts& f) { f.origin = "http://127.0.0.1:4000"; }, true},
      {"cross-site fetch", [](RequestFacts& f) { f.fetch_site = "cross-site"; }, false},
      {"same-site fetch", [](RequestFacts& f) { f.fetch_site = "same-site"; }, false},
      {"same-origin fetch", [](RequestFacts& f) { f.fetch_site = "same-origin"; }, true},
      {"cookie instead of header",
       [&](RequestFacts& f) {
         f.token_header.reset();
         f.cookie = "other=1; lumbra_token=" + token;
       },
       true},
      {"query token on a POST",
       [&](RequestFacts& f) {
         f.token_header.reset();
         f.token_query = token;
       },
       false},
      {"query token on a GET",
       [&](RequestFacts& f) {
         f.token_header.reset();
         f.token_query = token;
         f.is_get = true;
       },
       true},
  };
  for (const auto& c : cases) {
    RequestFacts f = ours();
    c.change(f);
    EXPECT_EQ(request_allowed(f, 4000, token), c.allowed) << c.what;
  }
  EXPECT_FALSE(request_allowed(ours(), 4000, ""));  // no token at all never matches
}

TEST(Shell, TokensAreFreshAndCookiesAreFoundByName) {
  auto a = new_token(), b = new_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(cookie_value("a=1; lumbra_token=xyz; b=2", "lumbra_token"), "xyz");
  EXPECT_EQ(cookie_value("xlumbra_token=xyz", "lumbra_token"), std::nullopt);
  EXPECT_EQ(cookie_value("", "lumbra_token"), std::nullopt);
}

TEST(Shell, JsonNestingIgnoresBracketsInsideStrings) {
  EXPECT_EQ(json_nesting(R"({"a":[1,{"b":"[[[["}]})"), 3u);
  EXPECT_EQ(json_nesting(R"("\"[[")"), 0u);
  EXPECT_EQ(json_nesting(std::string(10000, '[')), 10000u);
}

std::string brotli(std::string_view raw) {
  size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A running headless shell on a free port, served from a thread standing in for the
// main thread, with a tiny asset table and a command handler of the test's own.
class ShellServer : public ::testing::Test {
 protected:
  static constexpr std::string_view kPage = "<!doctype html><title>Lumbra</title>";

  void SetUp() override {
    packed_ = brotli(kPage);
    assets_[0] = Asset{"/index.html", "text/html; charset=utf-8",
                       reinterpret_cast<const std::uint8_t*>(packed_.data()), packed_.size(), kPage.size()};
    Config config;
    config.headless = true;
    config.handle_signals = false;
    config.assets = assets_;
    config.version = "9.9.9";
    config.on_ready = [this](const std::string&, bool) { ready_.set_value(); };
    config.request_timeout = std::chrono::milliseconds(1500);  // short, so a test sees slow clients dropped
    shell_ = std::make_unique<Shell>(config);
    shell_->set_command_handler([this](Host& host, Request&& req) { return handle(host, std::move(req)); });
    // A thumbnail route that is not there (404), or, once a test asks, whose renders
    // never finish until the test lets them.
    shell_->set_scheme_handler("thumb", [this](Host&, SchemeRequest, SchemeResponder responder) {
      if (!hold_thumbs_) return responder.respond({404, {}, {}, {}});
      {
        std::lock_guard lock(held_mu_);
        held_.push_back(std::move(responder));
      }
      held_cv_.notify_all();
    });
    main_ = std::thread([this] {
      main_id_ = std::this_thread::get_id();
      exit_code_ = shell_->run().value_or(-1);
    });
    ready_.get_future().wait();
  }

  void TearDown() override {
    {
      std::lock_guard lock(held_mu_);
      held_.clear();  // each answers as dropped
    }
    shell_->quit(0);
    main_.join();
    shell_.reset();
  }

  bool handle(Host& host, Request&& req) {
    if (req.name == "where") {
      req.answer.ok(std::this_thread::get_id() == main_id_ ? "main" : "elsewhere");
    } else if (req.name == "echo") {
      req.answer.ok(std::holds_alternative<Json>(req.args) ? std::get<Json>(req.args) : Json(std::get<std::string>(req.args)));
    } else if (req.name == "refuse") {
      req.answer.fail("no_library", "no_library");
    } else if (req.name == "refuse_sentence") {
      req.answer.fail("refused", "A scan is already running.");
    } else if (req.name == "later") {
      auto owned = std::make_shared<Request>(std::move(req));
      host.spawn([owned] { owned->answer.ok("pool"); });
      // (answered from the task pool)
    } else if (req.name == "forget") {
      // known, but the body never answers: the dropped channel must answer by itself
    } else {
      return false;
    }
    return true;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", shell_->port());
    c.set_default_headers({{"X-Lumbra-Token", shell_->token()}});
    return c;
  }

  // Waits (at most `limit`) until the thumbnail route holds at least n requests.
  bool held_at_least(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(held_mu_);
    return held_cv_.wait_for(lock, limit, [&] { return held_.size() >= n; });
  }

  std::atomic<bool> hold_thumbs_{false};
  std::mutex held_mu_;
  std::condition_variable held_cv_;
  std::vector<SchemeResponder> held_;
  std::string packed_;
  Asset assets_[1]{};
  std::unique_ptr<Shell> shell_;
  std::promise<void> ready_;
  std::thread main_;
  std::thread::id main_id_;
  int exit_code_ = 0;
};

TEST_F(ShellServer, CommandsRunOnTheMainThreadAndAnswerAsJson) {
  auto c = client();
  auto where = c.Post("/ipc/where", "{}", "application/json");
  ASSERT_TRUE(where);
  EXPECT_EQ(where->status, 200);
  EXPECT_EQ(where->body, "\"main\"");
  auto echo = c.Post("/ipc/echo", R"({"path":"/x","n":[1,2]})", "application/json");
  EXPECT_EQ(Json::parse(echo->body), Json::parse(R"({"path":"/x","n":[1,2]})"));
  auto bytes = c.Post("/ipc/echo", "\x01\x02raw", "application/octet-stream");
  EXPECT_EQ(Json::parse(bytes->body), Json("\x01\x02raw"));
  auto refused = c.Post("/ipc/refuse", "{}", "application/json");
  EXPECT_NE(refused->status, 200);
  EXPECT_EQ(Json::parse(refused->body), Json("no_library"));
  auto unknown = c.Post("/ipc/Refuse", "{}", "application/json");
  EXPECT_EQ(Json::parse(unknown->body), Json("Command Refuse not found"));
  auto blank = c.Post("/ipc/refuse%20", "{}", "application/json");
  EXPECT_EQ(Json::parse(blank->body), Json("Command refuse  not found"));
  auto later = c.Post("/ipc/later", "{}", "application/json");
  EXPECT_EQ(later->status, 200);
  auto forgotten = c.Post("/ipc/forget", "{}", "application/json");
  EXPECT_EQ(forgotten->status, 500);
  EXPECT_EQ(Json::parse(forgotten->body), Json("forget ended without an answer"));
}

// A failed command's code travels in a header beside its text, which stays the body as
// it was; the shell's own refusals carry no code, except an unknown command's.
TEST_F(ShellServer, AFailedCommandCarriesItsCodeInAHeader) {
  auto http = client();
  struct Case {
    const char* path;
    int status;
    Json body;
    std::string code;  // empty: no header
  };
  const std::vector<Case> cases{
      {"/ipc/refuse", 400, Json("no_library"), "no_library"},
      {"/ipc/refuse_sentence", 400, Json("A scan is already running."), "refused"},
      {"/ipc/Refuse", 404, Json("Command Refuse not found"), "unknown_command"},
      {"/ipc/where", 200, Json("main"), ""},
      {"/ipc/forget", 500, Json("forget ended without an answer"), ""},
      {"/plugin/dialog/open", 400, Json(), ""},
  };
  for (const auto& c : cases) {
    auto r = http.Post(c.path, "{}", "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    if (!c.body.is_null()) EXPECT_EQ(Json::parse(r->body), c.body) << c.path;
    EXPECT_EQ(r->has_header(std::string(kErrorCodeHeader)), !c.code.empty()) << c.path;
    EXPECT_EQ(r->get_header_value(std::string(kErrorCodeHeader)), c.code) << c.path;
  }
  httplib::Client bare("127.0.0.1", shell_->port());
  auto foreign = bare.Post("/ipc/refuse", "{}", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_FALSE(foreign->has_header(std::string(kErrorCodeHeader)));
}

// A JSON body is read as JSON whatever its Content-Type says (curl's default is a form);
// only a body that is not JSON stays raw bytes.
TEST_F(ShellServer, JsonBodiesAreJsonWhateverTheirContentType) {
  auto c = client();
  const std::string body = R"({"path":"/x","n":[1,2]})";
  for (const char* type : {"application/x-www-form-urlencoded", "application/octet-stream", "text/html"}) {
    auto r = c.Post("/ipc/echo", body, type);
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->status, 200) << type;
    EXPECT_EQ(Json::parse(r->body), Json::parse(body)) << type;
  }
  auto form = c.Post("/ipc/echo", "path=%2Fx", "application/x-www-form-urlencoded");
  EXPECT_EQ(Json::parse(form->body), Json("path=%2Fx"));
  auto deep = c.Post("/ipc/echo", std::string(200, '['), "application/x-www-form-urlencoded");
  EXPECT_EQ(Json::parse(deep->body), Json(std::string(200, '['))) << "too deep to read: passed on as bytes";
}

TEST_F(ShellServer, MalformedAndHostileBodiesGetAnErrorNotACrash) {
  auto c = client();
  for (std::string body : {std::string("{\"a\":"), std::string(100000, '['), std::string("\xff\xfe")}) {
    auto r = c.Post("/ipc/echo", body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
  }
  // Invalid UTF-8 inside a JSON string is answered with U+FFFD, not an exception.
  auto r = c.Post("/ipc/echo", "\"a\xff\"", "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body), Json("\"a\xEF\xBF\xBD\""));
}

TEST_F(ShellServer, ForeignRequestsGet403) {
  httplib::Client bare("127.0.0.1", shell_->port());
  EXPECT_EQ(bare.Post("/ipc/where", "{}", "application/json")->status, 403);
  EXPECT_EQ(bare.Get("/")->status, 403);
  EXPECT_EQ(bare.Get("/events")->status, 403);
  auto c = client();
  EXPECT_EQ(c.Post("/ipc/where", {{"Origin", "http://evil.example"}}, "{}", "application/json")->status, 403);
  EXPECT_EQ(c.Post("/ipc/where", {{"Host", "evil.example"}}, "{}", "application/json")->status, 403);
  EXPECT_EQ(c.Post("/ipc/where", {{"Sec-Fetch-Site", "cross-site"}}, "{}", "application/json")->status, 403);
  auto own = c.Post("/ipc/where", {{"Origin", "http://127.0.0.1:" + std::to_string(shell_->port())}}, "{}",
                    "application/json");
  EXPECT_EQ(own->status, 200);
}

TEST_F(ShellServer, PageAddressTradesTheTokenForAnHttpOnlyCookie) {
  httplib::Client bare("127.0.0.1", shell_->port());
  auto first = bare.Get("/?token=" + shell_->token());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "lumbra_token=" + shell_->token() + "; Path=/; HttpOnly; SameSite=Strict");
  auto page = bare.Get("/", {{"Cookie", "lumbra_token=" + shell_->token()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, kPage);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Access-Control-Allow-Origin"), "");
  auto c = client();
  EXPECT_EQ(c.Get("/missing.js")->status, 404);
  EXPECT_EQ(c.Get("/thumb/12?s=1600")->status, 404);  // no thumbnail server yet
  EXPECT_EQ(c.Get("/card/card-1.png")->status, 404);
}

TEST_F(ShellServer, PluginCallsAnswerOrRefuseClearlyWithoutAWindow) {
  auto c = client();
  EXPECT_EQ(Json::parse(c.Post("/plugin/app/version", "{}", "application/json")->body), Json("9.9.9"));
  auto dialog = c.Post("/plugin/dialog/open", R"({"directory":true})", "application/json");
  EXPECT_EQ(dialog->status, 400);
  EXPECT_EQ(Json::parse(dialog->body).get<std::string>().rfind("dialog_unavailable: ", 0), 0u);
  auto bad_url = c.Post("/plugin/opener/open_url", R"({"url":"file:///etc/passwd"})", "application/json");
  EXPECT_EQ(bad_url->status, 400);
}

TEST_F(ShellServer, EventsReachEveryConnectedPage) {
  std::vector<std::promise<std::string>> got(2);
  std::vector<std::thread> readers;
  std::atomic<int> connected{0};
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&, i] {
      auto c = client();
      std::string buffer;
      bool done = false;
      c.Get("/events", [&](const char* data, size_t n) {
        if (buffer.empty()) ++connected;
        buffer.append(data, n);
        if (!done && buffer.find("event: scan-done") != std::string::npos && buffer.find("\n\n", buffer.find("event: scan-done")) != std::string::npos) {
          done = true;
          got[i].set_value(buffer);
          return false;
        }
        return true;
      });
    });
  }
  while (connected < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  shell_->emit("scan-done", Json{{"files", 3}});
  for (int i = 0; i < 2; ++i) {
    std::string stream = got[i].get_future().get();
    EXPECT_NE(stream.find("event: scan-done\ndata: {\"files\":3}\n\n"), std::string::npos) << stream;
  }
  for (auto& t : readers) t.join();
}

// A raw connection to the server (-1 when it cannot connect).
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(std::size_t(n));
  }
  return true;
}

// Whether the server has closed the connection within `ms` (a read sees its end).
bool closed_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    if (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }
  return false;
}

// Any local process can connect without the token. 200 connections that stay idle, send
// their head a line at a time, or read no events must not tie up the server: a command
// still answers at once, and the slow ones are dropped after the request timeout.
TEST_F(ShellServer, IdleSlowAndNonReadingClientsNeverHoldUpACommand) {
  const int port = shell_->port();
  std::string token_header = "X-Lumbra-Token: " + shell_->token() + "\r\n";
  std::string host_header = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<int> idle, slow, listeners;
  for (int i = 0; i < 80; ++i) idle.push_back(connect_to(port));
  for (int i = 0; i < 80; ++i) {
    slow.push_back(connect_to(port));
    send_text(slow.back(), "POST /ipc/where HTTP/1.1\r\n" + host_header);
  }
  for (int i = 0; i < 40; ++i) {
    listeners.push_back(connect_to(port));
    send_text(listeners.back(), "GET /events HTTP/1.1\r\n" + host_header + token_header + "\r\n");
  }
  for (int fd : idle) ASSERT_GE(fd, 0);
  // Events for streams that are never read.
  std::string big(20000, 'x');
  for (int i = 0; i < 30; ++i) shell_->emit("filler", Json{{"text", big}});
  std::atomic<bool> done{false};
  std::thread trickle([&] {  // one more header line now and then, on every slow connection
    for (int round = 0; !done && round < 40; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int fd : slow) send_text(fd, "X-Slow: " + std::to_string(round) + "\r\n");
    }
  });
  for (int i = 0; i < 3; ++i) {
    auto c = client();
    c.set_connection_timeout(1);
    c.set_read_timeout(1);
    auto start = std::chrono::steady_clock::now();
    auto where = c.Post("/ipc/where", "{}", "application/json");
    ASSERT_TRUE(where) << "no answer within a second (" << i << ")";
    EXPECT_EQ(where->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // A head that is still not complete after the request timeout is dropped; so is an
  // idle connection.
  EXPECT_TRUE(closed_within(slow.front(), 4000));
  EXPECT_TRUE(closed_within(idle.front(), 4000));
  done = true;
  trickle.join();
  for (auto* list : {&idle, &slow, &listeners})
    for (int fd : *list) ::close(fd);
}

// The body cap holds whatever the framing: a chunked body is cut off at the cap instead
// of being held in memory, and a body within the cap cannot cost far more to parse.
TEST_F(ShellServer, BodyCapHoldsForChunkedBodiesAndParsingCostIsBounded) {
  const int port = shell_->port();
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_text(fd, "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nX-Lumbra-Token: " + shell_->token() +
                                "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  std::atomic<std::uint64_t> sent{0};
  std::thread sender([&] {
    std::string chunk = "100000\r\n" + std::string(1u << 20, ' ') + "\r\n";  // 1 MiB of blanks
    for (int i = 0; i < 256; ++i) {
      if (!send_text(fd, chunk)) return;
      sent += 1u << 20;
    }
    send_text(fd, "0\r\n\r\n");
  });
  std::string answer;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, std::size_t(n));
    if (answer.find("\r\n\r\n") != std::string::npos) break;
  }
  std::uint64_t when = sent;
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 80);
  EXPECT_LT(when, 128ull << 20) << "the server went on taking the body past its cap";

  // Within the cap: millions of empty arrays are refused before they are built.
  std::string many = "[";
  for (int i = 0; i < 3'000'000; ++i) many += i ? ",[]" : "[]";
  many += "]";
  auto c = client();
  // Refusing millions of values and echoing a megabyte take seconds under the sanitizers
  // on a loaded machine: wait for the answers well past the client's default five.
  c.set_read_timeout(std::chrono::seconds(120));
  c.set_write_timeout(std::chrono::seconds(120));
  auto r = c.Post("/ipc/echo", many, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(Json::parse(r->body), Json("Invalid JSON: too many values"));
  // A body just under the cap with Content-Length still works.
  auto fine = c.Post("/ipc/echo", "\"" + std::string(1u << 20, 'a') + "\"", "application/json");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

// Thumbnail renders can take seconds each. A thousand requests for them, none answered,
// must leave the command workers free: every command still answers while they wait.
TEST_F(ShellServer, PendingThumbnailRequestsNeverHoldUpACommand) {
  hold_thumbs_ = true;
  const int port = shell_->port();
  std::string head_tail = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Lumbra-Token: " +
                          shell_->token() + "\r\n\r\n";
  std::vector<int> thumbs;
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(send_text(fd, "GET /thumb/" + std::to_string(i) + "?s=2000" + head_tail));
    thumbs.push_back(fd);
  }
  // The route's own workers are all taken by renders that do not end.
  ASSERT_TRUE(held_at_least(8, std::chrono::seconds(30)));
  for (int i = 0; i < 5; ++i) {
    auto c = client();
    c.set_read_timeout(5);
    auto where = c.Post("/ipc/where", "{}", "application/json");
    ASSERT_TRUE(where) << "a command waited behind the thumbnails (" << i << ")";
    EXPECT_EQ(where->status, 200);
  }
  hold_thumbs_ = false;  // the rest are answered at once
  {
    std::lock_guard lock(held_mu_);
    EXPECT_LT(held_.size(), 1000u) << "every thumbnail request was taken at once";
    for (auto& r : held_) r.respond({200, "image/jpeg", {}, "jpeg"});
    held_.clear();
  }
  for (int fd : thumbs) ::close(fd);
}

// Bodies are capped one by one, and together: while large bodies hold the shared budget,
// another is answered 503 at once, before any of it is read.
TEST_F(ShellServer, BodiesInFlightShareABudget) {
  const int port = shell_->port();
  const std::uint64_t size = 63ull << 20;
  std::string head = "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nX-Lumbra-Token: " + shell_->token() +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_text(fd, head + "\""));
    held.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {  // keeps the four bodies arriving, slowly
    while (!done) {
      for (int fd : held) send_text(fd, "a");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shell_->body_bytes_in_flight() < 4 * size && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(shell_->body_bytes_in_flight(), 4 * size);
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_text(fd, head));  // its head only: the answer must not wait for the body
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the fifth body was waited for";
  char buf[512] = {};
  ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, std::size_t(n)).rfind("HTTP/1.1 503", 0), 0u) << buf;
  ::close(fd);
  done = true;
  trickle.join();
  for (int h : held) ::close(h);
  // The budget is given back once the bodies end, and a small command answers again.
  until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shell_->body_bytes_in_flight() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(shell_->body_bytes_in_flight(), 0u);
  auto c = client();
  auto r = c.Post("/ipc/echo", "[1]", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Shell, ServeFramesAreOneEventEach) {
  EXPECT_EQ(sse_frame("gate-changed", "null"), "event: gate-changed\ndata: null\n\n");
  EXPECT_EQ(sse_frame("a\nb", "1"), "event: a b\ndata: 1\n\n");
  EventHub hub;
  auto s = hub.subscribe();
  for (size_t i = 0; i < EventHub::kMaxQueued + 1; ++i) hub.broadcast("x", "1");
  EXPECT_TRUE(s->closed());  // a page that stopped reading is dropped, never waited for
  hub.unsubscribe(s);
  EXPECT_EQ(hub.subscribers(), 0u);
}

}  // namespace
}  // namespace lu::shell

#include "shell/opener.hpp"
#include "shell/window.hpp"

namespace lu::shell {
namespace {

TEST(Shell, TheWindowStaysOnItsOwnOriginAndOpensOnlyWebAddressesOutside) {
  const std::string origin = "http://127.0.0.1:4000";
  for (const char* uri : {"http://127.0.0.1:4000", "http://127.0.0.1:4000/", "http://127.0.0.1:4000/?token=x"}) {
    EXPECT_TRUE(navigation_allowed(uri, origin)) << uri;
  }
  for (const char* uri : {"http://127.0.0.1:40001/", "http://127.0.0.1:4000.evil.example/", "https://example.com/",
                          "file:///etc/passwd", "http://localhost:4000/", "about:blank"}) {
    EXPECT_FALSE(navigation_allowed(uri, origin)) << uri;
  }
  for (const char* url : {"https://example.com/a?b=c", "HTTP://example.com", "http://x"}) {
    EXPECT_TRUE(is_web_address(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https://a b", "https://a\nb",
                          "-https://a", "mailto:a@b", ""}) {
    EXPECT_FALSE(is_web_address(url)) << url;
  }
}

}  // namespace
}  // namespace lu::shell
