// Source walk benchmark. "make <root> <entries>" builds a photo-like tree of empty files
// (1,000 leaf folders three levels deep, with a few system folders and links); "walk
// <root> <workers>" walks it once with sources::walk_source and prints one line with the
// entries reported and the rate. The script bench/walk.sh runs it beside GNU find.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/source/sources_walk.hpp"

namespace fs = std::filesystem;

namespace {

const char* kNames[] = {"IMG_%05d.JPG", "IMG_%05d.HEIC", "VID_%05d.MOV", "IMG_%05d.AAE",
                        "DSC%05d.NEF", "img_%05d.jpg.json", "note_%05d.txt", "._IMG_%05d.JPG"};

int make_tree(const fs::path& root, long entries) {
  const long folders = 1000;
  const long per_folder = entries / folders;
  long n = 0;
  for (long f = 0; f < folders; ++f) {
    fs::path dir = root / ("Y" + std::to_string(2000 + f / 100)) /
                   ("M" + std::to_string(f / 10 % 10)) / ("Event " + std::to_string(f));
    fs::create_directories(dir);
    for (long i = 0; i < per_folder; ++i, ++n) {
      char name[64];
      std::snprintf(name, sizeof name, kNames[i % 8], static_cast<int>(n % 100000));
      std::ofstream(dir / name).put('x');
    }
    if (f % 100 == 0) {
      fs::create_directories(dir / "@eaDir" / "thumbs");
      fs::create_symlink("..", dir / "up-link");
    }
  }
  std::printf("made %ld files in %ld folders under %s\n", n, folders, root.c_str());
  return 0;
}

int walk_tree(const fs::path& root, unsigned workers) {
  long entries = 0;
  unsigned long long bytes = 0;
  auto start = std::chrono::steady_clock::now();
  auto status = lu::sources::walk_source(
      root, {}, workers,
      [&](lu::sources::WalkEntry&& e) {
        ++entries;
        bytes += e.size;
        return false;
      },
      lu::sources::UnopenedFolders{});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!status) {
    std::fprintf(stderr, "walk failed: %s\n", status.error().text.c_str());
    return 1;
  }
  std::printf("walk_source workers=%u: %ld entries (%llu bytes) in %.3f s = %.0f entries/s\n", workers,
              entries, bytes, secs, entries / secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") return make_tree(argv[2], std::atol(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "walk")
    return walk_tree(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
  std::fprintf(stderr, "usage: walk_bench make <root> <entries> | walk <root> <workers>\n");
  return 2;
}
