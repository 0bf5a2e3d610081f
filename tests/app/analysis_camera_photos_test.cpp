// Verdicts on camera-like photos, through the scan and the analysis the scan starts:
// pictures with broad colour, fine texture and sensor noise at 2 to 12 MP, carrying the
// EXIF a camera writes (exiftool writes it, with and without a thumbnail in IFD1).
// Copies whose metadata alone was edited are the same photo, set aside without review;
// re-saves without EXIF at screen sizes stay in their original's group and are no
// screenshots; a true screenshot stays one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_fixture.hpp"
#include "core/image/resample.hpp"
#include "support/images.hpp"
#include "support/media_fixtures.hpp"

namespace lu::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;
using test::Json;

std::uint32_t mix(std::uint32_t a) {
  a ^= a >> 16;
  a *= 0x7feb352du;
  a ^= a >> 15;
  a *= 0x846ca68bu;
  a ^= a >> 16;
  return a;
}

// Broad areas of colour (a 9 x 7 grid of levels, blended), texture in 3-pixel flecks and
// sensor noise per sample: a re-save loses a little everywhere, as one of a real photo does.
decode::Image camera_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  float grid[7][9][3];
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 9; ++i)
      for (int c = 0; c < 3; ++c) grid[j][i][c] = 40.0f + float(mix(seed * 977u + j * 31u + i * 7u + c) % 170);
  decode::Image img;
  img.width = w;
  img.height = h;
  img.color = decode::ColorType::rgb8;
  img.data.resize(std::size_t(w) * h * 3);
  std::uint8_t* out = img.data.data();
  for (std::uint32_t y = 0; y < h; ++y) {
    const float gy = float(y) * 6.0f / float(h);
    const int j = std::min(int(gy), 5);
    const float fy = gy - float(j);
    for (std::uint32_t x = 0; x < w; ++x) {
      const float gx = float(x) * 8.0f / float(w);
      const int i = std::min(int(gx), 7);
      const float fx = gx - float(i);
      const int fleck = int(mix(seed ^ (x / 3) * 73856093u ^ (y / 3) * 19349663u) % 25) - 12;
      const std::uint32_t noise = mix(seed + x * 2654435761u + y * 40503u);
      for (int c = 0; c < 3; ++c) {
        const float base = (grid[j][i][c] * (1 - fx) + grid[j][i + 1][c] * fx) * (1 - fy) +
                           (grid[j + 1][i][c] * (1 - fx) + grid[j + 1][i + 1][c] * fx) * fy;
        const int v = int(base) + fleck + int((noise >> (8 * c)) % 7) - 3;
        *out++ = std::uint8_t(std::clamp(v, 0, 255));
      }
    }
  }
  return img;
}

std::string le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(char(v >> (8 * i)));
  return s;
}

// A camera's preview image appended after the picture and indexed by an MPF segment, with
// the zero padding cameras leave before and after it.
std::string with_preview(const std::string& jpeg, const std::string& preview, std::size_t pad_before,
                         std::size_t pad_after) {
  const std::size_t at = 4 + (std::uint8_t(jpeg[4]) << 8 | std::uint8_t(jpeg[5]));  // after SOI and APP0
  const std::string ifd = le(3, 2) + le(0xB000, 2) + le(7, 2) + le(4, 4) + "0100" + le(0xB001, 2) + le(4, 2) +
                          le(1, 4) + le(2, 4) + le(0xB002, 2) + le(7, 2) + le(32, 4) + le(8 + 2 + 36 + 4, 4) + le(0, 4);
  const std::size_t payload = 4 + 8 + ifd.size() + 32, segment = 2 + 2 + payload;
  const std::size_t main = jpeg.size() + segment, header = at + 8;  // the MPF offsets count from its TIFF header
  const std::string entries = le(0x030000, 4) + le(std::uint32_t(main), 4) + le(0, 4) + le(0, 4) + le(0x010002, 4) +
                              le(std::uint32_t(preview.size()), 4) + le(std::uint32_t(main + pad_before - header), 4) +
                              le(0, 4);
  std::string app2 = "\xFF\xE2";
  app2 += char((payload + 2) >> 8);
  app2 += char((payload + 2) & 0xFF);
  app2 += std::string("MPF\0", 4) + "II*" + std::string(1, '\0') + le(8, 4) + ifd + entries;
  return jpeg.substr(0, at) + app2 + jpeg.substr(at) + std::string(pad_before, '\0') + preview +
         std::string(pad_after, '\0');
}

void exiftool(const std::string& args) {
  auto out = test::run_output("exiftool -q -q " + args + " 2>&1");
  if (!out) throw std::runtime_error("exiftool failed: " + args);
}

