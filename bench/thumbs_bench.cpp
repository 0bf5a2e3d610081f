// Thumbnail benchmark: 320-pixel thumbnails (area-averaged, quality 82) of the JPEGs in a
// folder, rendered on one thread from bytes already in memory and stored in a fresh
// cache through the write guard, as the comparison and the pre-render do.
//   thumbs_bench DIR CACHE   prints: photos seconds thumbs_per_second peak_rss_kb
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/analysis/thumbs.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: thumbs_bench DIR CACHE\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(argv[1]))
    if (e.path().extension() == ".jpg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  auto roots = lu::guard::writable_root(fs::absolute(fs::path(argv[2])));
  if (!roots) {
    std::fprintf(stderr, "thumbs_bench: %s\n", roots.error().text.c_str());
    return 1;
  }
  Clock::duration spent{};
  int done = 0;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    const lu::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lu::thumbs::ThumbSource source;
    source.file_id = done + 1;
    source.content_key = std::string(64, "0123456789abcdef"[done % 16]);
    const auto t0 = Clock::now();
    auto rendered = lu::thumbs::render_bytes(*roots, source, lu::thumbs::kSmall, bytes);
    spent += Clock::now() - t0;
    if (!rendered || !*rendered) {
      std::fprintf(stderr, "thumbs_bench: %s: %s\n", p.c_str(), rendered ? "cached already" : rendered.error().text.c_str());
      return 1;
    }
    ++done;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double secs = std::chrono::duration<double>(spent).count();
  std::printf("%d %.3f %.2f %ld\n", done, secs, secs > 0 ? done / secs : 0.0, ru.ru_maxrss);
  return 0;
}
