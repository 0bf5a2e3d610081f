/*
 * Gathers a share card's facts, has the card drawn, and saves it, copies it to the clipboard,
 * shows it in the file manager or serves it by name. card_data is the common middle: it reads the
 * job under the database lock, lets the lock go, and only then makes the collage pictures, which
 * may mean decoding photos. Saving and sharing go through save_card_to, which judges the target
 * folder before anything is drawn. Rendering and copying go through render_card_file. Start-up
 * calls for a pruning of the cards folder, and a failure there is only logged.
 */
#include "src/commands/cards.hpp"

#include <date/date.h>

#include <fstream>
#include <iterator>

#include "core/analysis/thumbs.hpp"
#include "core/base/text.hpp"
#include "core/build/apply_run.hpp"
#include "core/cards/lifemap.hpp"
#include "core/cards/sharecard_clipboard.hpp"
#include "core/cards/sharecard_collage.hpp"
#include "core/cards/sharecard_dir.hpp"
#include "core/cards/sharecard_render.hpp"
#include "core/cloud/certificate.hpp"
#include "core/store/db.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/guard_reveal.hpp"
#include "src/commands/page_json.hpp"
#include "src/commands/support.hpp"
#include "src/records/cards.hpp"

namespace lu::app::commands {

namespace fs = std::filesystem;

namespace {

// Counts the ids looked at, not the pictures found: for ids 1 to 6 with 2 unknown, the card can
// show 1, 3 and 4.
constexpr std::size_t kCollageMax = 4;

CardArgs read_card_args(const CheckedArgs& args) {
  CardArgs out;
  // The dispatcher has checked both words against their sets already.
  out.kind = sharecard::card_kind_of(args.get<std::string>("kind")).value_or(sharecard::CardKind::receipt);
  out.size = sharecard::card_size_of(args.get<std::string>("size")).value_or(sharecard::CardSize::portrait);
  // An absent list and an empty one come out alike, but an absent year stays empty and is passed
  // on that way to the life map.
  out.plan_ids = args.get_optional<std::vector<std::string>>("planIds").value_or(std::vector<std::string>{});
  out.year = args.get_optional<std::int32_t>("year");
  out.collage_file_ids = args.get_optional<std::vector<std::int64_t>>("collageFileIds").value_or(std::vector<std::int64_t>{});
  return out;
}

// The 1600-pixel thumbnail of a collage file: the cached one, else one made now and
// stored in the same cache the thumbnail address uses. None when any step fails: the
// card is drawn without that photo.
std::optional<fs::path> collage_thumbnail(AppState& state, const thumbs::ThumbSource& source) {
  // The cache path comes first because it is both the place to look and the place to store.
  auto cached = thumbs::cache_path(state.thumb_roots, source, thumbs::kLarge);
  if (!cached) return std::nullopt;
  // With an error_code the check answers false instead of throwing when the cache cannot be looked
  // at, and the thumbnail is then made anew.
  std::error_code ec;
  if (fs::is_regular_file(*cached, ec)) return *cached;
  thumbs::OpenArchive archive;
  auto bytes = thumbs::read_source(archive, source);
  if (!bytes) return std::nullopt;
  auto jpeg = thumbs::encode_jpeg(*bytes, source.orientation, thumbs::kLarge);
  if (!jpeg) return std::nullopt;
  // The card takes a path and not bytes, so a thumbnail that could not be stored is of no use to
  // it.
  if (!thumbs::write_cached(state.thumb_roots, source, thumbs::kLarge, *jpeg)) return std::nullopt;
  return *cached;
}

// Reaching the end of the file is normal; only a failed open or a read error gives none. An empty
// file gives an empty vector.
std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// What a collage tile embeds: the middle square of the 1600-pixel thumbnail at twice the
// largest tile, made once and kept in the thumbnail cache beside it (named as a
// thumbnail of that size; the square's long side is that size). The renderer would
// otherwise decode and shrink the whole thumbnail on every card. When the square cannot
// be made or kept, the card embeds the thumbnail itself.
std::optional<fs::path> collage_picture(AppState& state, const thumbs::ThumbSource& source) {
  auto square = thumbs::cache_path(state.thumb_roots, source, sharecard::kCollageSide);
  if (!square) return std::nullopt;
  std::error_code ec;
  if (fs::is_regular_file(*square, ec)) return *square;
  // Called only when the square is missing, so a cached square is used even if its thumbnail is
  // gone from the cache.
  auto large = collage_thumbnail(state, source);
  if (!large) return std::nullopt;
  auto bytes = read_file(*large);
  // From here on a thumbnail exists, so every failure falls back to it. Before this point a
  // failure means no picture at all.
  if (!bytes) return large;
  auto jpeg = sharecard::collage_jpeg(*bytes);
  if (!jpeg || !thumbs::write_cached(state.thumb_roots, source, sharecard::kCollageSide, *jpeg)) return large;
  return *square;
}

// A path's canonical form, or the path as given when it has none (a disk not attached).
fs::path canonical_or_as_is(const fs::path& p) {
  // canonical needs the path to exist. A source on a detached disk therefore keeps its recorded
  // path, with links unresolved, and can still be compared name by name.
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Whether `folder` is `root` or lies below it, name by name.
bool within(const fs::path& folder, const fs::path& root) { return path_within(folder, root); }

// The target with ".png" unless its last name already ends so (in any letter case).
std::string with_png(std::string target) {
  fs::path p(target);
  std::string last = p.filename().string();
  auto dot = last.rfind('.');
  // The dot must not be the first character: "a.PNG" stays as it is, "a.jpg" becomes "a.jpg.png",
  // and the bare name ".png" becomes ".png.png".
  bool png = dot != std::string::npos && dot > 0 && text::to_lower(last.substr(dot + 1)) == "png";
  if (!png) target += ".png";
  return target;
}

std::expected<sharecard::RenderedCard, CommandError> render_card_file(AppState& state, const CardArgs& args) {
  auto data = card_data(state, args);
  if (!data) return std::unexpected(data.error());
  auto card = sharecard::render_to_file(*data);
  if (!card) return std::unexpected(error_text(card.error()));
  // The path is answered to the page as JSON text, which has to be UTF-8, so a path with other
  // bytes is refused here.
  if (!text::is_valid_utf8(card->path.native()))
    return std::unexpected(error_text("card path is not valid UTF-8: " + path_text(card->path)));
  return *card;
}

}  // namespace

std::string issued_text(std::chrono::system_clock::time_point now) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  // Rounding down to whole days keeps 23:59 UTC on May 31 in May 31.
  date::year_month_day day{date::floor<date::days>(now)};
  // Months count from 1 and the table from 0, so December, month 12, reads entry 11.
  return std::string(kMonths[static_cast<unsigned>(day.month()) - 1]) + " " +
         std::to_string(static_cast<unsigned>(day.day())) + ", " + std::to_string(static_cast<int>(day.year()));
}

std::expected<sharecard::CardData, CommandError> card_data(AppState& state, const CardArgs& args) {
  sharecard::CardData card;
  card.kind = args.kind;
  card.wide = args.size == sharecard::CardSize::wide;
  // These two are declared outside the block so that they outlive the lock taken in it.
  std::optional<certificate::Certificate> facts;
  std::vector<thumbs::ThumbSource> located;
  {
    auto conn = lock_db(state);
    if (!conn) return std::unexpected(conn.error());
    auto gathered = certificate::gather_facts(**conn, state.job_id, args.plan_ids);
    if (!gathered) return std::unexpected(error_text(gathered.error()));
    facts = std::move(*gathered);
    if (args.kind == sharecard::CardKind::life_map) {
      auto map = lifemap::build_life_map(**conn, state.job_id, args.year);
      if (!map) return std::unexpected(error_text(map.error()));
      card.life_map = std::move(*map);
    }
    // Ids after the fourth are ignored; an unknown one is skipped, not replaced.
    for (std::size_t i = 0; i < args.collage_file_ids.size() && i < kCollageMax; ++i) {
      auto source = thumbs::locate_file(**conn, args.collage_file_ids[i]);
      if (!source) return std::unexpected(error_text(source.error()));
      // A failed lookup ended the whole card above; an id that is merely unknown leaves *source
      // empty and is passed over.
      if (*source) located.push_back(std::move(**source));
    }
  }
  // Making a picture can mean reading and decoding a photo, which would keep other commands
  // waiting if the lock were still held. A picture that cannot be made shortens the collage and
  // does not fail the card.
  for (const auto& source : located) {
    if (auto picture = collage_picture(state, source)) card.collage.push_back(*picture);
  }
  if (args.kind == sharecard::CardKind::certificate) card.issued = issued_text(std::chrono::system_clock::now());
  // With no plans chosen, savings stays unset, which differs from a saving of zero.
  if (facts->savings && !facts->savings->plans.empty()) {
    std::string label;
    // The separator is added only once the label has text, so plans A and B give "A + B" and A
    // alone gives "A".
    for (const auto& plan : facts->savings->plans) label += (label.empty() ? "" : " + ") + std::string(plan.name);
    card.savings = sharecard::CardSavings{facts->savings->usd_per_year, label};
  }
  card.duplicates = facts->duplicates_found;
  card.bytes_back = facts->bytes_you_can_get_back;
  card.files_accounted = facts->files_accounted_for;
  card.lost = facts->lost;
  card.sources = facts->sources.size();
  return card;
}

// The checks run from cheap to costly: the text, the folder, the database, and only then the
// drawing and the write.
std::expected<fs::path, CommandError> save_card_to(AppState& state, const CardArgs& args, std::string_view target) {
  if (auto text = check_path_text(target); !text) return std::unexpected(text.error());
  std::string_view trimmed = text::trim_white_space(target);
  if (trimmed.empty() || trimmed.front() != '/') return std::unexpected(CommandError("not_absolute"));
  // The ending is added before the folder is judged, and the answered path includes it:
  // "/out/card" is saved and answered as "/out/card.png".
  fs::path path(with_png(std::string(trimmed)));
  fs::path parent = path.parent_path();
  std::error_code ec;
  // Links in the parent are resolved for the comparisons below, so a folder /out that links to
  // /photos/in is judged as /photos/in. A parent that does not exist is refused and not created.
  fs::path folder = parent.empty() || !path.has_relative_path() ? fs::path() : fs::canonical(parent, ec);
  if (folder.empty() || ec) return std::unexpected(CommandError("no_folder"));
  {
    auto conn = lock_db(state);
    if (!conn) return std::unexpected(conn.error());
    auto sources = db::list_sources(**conn, state.job_id);
    if (!sources) return std::unexpected(error_text(sources.error()));
    for (const auto& s : *sources) {
      // The folder decides, not the file, which need not exist yet. The source is made canonical
      // too, so that both sides name the same place in the same way.
      if (within(folder, canonical_or_as_is(s.path))) return std::unexpected(CommandError("inside_source"));
    }
    auto library = apply::library_path(**conn, state.job_id);
    if (!library) return std::unexpected(error_text(library.error()));
    // A library that is unset or stored as empty text has nothing to compare and is passed over.
    if (*library && !(*library)->empty() && within(folder, canonical_or_as_is(fs::path(**library))))
      return std::unexpected(CommandError("inside_library"));
  }
  // The block above has ended by now, as card_data takes the same lock itself.
  auto data = card_data(state, args);
  if (!data) return std::unexpected(data.error());
  auto png = sharecard::render_png(*data);
  if (!png) return std::unexpected(error_text(png.error()));
  if (auto saved = sharecard::save_png(png->png, path); !saved) {
    // The existence test is left to the save itself, so a file that appears while the card is
    // being drawn is reported too.
    if (saved.error().kind == ErrorKind::already_exists) return std::unexpected(CommandError("exists"));
    return std::unexpected(error_text(saved.error()));
  }
  {
    auto cards = state.saved_cards.lock();
    // The card is already on disk, so a poisoned list only leaves it unrecorded and the save still
    // succeeds.
    if (!cards.poisoned()) cards->push_back(path);
  }
  return path;
}

CommandResult render_card(Call& call) {
  auto card = render_card_file(call.state, read_card_args(call.args));
  if (!card) return std::unexpected(card.error());
  return page_json(*card);
}

CommandResult save_card(Call& call) {
  CardArgs args = read_card_args(call.args);
  auto saved = save_card_to(call.state, args, call.args.get<std::string>("outPath"));
  if (!saved) return std::unexpected(saved.error());
  return Json(path_text(*saved));
}

CommandResult copy_card(Call& call) {
  auto card = render_card_file(call.state, read_card_args(call.args));
  if (!card) return std::unexpected(card.error());
  // The window's own clipboard first; without a window, a clipboard tool.
  if (auto copied = call.host.copy_png_to_clipboard(card->path.string())) {
    // Only an empty answer moves on to the tool; an error from the window's clipboard is final.
    if (!*copied) return std::unexpected(CommandError(copied->error()));
    return page_json(*card);
  }
  auto tool = sharecard::find_clipboard_tool(card->path);
  if (!tool) return std::unexpected(error_text("clipboard: no clipboard tool here (install wl-clipboard or xclip)"));
  auto run = sharecard::run_clipboard_tool(*tool, card->path);
  if (!run) return std::unexpected(error_text(run.error()));
  // The tool ran but reported failure, so its own error text is passed on. Not being able to run
  // it at all was answered above.
  if (run->exit_code != 0) return std::unexpected(CommandError("clipboard: " + run->error_text));
  return page_json(*card);
}

// An error from the second step does not mean the card is missing: it was saved first, so a retry
// with the same path meets "exists".
CommandResult share_card(Call& call) {
  CardArgs args = read_card_args(call.args);
  auto saved = save_card_to(call.state, args, call.args.get<std::string>("outPath"));
  if (!saved) return std::unexpected(saved.error());
  // The card stays saved (and recorded) when the file manager cannot show it.
  if (auto shown = guard::reveal_path(*saved); !shown) return std::unexpected(error_text(shown.error()));
  return Json(path_text(*saved));
}

CommandResult life_map(Call& call) {
  auto year = call.args.get_optional<std::int32_t>("year");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  // A life-map card is built by the same call, so page and card draw on the same data for the same
  // year.
  auto map = lifemap::build_life_map(**conn, call.state.job_id, year);
  if (!map) return std::unexpected(error_text(map.error()));
  return page_json(*map);
}

CommandResult world_outline(Call&) {
  return page_json(records::WorldOutline{lifemap::world_outline(), lifemap::kViewBox});
}

shell::SchemeResponse serve_card(std::string_view path) {
  shell::SchemeResponse response;
  // Set before the checks so that the 404 answers carry it as well.
  response.headers = {{"Cache-Control", "no-store"}};
  // The query goes first, then the leading slashes, so "//a.png?v=2" is judged as "a.png".
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // The name is judged before it is joined to the folder, since a name such as "../x" would lead
  // out of it.
  if (!sharecard::is_card_name(path)) {
    response.status = 404;
    return response;
  }
  if (!sharecard::check_cards_dir(sharecard::cards_dir())) {
    response.status = 404;
    return response;
  }
  std::ifstream in(sharecard::cards_dir() / std::string(path), std::ios::binary);
  std::string bytes;
  if (in.is_open()) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A file that vanished and one that broke off while being read are answered alike. The body is
  // filled only after this check, so a partly read card is never sent.
  if (!in.is_open() || in.bad()) {
    response.status = 404;
    return response;
  }
  response.status = 200;
  response.content_type = "image/png";
  response.body = std::move(bytes);
  return response;
}

void card_scheme(shell::Host&, shell::SchemeRequest request, shell::SchemeResponder responder) {
  responder.respond(serve_card(request.name));
}

void prune_card_folder() {
  using namespace std::chrono_literals;
  auto removed = sharecard::prune_cards(sharecard::cards_dir(), std::chrono::system_clock::now(), 24h, 50);
  // A failed cleaning is only a warning, so the caller carries on.
  if (!removed) diagnostics::log("WARN", "cards folder not cleaned: " + removed.error().text);
}

}  // namespace lu::app::commands
