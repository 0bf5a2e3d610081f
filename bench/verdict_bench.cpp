// Look-alike verdicts on a generated collection of 12 MP photos in scenes: per scene an
// original, a copy whose metadata alone was edited, a re-save, a smaller copy, a re-save
// without EXIF at a screen size (the copies), a crop, another photo of the scene, two
// burst shots a second apart (look-alikes and bursts), and one unrelated photo; every
// second original carries a camera's preview image after its picture, padded with zeros,
// and its edited copy lost that padding as metadata editors do; every tenth scene adds a
// true screenshot. The corpus carries its truth (scene, copy set and kind of every file),
// and both this program's groups and another tool's are scored against it: groups that
// join different scenes, copies that no group puts with their original, copy verdicts
// given to a photo that is no copy, and for this program the share of each kind of file
// found in its right class.
//
// Usage:
//   verdict_bench make DIR SCENES THREADS   corpus in DIR/photos, truth in DIR/truth.tsv
//   verdict_bench scan DIR DBDIR            the scan that stores hashes, digests, signatures
//   verdict_bench judge DBDIR GROUPS        the verdict phase and the screenshot rule; prints one line of figures
//   verdict_bench score TRUTH GROUPS        prints "groups false_groups copies missed wrong_copies"
//   verdict_bench kinds TRUTH GROUPS        prints per kind "kind right total right_class found"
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
#include "core/analysis/analysis_screenshot.hpp"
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

// The camera's EXIF block: make, model (and the artist, when given) in IFD0, the capture
// time in the Exif IFD.
std::string exif(const std::string& model, int second, const std::string& artist = "") {
  char date[32];
  std::snprintf(date, sizeof date, "2020:%02d:%02d %02d:%02d:%02d", 1 + second / 2419200 % 12, 1 + second / 86400 % 28,
                second / 3600 % 24, second / 60 % 60, second % 60);
  using lu::bench::le16;
  using lu::bench::le32;
  std::vector<std::pair<std::uint16_t, std::string>> texts = {{0x010F, "BenchCam"}, {0x0110, model}};
  if (!artist.empty()) texts.emplace_back(0x013B, artist);
  const std::uint32_t entries = std::uint32_t(texts.size()) + 1;
  const std::uint32_t ifd0 = 8, exif_ifd = ifd0 + 2 + entries * 12 + 4, data = exif_ifd + 2 + 12 + 4;
  std::string t = std::string("II*\0", 4) + le32(ifd0) + le16(std::uint16_t(entries)), values;
  for (auto& [tag, text] : texts) {
    text.push_back('\0');
    t += le16(tag) + le16(2) + le32(std::uint32_t(text.size())) + le32(data + std::uint32_t(values.size()));
    values += text;
  }
  t += le16(0x8769) + le16(4) + le32(1) + le32(exif_ifd);
  t += le32(0);
  std::string dt = date;
  dt.push_back('\0');
  t += le16(1) + le16(0x9003) + le16(2) + le32(std::uint32_t(dt.size())) + le32(data + std::uint32_t(values.size()));
  t += le32(0);
  return std::string("Exif\0\0", 6) + t + values + dt;
}

std::size_t segment_end(const std::string& jpeg, std::size_t at) {
  return at + 2 + (std::size_t(std::uint8_t(jpeg[at + 2])) << 8 | std::uint8_t(jpeg[at + 3]));
}

// The same JPEG with another APP1 segment in place of its first (the one after APP0):
// what a metadata editor leaves of a photo.
std::string with_app1(const std::string& jpeg, const std::string& app1) {
  const std::size_t at = segment_end(jpeg, 2);
  std::string seg = "\xFF\xE1";
  seg += char((app1.size() + 2) >> 8);
  seg += char((app1.size() + 2) & 0xFF);
  return jpeg.substr(0, at) + seg + app1 + jpeg.substr(segment_end(jpeg, at));
}

