// Build-time generator of the share cards' embedded data: the world outline of the life
// map and the Nunito font the cards are drawn with.
//
// The outline comes from land-110m.json of the npm package world-atlas (Natural Earth's
// 1:110m land, public domain, as TopoJSON). Every ring of the land is projected
// equirectangularly with one unit per degree (x = longitude + 180, y = 84 - latitude),
// simplified (Douglas-Peucker at kTolerance degrees), rounded to tenths, and written as
// one SVG path: per ring "M" and its first point, "L" and each further point, then "Z";
// a point is "x y", numbers without a trailing ".0", no commas, no blanks around the
// letters. Rings wholly south of 60 S (Antarctica) and rings that shrink below three
// points are left out; a ring across the 180th meridian is cut there into one ring on
// each side. The text ends with one LF.
//
// The fonts are Nunito Regular (400) and ExtraBold (800) from the npm package
// @expo-google-fonts/nunito (SIL Open Font License), embedded byte for byte; the mascot
// is the page's own drawing (ui/public/mascot.svg), so the cards and the page show the same.
// Usage: make_card_data <land-110m.json> <regular.ttf> <extrabold.ttf> <mascot.svg> <out.cpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr double kTolerance = 0.12;  // degrees; about 3,340 points in about 117 rings remain
constexpr double kSouthernmost = -60;  // a ring wholly below this is Antarctica's

struct Pt {
  double x, y;
};
using Ring = std::vector<Pt>;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The arcs of a quantised TopoJSON topology, in degrees (delta-decoded, transformed).
std::vector<Ring> decode_arcs(const nlohmann::json& topo) {
  const auto& tr = topo.at("transform");
  double sx = tr.at("scale")[0], sy = tr.at("scale")[1];
  double tx = tr.at("translate")[0], ty = tr.at("translate")[1];
  std::vector<Ring> arcs;
  for (const auto& arc : topo.at("arcs")) {
    Ring r;
    long long qx = 0, qy = 0;
    for (const auto& p : arc) {
      qx += p[0].get<long long>();
      qy += p[1].get<long long>();
      r.push_back({qx * sx + tx, qy * sy + ty});
    }
    arcs.push_back(std::move(r));
  }
  return arcs;
}

// One ring from its arc indexes; a negative index ~i is arc i reversed. Each arc after
// the first starts where the previous one ended, so its first point is dropped.
Ring join_ring(const nlohmann::json& indexes, const std::vector<Ring>& arcs) {
  Ring ring;
  for (const auto& v : indexes) {
    long long i = v.get<long long>();
    Ring arc = arcs.at(i < 0 ? ~i : i);
    if (i < 0) arc.assign(arc.rbegin(), arc.rend());
    ring.insert(ring.end(), arc.begin() + (ring.empty() ? 0 : 1), arc.end());
  }
  return ring;
}

double seg_dist(Pt p, Pt a, Pt b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
  double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

void dp(const Ring& r, std::size_t a, std::size_t b, std::vector<bool>& keep) {
  if (b <= a + 1) return;
  double worst = -1;
  std::size_t at = a;
  for (std::size_t i = a + 1; i < b; ++i) {
    double d = seg_dist(r[i], r[a], r[b]);
    if (d > worst) worst = d, at = i;
  }
  if (worst <= kTolerance) return;
  keep[at] = true;
  dp(r, a, at, keep);
  dp(r, at, b, keep);
}

// The closed ring (its last point repeats the first) simplified, without the repeat;
// split at the point farthest from the first so both halves are open lines.
Ring simplify(const Ring& closed) {
  Ring r(closed.begin(), closed.end() - 1);
  if (r.size() < 3) return r;
  std::size_t far = 0;
  double best = -1;
  for (std::size_t i = 1; i < r.size(); ++i) {
    double d = std::hypot(r[i].x - r[0].x, r[i].y - r[0].y);
    if (d > best) best = d, far = i;
  }
  std::vector<bool> keep(r.size() + 1, false);
  keep[0] = keep[far] = true;
  Ring loop = r;
  loop.push_back(r[0]);
  dp(loop, 0, far, keep);
  dp(loop, far, r.size(), keep);
  Ring out;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (keep[i]) out.push_back(r[i]);
  return out;
}

// A ring that crosses the 180th meridian jumps from one edge of the map to the other; drawn
// as it is, its edges run across the whole map. Unwrap its longitudes so the ring is
// continuous, then cut it into the map's strip: the part inside, and the part beyond
// either edge shifted back by a full turn.
Ring clip_half(const Ring& r, double edge, bool keep_below) {
  Ring out;
  auto inside = [&](Pt p) { return keep_below ? p.x <= edge : p.x >= edge; };
  for (std::size_t i = 0; i < r.size(); ++i) {
    Pt a = r[i], b = r[(i + 1) % r.size()];
    if (inside(a)) out.push_back(a);
    if (inside(a) != inside(b)) {
      double t = (edge - a.x) / (b.x - a.x);
      out.push_back({edge, a.y + t * (b.y - a.y)});
    }
  }
  return out;
}

std::vector<Ring> split_at_antimeridian(const Ring& r) {
  Ring unwrapped;
  double shift = 0;
  bool beyond = false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i > 0) {
      double step = r[i].x - r[i - 1].x;
      if (step > 180) shift -= 360;
      if (step < -180) shift += 360;
    }
    unwrapped.push_back({r[i].x + shift, r[i].y});
    beyond = beyond || std::abs(r[i].x + shift) > 180;
  }
  if (!beyond) return {r};
  // The ring closes back to its first point; that edge must bring the shift back to 0.
  double closing = r.front().x - r.back().x;
  if (closing > 180) shift -= 360;
  if (closing < -180) shift += 360;
  if (shift != 0) throw std::runtime_error("a land ring circles a pole");
  std::vector<Ring> pieces;
  for (double turn : {0.0, -360.0, 360.0}) {
    Ring moved;
    for (Pt p : unwrapped) moved.push_back({p.x + turn, p.y});
    Ring piece = clip_half(clip_half(moved, -180, false), 180, true);
    if (piece.size() >= 3) pieces.push_back(piece);
  }
  return pieces;
}

