// Look-alike verdicts on a generated collection of 12 MP photos in scenes: per scene an
// original, a re-save, a smaller copy (the copies), a crop, another photo of the scene,
// two burst shots a second apart (look-alikes and bursts), and one unrelated photo. The
// corpus carries its truth (scene and copy set of every file), and both this program's
// groups and another tool's are scored against it: groups that join different scenes,
// copies that no group puts with their original, and (for the verdicts) copy verdicts
// given to a photo that is no copy.
//
// Usage:
//   verdict_bench make DIR SCENES THREADS   corpus in DIR/photos, truth in DIR/truth.tsv
//   verdict_bench scan DIR DBDIR            the scan that stores hashes, digests, signatures
//   verdict_bench judge DBDIR GROUPS        the verdict phase; prints one line of figures
//   verdict_bench score TRUTH GROUPS        prints "groups false_groups copies missed wrong_copies"
// GROUPS files hold one group per line: an optional "class:" word, then the paths.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_job.hpp"
#include "bench/corpus.hpp"
#include "core/analysis/analysis_read_plan.hpp"
#include "core/analysis/analysis_stored_evidence.hpp"
#include "core/analysis/analysis_verdict_pool.hpp"
#include "core/analysis/assets.hpp"
#include "core/analysis/similar.hpp"
#include "core/scan/scan_driver.hpp"
#include "core/image/resample.hpp"
#include "core/source/sidestore.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "core/store/srcio.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 4000, kH = 3000;

// ---- the corpus ----

std::string exif(const std::string& model, int second) {
  char date[32];
  std::snprintf(date, sizeof date, "2020:%02d:%02d %02d:%02d:%02d", 1 + second / 2419200 % 12, 1 + second / 86400 % 28,
                second / 3600 % 24, second / 60 % 60, second % 60);
  std::string make = "BenchCam", mdl = model, dt = date;
  make.push_back('\0');
  mdl.push_back('\0');
  dt.push_back('\0');
  using lu::bench::le16;
  using lu::bench::le32;
  std::uint32_t ifd0 = 8, exif_ifd = ifd0 + 2 + 3 * 12 + 4, data = exif_ifd + 2 + 12 + 4;
  std::string t = std::string("II*\0", 4) + le32(ifd0);
  t += le16(3);
  t += le16(0x010F) + le16(2) + le32(std::uint32_t(make.size())) + le32(data);
  t += le16(0x0110) + le16(2) + le32(std::uint32_t(mdl.size())) + le32(data + std::uint32_t(make.size()));
  t += le16(0x8769) + le16(4) + le32(1) + le32(exif_ifd);
  t += le32(0);
  t += le16(1) + le16(0x9003) + le16(2) + le32(std::uint32_t(dt.size())) +
       le32(data + std::uint32_t(make.size() + mdl.size()));
  t += le32(0);
  return std::string("Exif\0\0", 6) + t + make + mdl + dt;
}

// A scene: a coarse random field of colour blobs, a fine grain, and a dark object.
struct Scene {
  std::vector<float> coarse;  // 65 x 49 x 3 control points over the 4000 x 3000 frame
  std::uint32_t seed = 0;
  explicit Scene(std::uint32_t s) : seed(s) {
    std::mt19937 rng(s);
    std::uniform_real_distribution<float> u(30, 225);
    coarse.resize(65 * 49 * 3);
    for (auto& v : coarse) v = u(rng);
    // Smooth the control points so the picture has broad areas.
    for (int pass = 0; pass < 2; ++pass)
      for (int y = 1; y < 48; ++y)
        for (int x = 1; x < 64; ++x)
          for (int c = 0; c < 3; ++c) {
            float& v = coarse[(y * 65 + x) * 3 + c];
            v = 0.5f * v + 0.125f * (coarse[((y - 1) * 65 + x) * 3 + c] + coarse[((y + 1) * 65 + x) * 3 + c] +
                                     coarse[(y * 65 + x - 1) * 3 + c] + coarse[(y * 65 + x + 1) * 3 + c]);
          }
  }
};

// What one photo shows of a scene: the frame's window (x0, y0, size) and where the
// object is, in frame pixels.
struct View {
  int x0 = 0, y0 = 0, w = kW, h = kH;
  int ox = 1200, oy = 900;
};

