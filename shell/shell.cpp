#include "shell/shell.hpp"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "shell/access.hpp"
#include "shell/opener.hpp"

namespace lu::shell {

void SchemeResponder::Slot::put(SchemeResponse r) {
  {
    MutexLock lock(mu);
    if (response) return;
    response = std::move(r);
  }
  cv.notify_all();
}

SchemeResponder::~SchemeResponder() {
  if (slot_) slot_->put({500, "text/plain", {}, "no answer"});
}

void SchemeResponder::respond(SchemeResponse response) {
  if (slot_) slot_->put(std::move(response));
  slot_.reset();
}

std::size_t json_nesting(std::string_view text) { return json_shape(text).depth; }

JsonShape json_shape(std::string_view text) {
  JsonShape shape;
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      shape.depth = std::max(shape.depth, ++depth);
      ++shape.values;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',') {
      ++shape.values;
    }
  }
  return shape;
}

namespace {

constexpr std::size_t kMaxNesting = 128;
constexpr std::size_t kMaxBody = 64u << 20;
// The bytes of all bodies being read or served at once: each is capped at kMaxBody, yet
// sixteen of them together would take a gigabyte and more once parsed.
constexpr std::uint64_t kBodyBudget = 256ull << 20;
// Parsed values cost about 16 to 80 bytes each: a million bounds a body's tree to tens of
// MiB, far above what any command takes.
constexpr std::size_t kMaxValues = 1'000'000;
constexpr auto kPoll = std::chrono::milliseconds(200);

int g_signal_pipe[2] = {-1, -1};

void on_stop_signal(int sig) {
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &b, 1);
}

Reply error_reply(int status, std::string_view text, std::string code = {}) {
  return {status, dump_json(Json(std::string(text))), std::move(code)};
}

void send_reply(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  if (!reply.code.empty()) res.set_header(std::string(kErrorCodeHeader), reply.code);
  res.set_content(reply.body, "application/json");
}

RequestFacts facts_of(const httplib::Request& req) {
  auto header = [&](const char* key) -> std::optional<std::string> {
    if (!req.has_header(key)) return std::nullopt;
    return req.get_header_value(key);
  };
  RequestFacts f;
  f.host = req.get_header_value("Host");
  f.origin = header("Origin");
  f.fetch_site = header("Sec-Fetch-Site");
  f.cookie = header("Cookie");
  f.token_header = header(std::string(kTokenHeader).c_str());
  if (req.has_param("token")) f.token_query = req.get_param_value("token");
  f.is_get = req.method == "GET" || req.method == "HEAD";
  return f;
}

// Arguments of a command call: JSON for a JSON body (or none). A body sent with another
// Content-Type is still read as JSON when it parses as JSON (curl sends a form type
// unless told otherwise); only a body that does not is passed on as raw bytes. What a
// body may cost to parse is bounded before it is parsed.
std::expected<Args, std::string> args_of(const httplib::Request& req, std::string body) {
  std::string type = req.get_header_value("Content-Type");
  bool json = type.rfind("application/json", 0) == 0 || type.rfind("text/plain", 0) == 0;
  if (body.empty()) return Args(Json::object());
  JsonShape shape = json_shape(body);
  if (shape.depth > kMaxNesting || shape.values > kMaxValues) {
    if (!json) return Args(std::move(body));
    if (shape.depth > kMaxNesting) return std::unexpected(std::string("Invalid JSON: nested too deeply"));
    return std::unexpected(std::string("Invalid JSON: too many values"));
  }
  Json value = Json::parse(body, nullptr, false);
  if (!value.is_discarded()) return Args(std::move(value));
  if (!json) return Args(std::move(body));
  return std::unexpected(std::string("Invalid JSON in the request body"));
}

// The bytes one request holds of the shared body budget, given back when it is answered.
class BodyHold {
 public:
  explicit BodyHold(std::atomic<std::uint64_t>& total) : total_(total) {}
  ~BodyHold() { total_ -= held_; }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  // Takes n more bytes, unless that would pass the budget.
  bool take(std::uint64_t n) {
    std::uint64_t now = total_.load();
    do {
      if (now + n > kBodyBudget) return false;
    } while (!total_.compare_exchange_weak(now, now + n));
    held_ += n;
    return true;
  }

 private:
  std::atomic<std::uint64_t>& total_;
  std::uint64_t held_ = 0;
};

enum class BodyFault { too_large, busy };

