#include "core/cards/sharecard_render.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "core/cards/sharecard_dir.hpp"
#include "core/cards/sharecard_opacity.hpp"
#include "core/cards/sharecard_png.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/store/guard.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its patterns and font sets through encoded offsets, which the leak
// checker cannot follow, and Pango matches fonts on threads of its own: what they cache
// for the card fonts would all read as leaked in the sanitized builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace lu::sharecard {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

// Every render of the process shares one counter, so names stay distinct across threads.
std::atomic<std::uint64_t> g_sequence{0};

// A font as a file that fontconfig and FreeType can open by name, without anything on
// disk: an anonymous memory file, named through /proc/self/fd. Kept open for the life of
// the process, as fontconfig opens fonts lazily.
std::optional<std::string> memory_font_file(std::string_view bytes, const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

// A fontconfig set that holds the embedded Nunito and nothing else: no system fonts and
// no configuration files, so a card looks the same on every machine and every family
// name falls back to Nunito. Built once per process; null when it cannot be made.
FcConfig* card_fonts() {
  static FcConfig* config = [] {
    FcConfig* c = FcConfigCreate();
    if (!c) return static_cast<FcConfig*>(nullptr);
    bool ok = true;
    for (auto [bytes, name] : {std::pair{embedded_font_regular(), "nunito-400"},
                               std::pair{embedded_font_extrabold(), "nunito-800"}}) {
      auto file = memory_font_file(bytes, name);
      ok = ok && file && FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(file->c_str()));
    }
    if (!ok) {
      FcConfigDestroy(c);
      return static_cast<FcConfig*>(nullptr);
    }
    return c;
  }();
  return config;
}

// One Pango font map over the card fonts for the whole process. Pango's maps are not
// thread-safe, so renders take turns on it (a card takes a fraction of a second, and
// people make one at a time); a map per render would lose what the map caches each time.
struct CardFontMap {
  std::mutex mu;
  PangoFontMap* map = nullptr;
};

PangoFontMap* new_font_map(FcConfig* fonts) {
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (map) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), fonts);
  return map;
}

CardFontMap& card_font_map(FcConfig* fonts) {
  static CardFontMap shared{{}, new_font_map(fonts)};
  return shared;
}

// While alive, this thread's default Pango font map (the one the SVG renderer's text
// uses) is the card fonts' map, and no other thread renders a card; the thread's
// previous default comes back after.
class CardFontScope {
 public:
  explicit CardFontScope(CardFontMap& fonts) : lock_(fonts.mu), map_(fonts.map) {
    previous_ = pango_cairo_font_map_get_default();
    if (previous_) g_object_ref(previous_);
    if (map_) pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map_));
  }
  ~CardFontScope() {
    pango_cairo_font_map_set_default(previous_ ? PANGO_CAIRO_FONT_MAP(previous_) : nullptr);
    if (previous_) g_object_unref(previous_);
  }
  bool ok() const { return map_ != nullptr; }
  CardFontScope(const CardFontScope&) = delete;
  CardFontScope& operator=(const CardFontScope&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  PangoFontMap* map_ = nullptr;
  PangoFontMap* previous_ = nullptr;
};

// Owners of the C libraries' objects, freed on every way out.
struct Unref {
  void operator()(void* o) const { g_object_unref(o); }
};
struct DestroySurface {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct DestroyCairo {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

std::int64_t now_nanos() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ns.count() < 0 ? 0 : ns.count();
}

}  // namespace

Result<std::string> svg_to_png(std::string_view svg, std::uint32_t width, std::uint32_t height) {
  FcConfig* fonts = card_fonts();
  if (!fonts) return fail(Error::other("card fonts: the embedded font cannot be loaded"));
  CardFontScope scope(card_font_map(fonts));
  if (!scope.ok()) return fail(Error::other("card fonts: no font map"));
  // No base file: nothing is loaded by reference; the photos are inline data. Unlimited,
  // since an embedded photo's text is larger than the XML parser's default cap.
  std::unique_ptr<GInputStream, Unref> stream(
      g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr));
  GError* err = nullptr;
  RsvgHandle* raw = rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, &err);
  if (!raw) {
    std::string message = err ? err->message : "unreadable SVG";
    if (err) g_error_free(err);
    return fail(Error::invalid_data("card template: " + message));
  }
  std::unique_ptr<RsvgHandle, Unref> handle(raw);
  if (width == 0 || height == 0 || width > kMaxWidth) return fail(Error::invalid_input("card size"));
  double doc_w = width, doc_h = height;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &doc_w, &doc_h) || doc_w <= 0 || doc_h <= 0) {
    doc_w = width;
    doc_h = height;
  }
  std::unique_ptr<cairo_surface_t, DestroySurface> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  if (auto st = cairo_surface_status(surface.get()); st != CAIRO_STATUS_SUCCESS)
    return fail(Error::other(cairo_status_to_string(st)));
  std::unique_ptr<cairo_t, DestroyCairo> cr(cairo_create(surface.get()));
  cairo_scale(cr.get(), width / doc_w, height / doc_h);
  RsvgRectangle viewport{0, 0, doc_w, doc_h};
  if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &err)) {
    std::string message = err ? err->message : "cannot render";
    if (err) g_error_free(err);
    return fail(Error::invalid_data("card template: " + message));
  }
  cairo_surface_flush(surface.get());
  // Written by our own encoder: cairo's drops the alpha channel of an opaque picture,
  // and a card is always RGBA, whatever it shows.
  return encode_png(cairo_image_surface_get_data(surface.get()), width, height,
                    static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())));
}