std::vector<unsigned char> render(const Scene& s, const View& v) {
  std::vector<unsigned char> px(std::size_t(v.w) * v.h * 3);
  for (int y = 0; y < v.h; ++y) {
    const int fy = y + v.y0;
    const float gy = fy / 62.5f;
    const int cy = std::min(int(gy), 47);
    const float ty = gy - cy;
    for (int x = 0; x < v.w; ++x) {
      const int fx = x + v.x0;
      const float gx = fx / 62.5f;
      const int cx = std::min(int(gx), 63);
      const float tx = gx - cx;
      const bool object = fx >= v.ox && fx < v.ox + 600 && fy >= v.oy && fy < v.oy + 450;
      const std::uint32_t grain = (std::uint32_t(fx) * 73856093u ^ std::uint32_t(fy) * 19349663u ^ s.seed) % 7;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return s.coarse[(yy * 65 + xx) * 3 + c]; };
        float val = (at(cx, cy) * (1 - tx) + at(cx + 1, cy) * tx) * (1 - ty) +
                    (at(cx, cy + 1) * (1 - tx) + at(cx + 1, cy + 1) * tx) * ty;
        if (object) val = 25.0f + 10.0f * c;
        val += float(grain) - 3.0f;
        px[(std::size_t(y) * v.w + x) * 3 + c] = (unsigned char)std::clamp(val, 0.0f, 255.0f);
      }
    }
  }
  return px;
}

std::vector<unsigned char> shrink(const std::vector<unsigned char>& px, int w, int h, int tw, int th) {
  lu::decode::Image img;
  img.width = w;
  img.height = h;
  img.color = lu::decode::ColorType::rgb8;
  img.data.assign(px.begin(), px.end());
  const auto out = lu::resample::area_average(img, tw, th);
  return {out.data.begin(), out.data.end()};
}

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

struct TruthRow {
  std::string name;
  int scene;
  std::string copyset;
  std::string role;
};

// The eight photos of scene s.
std::vector<TruthRow> make_scene(const fs::path& dir, int s) {
  const Scene scene(std::uint32_t(s) * 7919u + 1);
  const std::string model = "Model " + std::to_string(s % 7);
  const int t = s * 3600;  // every scene an hour apart
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "s%05d", s);
  const std::string p = prefix;
  std::vector<TruthRow> rows;
  auto write = [&](const std::string& role, const std::vector<unsigned char>& px, int w, int h, int q,
                   const std::string& app1, const std::string& copyset, int scene_id) {
    std::string name = p + "_" + role + ".jpg";
    put(dir / name, lu::bench::encode_jpeg(px.data(), w, h, q, app1));
    rows.push_back({name, scene_id, copyset, role});
  };
  const std::string shot = exif(model, t);
  {
    auto original = render(scene, {});
    write("original", original, kW, kH, 92, shot, p, s);
    write("resaved", original, kW, kH, 80, shot, p, s);
    write("smaller", shrink(original, kW, kH, 2000, 1500), 2000, 1500, 88, shot, p, s);
  }
  write("crop", render(scene, {400, 300, 3200, 2400}), 3200, 2400, 90, shot, p + "_crop", s);
  write("other", render(scene, {0, 0, kW, kH, 2600, 1900}), kW, kH, 90, exif(model, t + 60), p + "_other", s);
  write("burst1", render(scene, {0, 0, kW, kH, 1230, 910}), kW, kH, 90, exif(model, t + 300), p + "_b1", s);
  write("burst2", render(scene, {0, 0, kW, kH, 1262, 922}), kW, kH, 90, exif(model, t + 301), p + "_b2", s);
  const Scene unrelated(std::uint32_t(s) * 104729u + 17);
  write("unrelated", render(unrelated, {0, 0, kW, kH, 300, 2000}), kW, kH, 90, exif("Other", t + 1800),
        p + "_u", 1000000 + s);
  return rows;
}

int make_corpus(const fs::path& dir, int scenes, int threads) {
  fs::create_directories(dir / "photos");
  std::vector<std::vector<TruthRow>> rows(scenes);
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < std::max(threads, 1); ++t)
    pool.emplace_back([&] {
      for (int s; (s = next++) < scenes;) rows[s] = make_scene(dir / "photos", s);
    });
  for (auto& th : pool) th.join();
  std::ofstream truth(dir / "truth.tsv");
  for (const auto& scene : rows)
    for (const auto& r : scene) truth << r.name << '\t' << r.scene << '\t' << r.copyset << '\t' << r.role << '\n';
  return 0;
}

// ---- the scan ----

int scan(const fs::path& dir, const fs::path& db_dir) {
  auto scanned = lu::bench::scan_folder(dir, db_dir);
  if (!scanned) return 1;
  std::printf("%llu %.3f\n", (unsigned long long)scanned->files, scanned->seconds);
  return 0;
}

