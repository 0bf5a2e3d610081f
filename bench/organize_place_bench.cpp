// Naming benchmark: places ASSETS assets (default 100,000) into five month folders under
// only 500 distinct names (in mixed letter case, a quarter of them Live Photo pairs), so
// nearly every file needs a " (n)" number, and names 100,000 positions with the place
// table. Prints the seconds of each and writes every file name to NAMES so that
// bench/organize_place.sh can time `sort -f | uniq -ci` over the same names beside it.
// Usage: organize_place_bench NAMES [ASSETS]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/organize/geo.hpp"
#include "core/organize/organize_place.hpp"

using Clock = std::chrono::steady_clock;
using namespace lu;

namespace {

std::vector<organize::PlanAsset> make_assets(std::size_t count, std::ofstream& names) {
  std::mt19937_64 gen(23);
  std::vector<organize::PlanAsset> assets;
  assets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    organize::PlanAsset a;
    a.primary_id = static_cast<std::int64_t>(i * 2 + 1);
    a.source_label = "Disk " + std::to_string(gen() % 3);
    char stem[16];
    std::snprintf(stem, sizeof stem, gen() % 2 ? "IMG_%04u" : "img_%04u", static_cast<unsigned>(gen() % 500));
    a.date = dates::DateTime{2019, static_cast<std::uint32_t>(1 + gen() % 5), 1, 0, 0, static_cast<std::uint32_t>(gen() % 60)};
    a.rel_path = "DCIM/" + std::string(stem) + ".HEIC";
    a.members.push_back({a.primary_id, std::string(stem) + ".HEIC", std::nullopt});
    if (gen() % 4 == 0) a.members.push_back({a.primary_id + 1, std::string(stem) + ".MOV", std::nullopt});
    for (const auto& m : a.members) names << m.file_name << '\n';
    assets.push_back(std::move(a));
  }
  return assets;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: organize_place_bench NAMES [ASSETS]\n");
    return 2;
  }
  std::size_t count = argc > 2 ? std::stoul(argv[2]) : 100000;
  std::ofstream names(argv[1]);
  auto assets = make_assets(count, names);
  names.close();
  std::vector<organize::Placement> placements(assets.size());

  auto t0 = Clock::now();
  auto placed = organize::place_files(assets, placements, {});
  double place_s = seconds_since(t0);

  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> lat(-60, 70), lon(-180, 180);
  geo::nearest_place(1, 1);  // parse the table outside the timing
  auto t1 = Clock::now();
  std::size_t named = 0;
  for (std::size_t i = 0; i < 100000; ++i) named += geo::nearest_place(lat(gen), lon(gen)) != nullptr;
  double geo_s = seconds_since(t1);

  std::printf("%zu %.3f %zu %.3f\n", placed.paths.size(), place_s, named, geo_s);
  return 0;
}