// A camera's preview image appended after the picture and indexed by an MPF segment
// (after APP0 and APP1), with zero padding before and after it.
std::string with_preview(const std::string& jpeg, const std::string& preview, std::size_t pad_before,
                         std::size_t pad_after) {
  using lu::bench::le16;
  using lu::bench::le32;
  const std::size_t at = segment_end(jpeg, segment_end(jpeg, 2));
  const std::string ifd = le16(3) + le16(0xB000) + le16(7) + le32(4) + "0100" + le16(0xB001) + le16(4) + le32(1) +
                          le32(2) + le16(0xB002) + le16(7) + le32(32) + le32(8 + 2 + 36 + 4) + le32(0);
  const std::size_t payload = 4 + 8 + ifd.size() + 32;
  const std::size_t main = jpeg.size() + 4 + payload, header = at + 8;  // MPF offsets count from its TIFF header
  const std::string entries = le32(0x030000) + le32(std::uint32_t(main)) + le32(0) + le32(0) + le32(0x010002) +
                              le32(std::uint32_t(preview.size())) + le32(std::uint32_t(main + pad_before - header)) +
                              le32(0);
  std::string app2 = "\xFF\xE2";
  app2 += char((payload + 2) >> 8);
  app2 += char((payload + 2) & 0xFF);
  app2 += std::string("MPF\0II*\0", 8) + le32(8) + ifd + entries;
  return jpeg.substr(0, at) + app2 + jpeg.substr(at) + std::string(pad_before, '\0') + preview +
         std::string(pad_after, '\0');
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

// The photos of scene s.
std::vector<TruthRow> make_scene(const fs::path& dir, int s) {
  const Scene scene(std::uint32_t(s) * 7919u + 1);
  const std::string model = "Model " + std::to_string(s % 7);
  const int t = s * 3600;  // every scene an hour apart
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "s%05d", s);
  const std::string p = prefix;
  std::vector<TruthRow> rows;
  auto file = [&](const std::string& role, const std::string& bytes, const std::string& copyset, int scene_id) {
    std::string name = p + "_" + role + ".jpg";
    put(dir / name, bytes);
    rows.push_back({name, scene_id, copyset, role});
  };
  auto write = [&](const std::string& role, const std::vector<unsigned char>& px, int w, int h, int q,
                   const std::string& app1, const std::string& copyset, int scene_id) {
    file(role, lu::bench::encode_jpeg(px.data(), w, h, q, app1), copyset, scene_id);
  };
  const std::string shot = exif(model, t);
  {
    auto original = render(scene, {});
    std::string bytes = lu::bench::encode_jpeg(original.data(), kW, kH, 92, shot);
    std::string edited = with_app1(bytes, exif(model, t, "Bench Artist"));
    if (s % 2 == 0) {
      auto small = shrink(original, kW, kH, 1024, 768);
      std::string preview = lu::bench::encode_jpeg(small.data(), 1024, 768, 85);
      bytes = with_preview(bytes, preview, 1112, 17641);
      edited = with_preview(edited, preview, 1112, 1);
    }
    file("orig", bytes, p, s);  // the shortest name of the scene: the keeper rules put it first
    file("retagged", edited, p, s);
    write("resaved", original, kW, kH, 80, shot, p, s);
    write("smaller", shrink(original, kW, kH, 2000, 1500), 2000, 1500, 88, shot, p, s);
    write("screen", shrink(original, kW, kH, 2048, 1536), 2048, 1536, 70, "", p, s);  // 1536 x 2048: a tablet's screen
  }
  write("crop", render(scene, {400, 300, 3200, 2400}), 3200, 2400, 90, shot, p + "_crop", s);
  write("other", render(scene, {0, 0, kW, kH, 2600, 1900}), kW, kH, 90, exif(model, t + 60), p + "_other", s);
  write("burst1", render(scene, {0, 0, kW, kH, 1230, 910}), kW, kH, 90, exif(model, t + 300), p + "_b1", s);
  write("burst2", render(scene, {0, 0, kW, kH, 1262, 922}), kW, kH, 90, exif(model, t + 301), p + "_b2", s);
  const Scene unrelated(std::uint32_t(s) * 104729u + 17);
  write("unrelated", render(unrelated, {0, 0, kW, kH, 300, 2000}), kW, kH, 90, exif("Other", t + 1800),
        p + "_u", 1000000 + s);
  if (s % 10 == 0) {
    // A screen capture: flat panels and a title bar, no camera data, a screen's size.
    std::vector<unsigned char> screen(std::size_t(1920) * 1080 * 3);
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x)
        for (int c = 0; c < 3; ++c)
          screen[(std::size_t(y) * 1920 + x) * 3 + c] =
              (unsigned char)(y < 64 ? 40 + 20 * c : ((x + s * 37) / 240 + y / 180) % 2 ? 235 : 190 + 20 * c);
    write("Screenshot", screen, 1920, 1080, 90, "", p + "_shot", 2000000 + s);
  }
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
  const lu::assets::Assets assets = lu::assets::join_assets(ctx.media.records());
  ctx.assets = assets.list;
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

  // Groups keyed (class, keeper) as the run files them, then the run's screenshot rule.
  lu::analysis::GroupMap groups;
  std::vector<bool> grouped(ctx.assets.size(), false);
  std::uint64_t drafts = 0;
  for (const auto& slot : result->results) {
    for (const auto& m : slot->out.members) {
      groups[{m.group, m.keeper}].push_back(
          lu::analysis::MemberDraft{m.draft.t, m.draft.m, m.draft.x, m.draft.a, m.draft.f, m.draft.v});
      ++drafts;
    }
    for (auto a : slot->out.copies) grouped[a] = true;
  }
  const auto screenshots = lu::analysis::screenshot_assets(ctx.media.records(), assets, groups, grouped);
  std::ofstream out(groups_out);
  std::map<std::string, int> per_class;
  for (const auto& [key, members] : groups) {
    out << lu::analysis::class_word(key.first) << ':' << ctx.media[key.second].display;
    for (const auto& m : members) out << ' ' << ctx.media[m.file].display;
    out << '\n';
    ++per_class[std::string(lu::analysis::class_word(key.first))];
  }
  for (auto a : screenshots) out << "screenshot:" << ctx.media[ctx.assets[a].primary].display << '\n';
  per_class["screenshot"] = int(screenshots.size());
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
  for (const char* cls : {"same_photo", "resaved", "smaller_copy", "burst", "lookalike", "screenshot"})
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

