// Thumbnail route benchmark: 8 clients fetch 320-pixel thumbnails over the loopback
// server at once, first from an empty cache (every request renders) and then from the
// filled one, and the same load against standard tools. Modes:
//   thumbs_server_bench ours PHOTOS WORK [ROUNDS]   a job over the JPEGs of PHOTOS served
//       by the real shell and route; prints "cold N secs rate p99_ms" and
//       "warm N secs rate p99_ms" (warm: every thumbnail fetched ROUNDS times, default 20)
//   thumbs_server_bench get PORT LIST [ROUNDS]      the same clients against another
//       server, for the paths listed in LIST; prints "warm N secs rate p99_ms"
//   thumbs_server_bench spawn PHOTOS OUT            one `vipsthumbnail --size 320` process
//       per photo, 8 at a time; prints "cold N secs rate p99_ms" (start-up included)
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "shell/shell.hpp"
#include "src/commands/state.hpp"
#include "src/thumbs_server.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 8;

struct Figures {
  std::size_t n = 0;
  double secs = 0;
  double p99_ms = 0;
  bool ok = true;
};

void print(const char* label, const Figures& f) {
  std::printf("%s %zu %.3f %.1f %.2f\n", label, f.n, f.secs, f.secs > 0 ? f.n / f.secs : 0.0, f.p99_ms);
}

// Runs `one(i)` for i in [0, n) on 8 threads, each timing its calls; one() answers
// whether the call succeeded.
template <class One>
Figures load(std::size_t n, One one) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::mutex mu;
  std::vector<double> ms;
  ms.reserve(n);
  const auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<double> mine;
      auto state = one.client(c);
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        const auto a = Clock::now();
        if (!one(state, i)) ok = false;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
      }
      std::lock_guard lock(mu);
      ms.insert(ms.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : clients) t.join();
  Figures f;
  f.n = n;
  f.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) f.p99_ms = ms[std::min(ms.size() - 1, (ms.size() * 99 + 99) / 100 - 1)];
  f.ok = ok;
  return f;
}

// Clients over HTTP/1.1 keep-alive, one connection each, as a page's image loads do.
struct HttpLoad {
  int port;
  std::string token;
  const std::vector<std::string>* paths;
  std::unique_ptr<httplib::Client> client(int) const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_keep_alive(true);
    c->set_read_timeout(120);
    if (!token.empty()) c->set_default_headers({{"X-Lumbra-Token", token}});
    return c;
  }
  bool operator()(std::unique_ptr<httplib::Client>& c, std::size_t i) const {
    auto r = c->Get((*paths)[i % paths->size()]);
    return r && r->status == 200 && r->body.size() > 2;
  }
};

std::vector<fs::path> photos_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") out.push_back(fs::absolute(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

// A job database over the photos: one source, one row per photo with a content key of
// its own. Answers the job and each photo's address.
std::pair<std::int64_t, std::vector<std::string>> make_job(const lu::guard::WritableRoots& roots, const fs::path& db_path,
                                  const fs::path& photos_dir, const std::vector<fs::path>& photos) {
  auto conn = lu::db::open_job_db(roots, db_path).value();
  const std::int64_t job = lu::db::create_job(conn).value();
  conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', ?2)")
      ->bind_all(job, fs::absolute(photos_dir).string())
      .run()
      .value();
  const std::int64_t source = conn.last_insert_rowid();
  auto insert = conn.prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext, blake3) "
                             "VALUES (?1, ?2, ?3, ?4, 0, 'photo', 'jpg', ?5)")
                    .value();
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    char key[65];
    std::snprintf(key, sizeof key, "%016zx%048d", i + 1, 0);
    insert.bind_all(job, source, photos[i].filename().string(), static_cast<std::int64_t>(fs::file_size(photos[i])),
                    std::string(key))
        .run()
        .value();
    paths.push_back("/thumb/" + std::to_string(conn.last_insert_rowid()) + "?k=" + std::string(key, 16));
  }
  return {job, paths};
}

int run_ours(const fs::path& photos_dir, const fs::path& work, std::size_t rounds) {
  const auto photos = photos_in(photos_dir);
  auto roots = lu::guard::writable_root(work / "data").value();
  const fs::path db_path = roots.roots.front() / "lumbra.db";
  const auto [job, paths] = make_job(roots, db_path, photos_dir, photos);
  auto thumb_roots = lu::guard::writable_root_from_str(roots.roots.front() / "thumbs").value();

  auto state = std::make_shared<lu::app::AppState>(roots, db_path, thumb_roots, lu::db::open_job_db(roots, db_path).value(), job);
  state->thumb_queue = lu::app::thumbs_server::start_workers(roots, db_path, thumb_roots);
  lu::shell::Config config;
  config.headless = true;
  config.handle_signals = false;
  std::promise<void> ready;
  config.on_ready = [&](const std::string&, bool) { ready.set_value(); };
  lu::shell::Shell shell(config);
  shell.set_scheme_handler("thumb", lu::app::thumbs_server::handle_request);
  shell.set_setup([state](lu::shell::Host& host) -> std::expected<void, std::string> {
    host.states().manage(state);
    return {};
  });
  std::thread main([&] { (void)shell.run(); });
  ready.get_future().wait();

  const std::vector<std::string>& list = paths;
  HttpLoad http{shell.port(), shell.token(), &list};
  Figures c = load(paths.size(), http);
  Figures w = load(paths.size() * rounds, http);
  shell.quit(0);
  main.join();
  if (!c.ok || !w.ok) {
    std::fprintf(stderr, "thumbs_server_bench: a thumbnail was not answered 200\n");
    return 1;
  }
  print("cold", c);
  print("warm", w);
  return 0;
}

int run_get(int port, const fs::path& list, std::size_t rounds) {
  std::vector<std::string> paths;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) paths.push_back(line);
  Figures w = load(paths.size() * rounds, HttpLoad{port, "", &paths});
  if (!w.ok) {
    std::fprintf(stderr, "thumbs_server_bench: a file was not answered 200\n");
    return 1;
  }
  print("warm", w);
  return 0;
}

// One vipsthumbnail process per photo: what a request costs a one-shot standard tool.
struct SpawnLoad {
  const std::vector<fs::path>* photos;
  fs::path out;
  int client(int) const { return 0; }
  bool operator()(int, std::size_t i) const {
    const std::string target = (out / ((*photos)[i].stem().string() + ".jpg[Q=82]")).string();
    const std::string input = (*photos)[i].string();
    const char* argv[] = {"vipsthumbnail", "--size", "320", "-o", target.c_str(), input.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

int run_spawn(const fs::path& photos_dir, const fs::path& out) {
  const auto photos = photos_in(photos_dir);
  fs::create_directories(out);
  Figures f = load(photos.size(), SpawnLoad{&photos, fs::absolute(out)});
  if (!f.ok) {
    std::fprintf(stderr, "thumbs_server_bench: vipsthumbnail failed\n");
    return 1;
  }
  print("cold", f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "ours" && (argc == 4 || argc == 5)) return run_ours(argv[2], argv[3], argc == 5 ? std::stoul(argv[4]) : 20);
  if (mode == "get" && (argc == 4 || argc == 5)) return run_get(std::stoi(argv[2]), argv[3], argc == 5 ? std::stoul(argv[4]) : 20);
  if (mode == "spawn" && argc == 4) return run_spawn(argv[2], argv[3]);
  std::fprintf(stderr, "usage: thumbs_server_bench ours PHOTOS WORK [ROUNDS] | get PORT LIST [ROUNDS] | spawn PHOTOS OUT\n");
  return 2;
}