// ---- the verdicts ----

int judge(const fs::path& db_dir, const fs::path& groups_out) {
  auto roots = lu::guard::writable_root(db_dir);
  if (!roots) return 1;
  fs::path db_path = roots->roots.front() / "lumbra.db";
  auto conn = lu::db::open_job_db(*roots, db_path);
  if (!conn) return std::fprintf(stderr, "db: %s\n", conn.error().text.c_str()), 1;
  auto job = conn->prepare("SELECT max(id) FROM jobs")->query_int();
  if (!job || !*job) return 1;
  const std::int64_t job_id = **job;
  const std::int64_t rss_before = lu::bench::peak_rss_kib();

  auto t0 = Clock::now();
  lu::analysis::CompareContext ctx;
  auto media = lu::media::load_media(*conn, job_id);
  if (!media) return std::fprintf(stderr, "media: %s\n", media.error().text.c_str()), 1;
  ctx.media = std::move(*media);
  ctx.assets = lu::assets::join_assets(ctx.media.records()).list;
  std::vector<const lu::media::Media*> primaries;
  ctx.candidate_of.assign(ctx.assets.size(), std::nullopt);
  for (std::size_t a = 0; a < ctx.assets.size(); ++a) {
    if (ctx.media[ctx.assets[a].primary].kind != "photo") continue;
    ctx.candidate_of[a] = ctx.candidates.size();
    ctx.candidates.push_back(a);
    primaries.push_back(&ctx.media[ctx.assets[a].primary]);
  }
  auto cand = lu::similar::candidate_clusters(primaries, ctx.params.hamming_max, ctx.params.bucket_cap,
                                              ctx.params.burst_secs);
  ctx.burst_root.assign(cand.burst_root.begin(), cand.burst_root.end());
  lu::analysis::InputHasher input;
  lu::analysis::ClusterFiles files{cand.clusters, ctx.candidates, ctx.assets};
  auto digests = lu::analysis::load_pixel_digests(*conn, job_id, ctx.media.records(), files, input);
  auto sigs = lu::analysis::load_signatures(*conn, job_id, ctx.media.records(), files, input);
  if (!digests || !sigs) return 1;
  ctx.digests = std::move(*digests);
  ctx.signatures = std::move(*sigs);
  auto side = lu::sidestore::open_reader(lu::sidestore::side_folder(db_path), job_id);
  ctx.side_store = side ? &*side : nullptr;
  fs::create_directories(db_dir / "thumbs");
  if (auto thumbs = lu::guard::writable_root(db_dir / "thumbs")) ctx.thumb_roots = *thumbs;
  lu::analysis::PoolPlan plan;
  auto devices = lu::analysis::device_read_slots(*conn, job_id, ctx.media.records(), ctx.params.verdict_io);
  if (!devices) return 1;
  plan.devices = std::move(*devices);
  plan.representative =
      lu::analysis::digest_representatives(ctx.media.records(), plan.devices.device_of_file, plan.devices.slow);
  plan.slots = lu::analysis::make_read_slots(plan.devices);
  const double prepare_s = std::chrono::duration<double>(Clock::now() - t0).count();

  lu::budget::Budget budget(ctx.params.decode_budget);
  auto store = lu::analysis::WorkStore::open(std::string(64, '0'), false);
  std::atomic<bool> stop{false};
  const std::uint64_t read0 = lu::srcio::bytes_read.load();
  auto t1 = Clock::now();
  auto result = lu::analysis::run_verdict_pool(cand.clusters, {}, ctx, budget, plan, {}, store, *conn, job_id, stop);
  const double verdict_s = std::chrono::duration<double>(Clock::now() - t1).count();
  if (!result) return std::fprintf(stderr, "pool: %s\n", result.error().text.c_str()), 1;
  const std::uint64_t source_bytes = lu::srcio::bytes_read.load() - read0;

  // Groups keyed (class, keeper) as the run files them.
  std::map<std::pair<lu::analysis::AnalysisClass, std::uint64_t>, std::vector<std::uint64_t>> groups;
  std::uint64_t drafts = 0;
  for (const auto& slot : result->results)
    for (const auto& m : slot->out.members) {
      groups[{m.group, m.keeper}].push_back(m.draft.f);
      ++drafts;
    }
  std::ofstream out(groups_out);
  std::map<std::string, int> per_class;
  for (const auto& [key, members] : groups) {
    out << lu::analysis::class_word(key.first) << ':' << ctx.media[key.second].display;
    for (auto f : members) out << ' ' << ctx.media[f].display;
    out << '\n';
    ++per_class[std::string(lu::analysis::class_word(key.first))];
  }
  const auto& c = result->totals;
  // candidates clusters drafts pixel_checks digest_checks stored_checks declined files_read bytes_read side_reads
  // side_bytes source_bytes thumbs prepare_s verdict_s decode_peak rss_peak_kib rss_before_kib; then classes
  std::printf("%zu %zu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %.3f %.3f %llu %lld %lld", ctx.candidates.size(),
              cand.clusters.size(), (unsigned long long)drafts, (unsigned long long)c.pixel_checks,
              (unsigned long long)c.digest_checks, (unsigned long long)c.stored_checks,
              (unsigned long long)c.stored_declined, (unsigned long long)c.files_read, (unsigned long long)c.bytes_read,
              (unsigned long long)c.side_reads, (unsigned long long)c.side_bytes, (unsigned long long)source_bytes,
              (unsigned long long)c.thumbs, prepare_s, verdict_s, (unsigned long long)budget.peak(),
              (long long)lu::bench::peak_rss_kib(), (long long)rss_before);
  for (const char* cls : {"same_photo", "resaved", "smaller_copy", "burst", "lookalike"})
    std::printf(" %s=%d", cls, per_class[cls]);
  std::printf("\n");
  return 0;
}