// A camera's photo: the picture at quality 92 with make, model, capture time and exposure
// data, and, when asked, a 160-pixel thumbnail in IFD1.
void write_camera_photo(const fs::path& path, const decode::Image& img, int shot, bool thumbnail, bool preview) {
  std::string bytes = test::encode_jpeg(img, {.quality = 92});
  if (preview) {
    const auto [pw, ph] = resample::fit_inside(img.width, img.height, 1024);
    bytes = with_preview(bytes, test::encode_jpeg(resample::area_average(img, pw, ph), {.quality = 85}), 1112, 17641);
  }
  test::write_file(path, bytes);
  std::string args = "-overwrite_original -Make=Canon '-Model=Canon EOS 80D' -ExposureTime=1/125 -FNumber=4.0 "
                     "-ISO=200 -FocalLength=35 '-DateTimeOriginal=2023:07:0" + std::to_string(shot) + " 10:15:00' "
                     "'-CreateDate=2023:07:0" + std::to_string(shot) + " 10:15:00' ";
  if (thumbnail) {
    const auto [tw, th] = resample::fit_inside(img.width, img.height, 160);
    fs::path thumb = path.parent_path() / ("thumb_" + path.filename().string());
    test::write_file(thumb, test::encode_jpeg(resample::area_average(img, tw, th), {.quality = 80}));
    args += "'-ThumbnailImage<=" + thumb.string() + "' ";
    exiftool(args + test::shell_quote(path.string()));
    fs::remove(thumb);
    return;
  }
  exiftool(args + test::shell_quote(path.string()));
}

// A copy of the photo with one metadata tag changed; the image data stays as it was.
// Rewriting a real camera file (a Sony α6000's) also dropped the zero padding after its
// preview image; `drop_padding` does the same to the copy.
void write_edit(const fs::path& original, const fs::path& copy, const std::string& tag, bool drop_padding) {
  exiftool("-o " + test::shell_quote(copy.string()) + " " + test::shell_quote(tag) + " " +
           test::shell_quote(original.string()));
  if (!drop_padding) return;
  std::string bytes = test::read_file(copy);
  bytes.resize(bytes.find_last_not_of('\0') + 2);
  fs::remove(copy);
  test::write_file(copy, bytes);
}

// A re-save without any EXIF, shrunk to width x height (or kept at its size).
void write_resave(const fs::path& path, const decode::Image& img, std::uint32_t w, std::uint32_t h, int quality) {
  const decode::Image sized = w == img.width && h == img.height ? img : resample::area_average(img, w, h);
  test::write_file(path, test::encode_jpeg(sized, {.quality = quality}));
}