// The class each kind of file belongs in: the class of the group it is a member of, or
// none for a file that should head its groups or stand alone.
std::string right_class(const std::string& role) {
  static const std::map<std::string, std::string> right = {
      {"orig", ""},           {"retagged", "same_photo"}, {"resaved", "resaved"},  {"smaller", "smaller_copy"},
      {"screen", "smaller_copy"}, {"crop", "lookalike"},  {"other", "lookalike"},  {"burst1", "lookalike"},
      {"burst2", "burst"},    {"unrelated", ""},          {"Screenshot", "screenshot"},
  };
  auto it = right.find(role);
  return it == right.end() ? "?" : it->second;
}

// Per kind of file: how many ended in their right class, and where they all ended.
int kinds(const fs::path& truth_path, const fs::path& groups_path) {
  std::map<std::string, std::string> found;  // file name -> class it is a member of ("" for none)
  std::ifstream gf(groups_path);
  for (std::string line; std::getline(gf, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string cls = line.substr(0, colon);
    std::istringstream in(line.substr(colon + 1));
    std::vector<std::string> names;
    for (std::string p; in >> p;) names.push_back(fs::path(p).filename().string());
    // A screenshot group has no keeper; every other group's first name is its keeper.
    for (std::size_t i = cls == "screenshot" ? 0 : 1; i < names.size(); ++i) found[names[i]] = cls;
  }
  std::map<std::string, std::map<std::string, int>> by_role;
  std::ifstream tf(truth_path);
  for (std::string line; std::getline(tf, line);) {
    std::istringstream in(line);
    TruthRow r;
    in >> r.name >> r.scene >> r.copyset >> r.role;
    ++by_role[r.role][found.count(r.name) ? found[r.name] : ""];
  }
  for (const auto& [role, classes] : by_role) {
    int total = 0;
    std::string where;
    for (const auto& [cls, n] : classes) {
      total += n;
      where += (where.empty() ? "" : ",") + (cls.empty() ? std::string("none") : cls) + "=" + std::to_string(n);
    }
    const std::string want = right_class(role);
    const int right = classes.count(want) ? classes.at(want) : 0;
    std::printf("%s %d %d %s %s\n", role.c_str(), right, total, want.empty() ? "none" : want.c_str(), where.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) return make_corpus(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "scan" && argc == 4) return scan(argv[2], argv[3]);
  if (mode == "judge" && argc == 4) return judge(argv[2], argv[3]);
  if (mode == "score" && argc == 4) return score(argv[2], argv[3]);
  if (mode == "kinds" && argc == 4) return kinds(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: verdict_bench make DIR SCENES THREADS | scan DIR DBDIR | judge DBDIR GROUPS | score TRUTH GROUPS | "
               "kinds TRUTH GROUPS\n");
  return 2;
}