// The body through the content reader, counted as it arrives against the cap and the
// shared budget: a declared length is taken from the budget before anything is read, a
// chunked body as its chunks arrive. None once either is passed (the connection then
// closes, the rest unread), whatever the framing.
std::expected<std::string, BodyFault> capped_body(const httplib::Request& req, const httplib::ContentReader& reader,
                                                  BodyHold& hold) {
  std::uint64_t declared = req.get_header_value<std::uint64_t>("Content-Length");
  if (declared > 0 && !hold.take(std::min<std::uint64_t>(declared, kMaxBody))) {
    FrontDoor::close_after_answer();
    return std::unexpected(BodyFault::busy);
  }
  std::string body;
  std::optional<BodyFault> fault;
  bool complete = reader([&](const char* data, size_t n) {
    if (body.size() + n > kMaxBody) {
      fault = BodyFault::too_large;
      return false;
    }
    if (declared == 0 && !hold.take(n)) {
      fault = BodyFault::busy;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (fault || !complete) {
    FrontDoor::close_after_answer();
    return std::unexpected(fault.value_or(BodyFault::too_large));
  }
  return body;
}

}  // namespace

Shell::Shell(Config config)
    : config_(std::move(config)), updater_(config_.update, config_.install_update) {}

Shell::~Shell() { shutdown(); }

void Shell::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

void Shell::set_scheme_handler(std::string scheme, SchemeHandler handler) {
  schemes_[std::move(scheme)] = std::move(handler);
}

void Shell::set_setup(SetupHook hook) { setup_ = std::move(hook); }

std::string Shell::url() const { return fmt::format("{}/?token={}", own_origin(port_), token_); }

void Shell::emit(std::string_view event, const Json& payload) {
  events_.broadcast(event, dump_json(payload));
}

void Shell::spawn(std::function<void()> task) {
  if (pool_) pool_->spawn(std::move(task));
}

void Shell::quit(int code) {
  if (loop_) loop_->quit(code);
}

Reply Shell::await(AnswerSlot& slot) {
  for (;;) {
    if (auto reply = slot.wait_for(kPoll)) return *reply;
    if (stopping_) return error_reply(503, "Lumbra is closing");
  }
}

std::optional<std::expected<void, std::string>> Shell::copy_png_to_clipboard(const std::string& path) {
  if (!window_ || !loop_) return std::nullopt;
  auto slot = std::make_shared<AnswerSlot>();
  loop_->post([slot, path] {
    auto copied = copy_image_to_clipboard(path);
    slot->put(copied ? Reply{200, "null"} : error_reply(400, copied.error()));
  });
  Reply reply = await(*slot);
  if (reply.status == 200) return std::expected<void, std::string>();
  auto text = Json::parse(reply.body, nullptr, false);
  return std::unexpected(text.is_string() ? text.get<std::string>() : reply.body);
}

Reply Shell::call_command(const std::string& name, Args args) {
  auto slot = std::make_shared<AnswerSlot>();
  loop_->post([this, name, slot, args = std::move(args)]() mutable {
    Request req{name, std::move(args), Answer(slot, name)};
    bool known = handler_ && handler_(*this, std::move(req));
    if (!known) slot->put(error_reply(404, "Command " + name + " not found", "unknown_command"));
  });
  return await(*slot);
}

Reply Shell::call_plugin(const std::string& plugin, const std::string& op, const Json& args) {
  if (plugin == "app" && op == "version") return {200, dump_json(Json(config_.version))};
  if (plugin == "opener" && op == "open_url") {
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return error_reply(400, "open_url needs a url");
    auto opened = open_url(url->get<std::string>());
    return opened ? Reply{200, "null"} : error_reply(400, opened.error());
  }
  if (plugin == "process" && (op == "restart" || op == "exit")) {
    auto code = args.find("code");
    restart_ = op == "restart";
    quit(op == "exit" && code != args.end() && code->is_number_integer() ? code->get<int>() : 0);
    return {200, "null"};
  }
  if (plugin == "updater") return call_updater(op);
  if (plugin == "dialog") {
    if (!window_) return error_reply(400, "dialog_unavailable: Lumbra runs without a window, so it cannot show a dialog");
    auto slot = std::make_shared<AnswerSlot>();
    loop_->post([slot, op, args] {
      auto result = run_dialog(op, args);
      slot->put(result ? Reply{200, dump_json(*result)} : error_reply(400, result.error()));
    });
    return await(*slot);
  }
  return error_reply(404, "Unknown plugin call " + plugin + "/" + op);
}

// "check" answers {configured, update: {version, notes, date} or null}; "install"
// downloads and puts in place what the last check verified, reporting progress as
// events, and answers null once the restart would run the new program.
Reply Shell::call_updater(const std::string& op) {
  if (op == "check") {
    auto checked = updater_.check();
    if (!checked) return error_reply(502, checked.error());
    Json update = nullptr;
    if (const auto& r = checked->update) {
      update = Json{{"version", r->version}, {"notes", r->notes}, {"date", r->date ? Json(*r->date) : Json(nullptr)}};
    }
    return {200, dump_json(Json{{"configured", checked->configured}, {"update", update}})};
  }
  if (op == "install") {
    auto report = [this](std::string_view event, std::optional<std::uint64_t> total, std::uint64_t chunk) {
      if (!config_.update_progress) return;
      config_.update_progress(*this, Json{{"event", event},
                                          {"content_length", total ? Json(*total) : Json(nullptr)},
                                          {"chunk_length", chunk}});
    };
    DownloadEvents events{[&](std::optional<std::uint64_t> total) { report("started", total, 0); },
                          [&](std::uint64_t chunk) { report("progress", std::nullopt, chunk); }};
    auto installed = updater_.install(events);
    if (!installed) return error_reply(502, installed.error());
    {
      MutexLock lock(restart_mu_);
      restart_program_ = *installed;
    }
    report("finished", std::nullopt, 0);
    return {200, "null"};
  }
  return error_reply(404, "Unknown plugin call updater/" + op);
}

std::optional<std::filesystem::path> Shell::restart_program() {
  MutexLock lock(restart_mu_);
  return restart_program_;
}

namespace {

void set_page_headers(httplib::Response& res) {
  res.set_header("Content-Security-Policy", std::string(content_security_policy()));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

void Shell::serve_events(httplib::Response& res) {
  auto stream = events_.subscribe();
  auto first = std::make_shared<bool>(true);
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream, first](size_t, httplib::DataSink& sink) {
        if (*first) {
          *first = false;
          return sink.write("retry: 1000\n\n", 13);
        }
        for (int waited = 0; !stopping_ && !stream->closed(); ++waited) {
          if (auto frame = stream->next(kPoll)) return sink.write(frame->data(), frame->size());
          if (waited >= 75) return sink.write(": keep-alive\n\n", 14);  // about every 15 s
        }
        sink.done();
        return true;
      },
      [this, stream](bool) { events_.unsubscribe(stream); });
}

void Shell::serve_scheme(const httplib::Request& req, httplib::Response& res) {
  auto handler = schemes_.find(std::string(req.matches[1]));
  if (handler == schemes_.end()) {
    res.status = 404;
    return;
  }
  if (stopping_) {  // the main loop no longer runs: nothing would answer
    res.status = 503;
    return;
  }
  SchemeRequest sreq{req.matches[2], {}, {}};
  for (const auto& [k, v] : req.params) sreq.query[k] = v;
  if (auto q = req.target.find('?'); q != std::string::npos) sreq.raw_query = req.target.substr(q + 1);
  auto slot = std::make_shared<SchemeResponder::Slot>();
  loop_->post([this, h = handler->second, sreq = std::move(sreq), slot]() mutable {
    h(*this, std::move(sreq), SchemeResponder(slot));
  });
  MutexLock lock(slot->mu);
  // Waits for the answer in turns of kPoll, looking at the stop flag after each.
  for (auto turn_end = std::chrono::steady_clock::now() + kPoll; !slot->response;) {
    if (lock.wait_until(slot->cv, turn_end) == std::cv_status::no_timeout || slot->response) continue;
    if (stopping_) {
      res.status = 503;
      return;
    }
    turn_end = std::chrono::steady_clock::now() + kPoll;
  }
  const SchemeResponse& answer = *slot->response;
  res.status = answer.status;
  // The route's own headers (its caching above all) replace the page defaults.
  for (const auto& [k, v] : answer.headers) {
    res.headers.erase(k);
    res.set_header(k, v);
  }
  res.body = answer.body;
  if (!answer.content_type.empty()) res.set_header("Content-Type", answer.content_type);
}

void Shell::serve_asset(const httplib::Request& req, httplib::Response& res) {
  if ((req.path == "/" || req.path == "/index.html") && req.has_param("token")) {
    // The token leaves the address bar for a cookie that scripts cannot read.
    res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kTokenCookie, token_));
    res.set_redirect("/", 303);
    return;
  }
  const Asset* asset = find_asset(config_.assets, req.path);
  auto bytes = asset ? asset_bytes(*asset) : std::nullopt;
  if (!bytes) {
    res.status = 404;
    res.set_content("Not found", "text/plain");
    return;
  }
  res.set_content(std::move(*bytes), std::string(asset->mime));
}