Result<RenderedPng> render_png(const CardData& card) {
  auto built = build_svg(card);
  if (!built) return fail(built.error());
  auto png = svg_to_png(fold_opacity(built->svg), built->width, built->height);
  if (!png) return fail(png.error());
  return RenderedPng{std::move(*png), built->collage_drawn, built->width, built->height};
}

std::string card_name(std::int64_t pid, std::int64_t nanos, std::uint64_t seq) {
  return "card-" + std::to_string(pid) + "-" + std::to_string(nanos) + "-" + std::to_string(seq) + ".png";
}

bool is_card_name(std::string_view name) {
  if (name.size() > 128 || !name.starts_with("card-") || !name.ends_with(".png")) return false;
  std::string_view middle = name.substr(5, name.size() - 9);
  if (middle.empty()) return false;
  return std::all_of(middle.begin(), middle.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

Result<RenderedCard> render_to_file(const CardData& card) {
  auto rendered = render_png(card);
  if (!rendered) return fail(rendered.error());
  if (!std::string_view(rendered->png).starts_with(kPngSignature)) return fail(Error::invalid_input("not a PNG"));
  if (auto own = check_cards_dir(cards_dir()); !own) return fail(own.error());
  auto roots = guard::writable_root(cards_dir(), guard::RootPerms::owner_only);
  if (!roots) return fail(roots.error());
  // Checked again once it exists: made by someone else in between, it is not used.
  if (auto own = check_cards_dir(cards_dir()); !own) return fail(own.error());
  const fs::path& folder = roots->roots.front();
  for (;;) {
    fs::path target = folder / card_name(getpid(), now_nanos(), g_sequence.fetch_add(1));
    auto written = guard::write_atomic(*roots, target, std::string_view(rendered->png));
    if (written) return RenderedCard{*written, rendered->width, rendered->height, rendered->collage_drawn};
    if (written.error().kind != ErrorKind::already_exists) return fail(written.error());
  }
}

Status save_png(std::string_view png, const fs::path& target) {
  if (!png.starts_with(kPngSignature)) return fail(Error::invalid_input("not a PNG"));
  fs::path parent = target.parent_path();
  if (!target.has_relative_path() || parent.empty()) return fail(Error::invalid_input("no folder in the path"));
  struct stat st {};
  if (platform::sys::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(Error{ErrorKind::not_found, "no such folder: " + path_text(parent)});
  // Anything under the name, or a name that cannot be looked at, is never written over.
  if (platform::sys::lstat(target.c_str(), &st) == 0 || errno != ENOENT)
    return fail(Error{ErrorKind::already_exists, "already exists: " + path_text(target)});
  auto roots = guard::writable_root(parent);
  if (!roots) return fail(roots.error());
  auto written = guard::write_atomic(*roots, target, png);
  if (!written) return fail(written.error());
  return {};
}

Result<std::size_t> prune_cards(const fs::path& folder, std::chrono::system_clock::time_point now,
                                std::chrono::seconds max_age, std::size_t keep) {
  struct stat st {};
  if (platform::sys::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::size_t{0};
  if (auto own = check_cards_dir(folder); !own) return fail(own.error());
  auto roots = guard::writable_root(folder, guard::RootPerms::owner_only);
  if (!roots) return fail(roots.error());
  struct Card {
    fs::path path;
    std::chrono::system_clock::time_point modified;
  };
  const fs::path& root = roots->roots.front();
  auto names = platform::list_names(root);
  if (!names) return fail(std::move(names.error()));
  std::vector<Card> cards;
  for (const std::string& name : *names) {
    if (!is_card_name(name)) continue;
    fs::path path = root / name;
    // Links are left alone, whatever they point at.
    if (platform::sys::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    cards.push_back({std::move(path), std::chrono::system_clock::time_point(
                                          std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch))});
  }
  std::sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) { return a.modified > b.modified; });
  const auto oldest = now - max_age;
  std::size_t removed = 0;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i < keep && cards[i].modified >= oldest) continue;
    // The guard resolves the name inside the cards folder and refuses a link swapped in.
    auto checked = guard::check_writable(*roots, cards[i].path);
    if (!checked) continue;
    if (platform::sys::unlinkat(AT_FDCWD, checked->c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace lu::sharecard
