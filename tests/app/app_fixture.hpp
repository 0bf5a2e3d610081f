// Test helpers for the application layer: a host that records events (each checked
// against its declaration) and runs tasks on threads of its own, a shared state over a
// fresh job database, and a way to call a command through the dispatcher and wait for
// its answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "core/store/marker.hpp"
#include "shell/host.hpp"
#include "src/commands/state.hpp"
#include "src/lib.hpp"
#include "app/answer_shape.hpp"
#include "support/tempdir.hpp"

namespace lu::test {

using shell::Json;

class FakeHost : public shell::Host {
 public:
  ~FakeHost() override {
    for (auto& t : tasks_) t.join();
  }
  // An event that is not declared, or whose payload does not fit its declared type,
  // fails the calling test.
  void emit(std::string_view event, const Json& payload) override {
    if (const contract::EventDecl* decl = contract::find_event(event); !decl) {
      ADD_FAILURE() << "the event " << event << " is not declared";
    } else if (auto mismatch = answer_mismatch(decl->payload, payload)) {
      ADD_FAILURE() << "the payload of " << event << " does not fit its declaration: " << *mismatch;
    }
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
  }
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    tasks_.emplace_back(std::move(task));
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::thread> tasks_;
};

// What a request was answered with.
struct Answered {
  bool known = false;
  int status = 0;
  Json value;  // the JSON answer, or the error text as a JSON string
  std::string code;  // a failure's code
  bool ok() const { return status == 200; }
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// Calls a command through the dispatcher and waits for its answer; a success that does
// not fit the command's declared answer type fails the calling test.
inline Answered call(shell::Host& host, const std::string& name, shell::Args args = Json::object()) {
  auto slot = std::make_shared<shell::AnswerSlot>();
  shell::Request req{name, std::move(args), shell::Answer(slot, name)};
  Answered out;
  out.known = app::lib::dispatch_command(host, std::move(req));
  if (!out.known) return out;
  auto reply = slot->wait_for(std::chrono::seconds(30));
  if (!reply) return out;
  out.status = reply->status;
  out.value = Json::parse(reply->body);
  out.code = reply->code;
  if (const app::CommandEntry* entry = app::find_command(name); entry && out.ok()) {
    if (auto mismatch = answer_mismatch(entry->answer, out.value)) {
      ADD_FAILURE() << "the answer of " << name << " does not fit its declaration: " << *mismatch;
    }
  }
  return out;
}

// True for the final events of an analysis.
inline bool is_analysis_end(const std::string& name) {
  return name == "analysis-done" || name == "analysis-cancelled" || name == "analysis-error";
}

// Waits (up to a minute) until the analysis that a complete scan or a start set off has
// sent its final event (a refused chain sends "analysis-error"), then for what its job
// does after it. Returns at once when no analysis was set off.
inline void wait_for_analysis_end(FakeHost& host) {
  auto pending = [&host] {
    bool waiting = false;
    for (const auto& [name, payload] : host.events()) {
      bool complete_scan = name == "scan-done" && payload.contains("summary") &&
                           payload["summary"].value("complete", false);
      if (complete_scan || name == "analysis-progress") waiting = true;
      if (is_analysis_end(name)) waiting = false;
    }
    return waiting;
  };
  // A saved analysis starts the thumbnail pre-render after its done event: wait until that
  // job has reported (progress or its error) and left its slot.
  auto rendering = [&host] {
    bool started = false;
    for (const auto& [name, payload] : host.events()) {
      if (name == "analysis-done") started = false;
      if (name == "thumb-progress" || name == "thumb-error") started = true;
    }
    bool done_last = false;
    for (const auto& [name, payload] : host.events()) {
      if (is_analysis_end(name)) done_last = name == "analysis-done";
    }
    if (done_last && !started) return true;
    auto state = host.states().get<app::AppState>();
    return state && app::is_running(*state, app::JobKind::thumbs);
  };
  if (!pending() && !rendering()) return;
  for (int i = 0; i < 6000 && (pending() || rendering()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A data folder with its job database and the shared state registered with `host`.
struct AppFixture {
  TempDir dir;
  FakeHost host;
  std::shared_ptr<app::AppState> state;

  AppFixture() {
    auto data = dir / "data";
    auto roots = guard::writable_root(data).value();
    auto db_path = roots.roots.front() / "lumbra.db";
    auto conn = db::open_job_db(roots, db_path).value();
    auto job = db::create_job(conn).value();
    auto thumbs = guard::writable_root_from_str(roots.roots.front() / "thumbs").value();
    state = std::make_shared<app::AppState>(roots, db_path, thumbs, std::move(conn), job);
    host.states().manage(state);
  }
  // A complete scan starts the analysis on a detached thread that reports through the
  // host: let it end before the host goes.
  ~AppFixture() { wait_for_analysis_end(host); }

  std::filesystem::path data() const { return state->data_roots.roots.front(); }
  Answered operator()(const std::string& name, Json args = Json::object()) { return call(host, name, std::move(args)); }
};

}  // namespace lu::test