// Waits for the final event of the analysis the scan starts; a 12 MP corpus under the
// sanitizers takes a while, so the limit is generous.
std::string wait_for_analysis(test::FakeHost& host) {
  for (int i = 0; i < 60000; ++i) {
    for (const auto& [name, payload] : host.events())
      if (test::is_analysis_end(name)) return name;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the analysis never ended");
}

// Where each file ended: its group's class, id and keeper, and whether it is the keeper.
struct Placed {
  std::string cls, verdict, detail, keeper;
  std::int64_t group = 0;
  bool auto_group = false, is_keeper = false;
};

std::multimap<std::string, Placed> placements(AppFixture& f, const fs::path& root) {
  std::multimap<std::string, Placed> out;
  for (const char* cls : {"duplicate", "same_photo", "resaved", "smaller_copy", "burst", "lookalike", "screenshot"}) {
    for (const Json& g : f("analysis_groups", Json{{"class", cls}, {"offset", 0}, {"limit", 500}}).value) {
      std::string keeper;
      for (const Json& m : g["members"])
        if (m["is_keeper"].get<bool>()) keeper = fs::relative(m["path"].get<std::string>(), root).string();
      for (const Json& m : g["members"]) {
        Placed p{cls, m["verdict"].is_null() ? "" : m["verdict"].get<std::string>(),
                 m["detail"].is_null() ? "" : m["detail"].get<std::string>(), keeper, g["id"].get<std::int64_t>(),
                 g["auto"].get<bool>(), m["is_keeper"].get<bool>()};
        out.emplace(fs::relative(m["path"].get<std::string>(), root).string(), p);
      }
    }
  }
  return out;
}

TEST(AnalysisCameraPhotos, MetadataEditsAreTheSamePhotoAndExiflessResavesStayWithTheirOriginal) {
  AppFixture f;
  const fs::path root = f.dir / "Photos";
  fs::create_directories(root / "backup");
  struct Original {
    const char* name;
    std::uint32_t w, h;
    bool thumbnail, preview;
    std::vector<std::string> edits;  // one changed tag per copy
  };
  const std::vector<Original> originals = {
      {"IMG_0001.jpg", 4000, 3000, true, false, {"-Artist=Jo", "-Copyright=(c) Jo", "-ImageDescription=Harbour"}},
      {"IMG_0002.jpg", 3264, 2448, false, false, {"-Software=Editor 2", "-XMP:Rating=5", "-UserComment=holiday"}},
      {"IMG_0003.jpg", 2560, 1440, true, false, {"-Artist=Sam"}},
      {"IMG_0004.jpg", 1920, 1080, false, false, {"-Copyright=Sam", "-ThumbnailImage<=" + (f.dir / "thumb.jpg").string()}},
      {"DSC00005.jpg", 3000, 2000, true, true, {"-Artist=Kim", "-Copyright=Kim"}},
  };
  test::write_file(f.dir / "thumb.jpg", test::encode_jpeg(test::smooth_rgb(160, 90, 4), {.quality = 80}));
  std::vector<decode::Image> pictures;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    const auto& o = originals[i];
    pictures.push_back(camera_picture(o.w, o.h, std::uint32_t(i + 1) * 7919u));
    write_camera_photo(root / o.name, pictures.back(), int(i + 1), o.thumbnail, o.preview);
  }
  std::vector<std::pair<std::string, std::string>> edits;  // copy, original
  for (const auto& o : originals) {
    for (std::size_t e = 0; e < o.edits.size(); ++e) {
      std::string copy = "edited/" + fs::path(o.name).stem().string() + "_" + std::to_string(e) + ".jpg";
      fs::create_directories(root / "edited");
      write_edit(root / o.name, root / copy, o.edits[e], o.preview);
      edits.emplace_back(copy, o.name);
    }
  }
  // What a phone backup or a messenger keeps: no EXIF, screen sizes, lower qualities.
  const std::vector<std::tuple<std::string, std::size_t, std::uint32_t, std::uint32_t, int>> resaves = {
      {"backup/IMG_0001.jpg", 0, 2048, 1536, 70},  // 1536 x 2048 is a tablet's screen
      {"backup/IMG_0003.jpg", 2, 2560, 1440, 70},
      {"backup/IMG_0003_small.jpg", 2, 1920, 1080, 85},
      {"backup/IMG_0004.jpg", 3, 1920, 1080, 85},
      {"backup/IMG_0004_small.jpg", 3, 1366, 768, 70},
  };
  for (const auto& [rel, i, w, h, q] : resaves) write_resave(root / rel, pictures[i], w, h, q);
  // A true screenshot: flat colours, no camera data, a screen size and a screenshot name.
  const decode::Image screen = test::make_image(1280, 800, decode::ColorType::rgb8, [](auto x, auto y, unsigned c) {
    return y < 60 ? 30 + 10 * c : (x / 160 + y / 100) % 2 ? 240 : 200 + 15 * c;
  });
  test::write_file(root / "Screenshot 2024-03-01 at 10.15.00.png", test::encode_png(screen));

  ASSERT_TRUE(f("add_source", Json{{"path", root.string()}}).ok());
  ASSERT_EQ(f("start_scan").value, nullptr);
  ASSERT_EQ(wait_for_analysis(f.host), "analysis-done");
  const auto placed = placements(f, root);
  auto dump = [&] {
    std::string s;
    for (const auto& [path, p] : placed)
      s += path + ": " + p.cls + " of " + p.keeper + (p.is_keeper ? " (keeper)" : " " + p.verdict + " " + p.detail) + "\n";
    return s;
  };
  auto groups_of = [&](const std::string& path) {
    std::vector<Placed> out;
    for (auto [it, end] = placed.equal_range(path); it != end; ++it) out.push_back(it->second);
    return out;
  };

  // Every metadata-only edit shares a same-photo group, set aside without review, with its
  // original (whichever of the two the keeper rules put first).
  for (const auto& [copy, original] : edits) {
    SCOPED_TRACE(copy);
    bool together = false;
    for (const Placed& c : groups_of(copy))
      for (const Placed& o : groups_of(original))
        together = together || (c.group == o.group && c.cls == "same_photo" && c.auto_group);
    EXPECT_TRUE(together) << dump();
  }
  // Every EXIF-less re-save is in a group kept by its original (or by one of the copies
  // that are the same photo as it), and no screenshot.
  for (const auto& [rel, i, w, h, q] : resaves) {
    SCOPED_TRACE(rel);
    std::set<std::string> family{originals[i].name};
    for (const auto& [copy, original] : edits)
      if (original == originals[i].name) family.insert(copy);
    bool with_original = false;
    for (const Placed& p : groups_of(rel)) {
      EXPECT_NE(p.cls, "screenshot") << dump();
      with_original = with_original || (!p.is_keeper && family.count(p.keeper));
    }
    EXPECT_TRUE(with_original) << dump();
  }
  const std::vector<Placed> shot = groups_of("Screenshot 2024-03-01 at 10.15.00.png");
  ASSERT_EQ(shot.size(), 1u) << dump();
  EXPECT_EQ(shot[0].cls, "screenshot");
}

}  // namespace
}  // namespace lu::app