// Tenths of a unit, halves away from zero; never below 0 (the top edge is 84 N).
long long tenths(double v) { return std::max(0LL, std::llround(v * 10)); }

void put_number(std::string& out, long long t) {
  out += std::to_string(t / 10);
  if (t % 10) out += '.', out += char('0' + t % 10);
}

struct Outline {
  std::string path;
  std::size_t rings = 0, points = 0;
};

void put_ring(Outline& o, const Ring& ring) {
  std::vector<std::pair<long long, long long>> pts;
  for (Pt p : ring) {
    std::pair<long long, long long> q{tenths(p.x + 180), tenths(84 - p.y)};
    if (pts.empty() || pts.back() != q) pts.push_back(q);
  }
  while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
  if (pts.size() < 3) return;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    o.path += i == 0 ? 'M' : 'L';
    put_number(o.path, pts[i].first);
    o.path += ' ';
    put_number(o.path, pts[i].second);
  }
  o.path += 'Z';
  ++o.rings;
  o.points += pts.size();
}

Outline outline_of(const nlohmann::json& topo) {
  auto arcs = decode_arcs(topo);
  Outline o;
  for (const auto& geom : topo.at("objects").at("land").at("geometries")) {
    if (geom.at("type") != "MultiPolygon") throw std::runtime_error("land is not a MultiPolygon");
    for (const auto& polygon : geom.at("arcs")) {
      for (const auto& indexes : polygon) {
        Ring ring = join_ring(indexes, arcs);
        double north = -90;
        for (Pt p : ring) north = std::max(north, p.y);
        if (north < kSouthernmost || ring.size() < 4) continue;
        for (const Ring& piece : split_at_antimeridian(simplify(ring))) put_ring(o, piece);
      }
    }
  }
  o.path += '\n';
  return o;
}

void put_bytes(std::ostringstream& s, const char* name, const std::string& bytes) {
  s << "alignas(16) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) s << "\n";
    s << unsigned(static_cast<unsigned char>(bytes[i])) << ",";
  }
  s << "};\n";
}

std::string source_of(const Outline& o, const std::string& regular, const std::string& bold,
                      const std::string& mascot) {
  std::ostringstream s;
  s << "// Generated at build time by data/cards/make_card_data from the npm packages world-atlas\n"
       "// and @expo-google-fonts/nunito (versions pinned in cmake/NpmData.cmake). Do not edit.\n"
       "#include <string_view>\n\nnamespace {\n\nconst char kOutline[] = \""
    << o.path.substr(0, o.path.size() - 1) << "\\n\";\n";
  put_bytes(s, "kRegular", regular);
  put_bytes(s, "kExtraBold", bold);
  put_bytes(s, "kMascot", mascot);
  auto view = [](const char* name, std::size_t n) {
    return std::string("{reinterpret_cast<const char*>(") + name + "), " + std::to_string(n) + "}";
  };
  s << "\n}  // namespace\n\nnamespace lu::lifemap {\nstd::string_view embedded_world_outline() { return {kOutline, "
    << o.path.size() << "}; }\n}  // namespace lu::lifemap\n\nnamespace lu::sharecard {\n"
    << "std::string_view embedded_font_regular() { return " << view("kRegular", regular.size()) << "; }\n"
    << "std::string_view embedded_font_extrabold() { return " << view("kExtraBold", bold.size()) << "; }\n"
    << "std::string_view embedded_mascot() { return " << view("kMascot", mascot.size()) << "; }\n"
    << "}  // namespace lu::sharecard\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: make_card_data <land-110m.json> <regular.ttf> <extrabold.ttf> <mascot.svg> <out.cpp>\n";
    return 2;
  }
  try {
    Outline o = outline_of(nlohmann::json::parse(read_file(argv[1])));
    std::string source = source_of(o, read_file(argv[2]), read_file(argv[3]), read_file(argv[4]));
    std::ofstream out(argv[5], std::ios::binary);
    out << source;
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[5]);
    std::cout << "make_card_data: world outline of " << o.rings << " rings, " << o.points << " points, "
              << o.path.size() << " bytes\n";
  } catch (const std::exception& e) {
    std::cerr << "make_card_data: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