// ---- scoring ----

struct UnionFind {
  std::map<std::string, std::string> parent;
  std::string find(const std::string& x) {
    auto it = parent.find(x);
    if (it == parent.end()) return parent[x] = x;
    if (it->second == x) return x;
    return it->second = find(it->second);
  }
  void unite(const std::string& a, const std::string& b) { parent[find(a)] = find(b); }
};

bool copy_class(const std::string& cls) { return cls == "same_photo" || cls == "resaved" || cls == "smaller_copy"; }

int score(const fs::path& truth_path, const fs::path& groups_path) {
  std::map<std::string, TruthRow> truth;  // by file name
  std::map<std::string, std::vector<std::string>> copysets;
  std::ifstream tf(truth_path);
  for (std::string line; std::getline(tf, line);) {
    std::istringstream in(line);
    TruthRow r;
    in >> r.name >> r.scene >> r.copyset >> r.role;
    truth[r.name] = r;
    copysets[r.copyset].push_back(r.name);
  }
  std::uint64_t groups = 0, false_groups = 0, wrong_copies = 0;
  UnionFind together;  // files that copy groups (or, for a tool without classes, any group) join
  std::ifstream gf(groups_path);
  for (std::string line; std::getline(gf, line);) {
    if (line.empty()) continue;
    std::string cls;
    if (auto colon = line.find(':'); colon != std::string::npos && line[0] != '/') {
      cls = line.substr(0, colon);
      line = line.substr(colon + 1);
    }
    std::istringstream in(line);
    std::vector<std::string> names;
    for (std::string p; in >> p;) names.push_back(fs::path(p).filename().string());
    if (names.size() < 2) continue;
    ++groups;
    std::set<int> scenes;
    for (const auto& n : names) scenes.insert(truth.count(n) ? truth[n].scene : -1);
    if (scenes.size() > 1) ++false_groups;
    if (cls.empty() || copy_class(cls)) {
      for (std::size_t i = 1; i < names.size(); ++i) {
        together.unite(names[0], names[i]);
        if (!cls.empty() && truth[names[i]].copyset != truth[names[0]].copyset) ++wrong_copies;
      }
    }
  }
  std::uint64_t copies = 0, missed = 0;
  for (const auto& [set, names] : copysets) {
    if (names.size() < 2) continue;
    copies += names.size() - 1;
    std::map<std::string, std::size_t> by_root;
    std::size_t most = 1;
    for (const auto& n : names) most = std::max(most, ++by_root[together.find(n)]);
    missed += names.size() - most;
  }
  std::printf("%llu %llu %llu %llu %llu\n", (unsigned long long)groups, (unsigned long long)false_groups,
              (unsigned long long)copies, (unsigned long long)missed, (unsigned long long)wrong_copies);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) return make_corpus(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "scan" && argc == 4) return scan(argv[2], argv[3]);
  if (mode == "judge" && argc == 4) return judge(argv[2], argv[3]);
  if (mode == "score" && argc == 4) return score(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: verdict_bench make DIR SCENES THREADS | scan DIR DBDIR | judge DBDIR GROUPS | score TRUTH GROUPS\n");
  return 2;
}