void Shell::serve_ipc(const httplib::Request& req, httplib::Response& res, std::string body) {
  auto args = args_of(req, std::move(body));
  send_reply(res, args ? call_command(req.matches[1], std::move(*args)) : error_reply(400, args.error()));
}

void Shell::serve_plugin(const httplib::Request& req, httplib::Response& res, std::string body) {
  auto args = args_of(req, std::move(body));
  if (!args || !std::holds_alternative<Json>(*args)) {
    send_reply(res, error_reply(400, args ? "Plugin calls take a JSON object" : args.error()));
    return;
  }
  send_reply(res, call_plugin(req.matches[1], req.matches[2], std::get<Json>(*args)));
}

void Shell::install_routes() {
  auto& svr = *server_;
  svr.set_payload_max_length(kMaxBody);
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    set_page_headers(res);
    if (request_allowed(facts_of(req), port_, token_)) return httplib::Server::HandlerResponse::Unhandled;
    // Its body, if any, is never read: the connection closes after the answer, and the
    // answer says so, so that no client sends its next request on it.
    FrontDoor::close_after_answer();
    res.set_header("Connection", "close");
    res.status = 403;
    res.set_content("Forbidden", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  // A request with a body comes through the content reader, so the cap is counted on the
  // bytes as they arrive; one without a body through the plain handler.
  auto refuse_body = [](httplib::Response& res, BodyFault fault) {
    res.set_header("Connection", "close");  // the rest of the body is never read
    if (fault == BodyFault::too_large) return send_reply(res, error_reply(413, "The request body is larger than 64 MiB"));
    send_reply(res, error_reply(503, "Too many large requests at once; try again in a moment", "unavailable"));
  };
  svr.Post(R"(/ipc/(.*))", [this, refuse_body](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
    BodyHold hold(body_bytes_);
    auto body = capped_body(req, reader, hold);
    if (!body) return refuse_body(res, body.error());
    serve_ipc(req, res, std::move(*body));
  });
  svr.Post(R"(/ipc/(.*))", [this](const httplib::Request& req, httplib::Response& res) { serve_ipc(req, res, {}); });
  svr.Post(R"(/plugin/([a-z_]+)/([a-z_]+))", [this, refuse_body](const httplib::Request& req, httplib::Response& res,
                                                                 const httplib::ContentReader& reader) {
    BodyHold hold(body_bytes_);
    auto body = capped_body(req, reader, hold);
    if (!body) return refuse_body(res, body.error());
    serve_plugin(req, res, std::move(*body));
  });
  svr.Post(R"(/plugin/([a-z_]+)/([a-z_]+))",
           [this](const httplib::Request& req, httplib::Response& res) { serve_plugin(req, res, {}); });
  svr.Get("/events", [this](const httplib::Request&, httplib::Response& res) { serve_events(res); });
  svr.Get(R"(/(thumb|card)/(.*))", [this](const httplib::Request& req, httplib::Response& res) { serve_scheme(req, res); });
  svr.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve_asset(req, res); });
}

std::expected<int, std::string> Shell::run() {
  auto token = new_token();
  if (!token) return std::unexpected(std::string("no random source for the session token"));
  token_ = *token;
  bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  window_ = !config_.headless && display && gtk_start();
  if (window_) loop_ = std::make_unique<GtkLoop>();
  else loop_ = std::make_unique<QueueLoop>();
  FrontDoorLimits limits;
  limits.request_timeout = config_.request_timeout;
  limits.max_raw_body = 2 * kMaxBody;  // chunk framing included; the content itself is capped at kMaxBody
  server_ = std::make_unique<FrontDoor>(limits, [this] { events_.drop_oldest(); });
  // An answer goes out as a head and a body; with Nagle's rule the body would wait for the
  // client's delayed acknowledgement (about 40 ms) on every request.
  server_->set_tcp_nodelay(true);
  server_->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(config_.request_timeout).count() + 1);
  install_routes();
  if (config_.port > 0) {
    if (!server_->bind_to_port("127.0.0.1", config_.port)) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", config_.port));
    port_ = config_.port;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  }
  pool_ = std::make_unique<TaskPool>(config_.task_threads);
  if (setup_) {
    if (auto ok = setup_(*this); !ok) return std::unexpected(ok.error());
  }
  server_->start_door();
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  if (window_) open_window(url(), own_origin(port_), *loop_, config_.log);
  if (config_.on_ready) {
    loop_->post([this] { config_.on_ready(url(), window_); });
  }
  if (!window_ && config_.handle_signals && pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread([this] {
      unsigned char b = 0;
      while (read(g_signal_pipe[0], &b, 1) < 0 && errno == EINTR) {
      }
      quit(0);
    }).detach();
  }
  int code = loop_->run();
  stopping_ = true;
  return code;
}

void Shell::shutdown() {
  stopping_ = true;
  events_.close_all();
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
  if (server_) server_->stop_door();
  pool_.reset();
}

}  // namespace lu::shell
