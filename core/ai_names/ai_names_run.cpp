/*
 * Names the events of one job one after another: photo ids from the database, thumbnails, a
 * contact sheet, then a short occasion name stored as a suggestion. The prompt, the schema and the
 * sheet together make a cache key, and the tool is run only when no answer is stored under it.
 * Database errors end the run as a failed Result, while failures of the tool are kept inside
 * AiNamesDone, either against one event or as the reason the run stopped.
 */
#include "core/ai_names/ai_names_run.hpp"

#include <set>

#include "core/ai_names/ai_names_answer.hpp"
#include "core/analysis/thumbs.hpp"
#include "core/store/settings.hpp"

namespace lu::ai_names {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSchema =
    R"({"additionalProperties":false,"properties":{"what":{"maxLength":40,"minLength":1,"type":"string"}},)"
    R"("required":["what"],"type":"object"})";

// Text because it goes straight into the argument list; each tool call gets it anew, so it bounds
// one event and not the run.
constexpr std::string_view kSpendingLimit = "0.50";

}  // namespace

// The primary file of each asset of the event once, photos only, undated first.
const std::string_view kEventPhotos =
    "SELECT p.id FROM organize_files o JOIN organize_events e ON e.id=o.event_id JOIN files f ON f.id=o.file_id\n"
    "             LEFT JOIN assets a ON a.id=f.asset_id JOIN files p ON p.id=coalesce(a.primary_file_id, f.id)\n"
    "             WHERE e.job_id=?1 AND e.key=?2 AND p.kind='photo'\n"
    "             GROUP BY p.id ORDER BY coalesce(p.best_date,''), p.id";

namespace {

// An event without photos gives an empty list and no error; name_events then counts it as skipped.
Result<std::vector<std::int64_t>> event_photos(sqlite::Connection& db, std::int64_t job_id, std::string_view key) {
  auto st = db.cached(kEventPhotos);
  if (!st) return fail(std::move(st.error()));
  std::vector<std::int64_t> ids;
  (*st)->bind_all(job_id, key);
  auto rows = (*st)->each_row([&ids](sqlite::Statement& r) { ids.push_back(r.int64(0).value_or(0)); });
  if (!rows) return fail(std::move(rows.error()));
  return ids;
}

// Keys whose suggestion is no longer pending. Pending ones are left out, so a later run takes up
// their events again.
Result<std::set<std::string>> decided_keys(sqlite::Connection& db, std::int64_t job_id) {
  auto st = db.prepare("SELECT key FROM ai_name_suggestions WHERE job_id=?1 AND status<>'pending'");
  if (!st) return fail(std::move(st.error()));
  std::set<std::string> keys;
  st->bind_all(job_id);
  auto rows = st->each_row([&keys](sqlite::Statement& r) { keys.insert(r.text(0).value_or("")); });
  if (!rows) return fail(std::move(rows.error()));
  return keys;
}

// The decoded thumbnails of the event's picked photos; a photo that cannot be located,
// rendered or decoded is left off. Error: the database's.
Result<std::vector<decode::Image>> sheet_pictures(sqlite::Connection& db, std::span<const std::int64_t> ids,
                                                  const guard::WritableRoots& thumb_roots) {
  std::vector<decode::Image> pictures;
  thumbs::OpenArchive archive;  // members of one Takeout zip reuse the open archive
  for (std::size_t pos : pick_positions(ids.size())) {
    auto source = thumbs::locate_file(db, ids[pos]);
    if (!source) return fail(std::move(source.error()));
    if (!*source) continue;
    auto jpeg = thumbs::render_file(thumb_roots, **source, thumbs::kSmall, archive);
    if (!jpeg) continue;
    decode::Options options;
    options.alloc_limit = kThumbDecodeLimit;
    auto decoded = decode::decode(*jpeg, options);
    if (!decoded) continue;
    pictures.push_back(std::move(decoded->image));
  }
  return pictures;
}

// The Result fails on a database error; the optional inside is empty when no answer is stored, and
// only then does name_events turn to the tool.
Result<std::optional<std::string>> cached_answer(sqlite::Connection& db, std::string_view key) {
  auto st = db.cached("SELECT what FROM ai_name_cache WHERE hash=?1");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind_all(key).query_text();
}

Status cache_answer(sqlite::Connection& db, std::string_view key, std::string_view what) {
  auto st = db.cached("INSERT OR REPLACE INTO ai_name_cache(hash, what, created_at) VALUES (?1,?2,strftime('%s','now'))");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind_all(key, what).run();
}

bool stops_run(ErrorCode code) {
  return code == ErrorCode::cli_missing || code == ErrorCode::not_signed_in || code == ErrorCode::rate_limited ||
         code == ErrorCode::cancelled;
}

}  // namespace

std::string_view answer_schema() { return kSchema; }

// Built on the first call and shared afterwards. The text is also an input of cache_key, so it
// must come out the same on every run for stored answers to be found.
const std::string& build_prompt() {
  static const std::string prompt = [] {
    std::string p =
        "This image is a contact sheet of photos from one event in a family photo library. Say what the occasion "
        "or activity is. Reply only with JSON {\"what\": \"...\"}. Use exactly one of these when it fits: ";
    for (std::size_t i = 0; i < kOccasions.size(); ++i) {
      if (i) p += ", ";
      p += kOccasions[i];
    }
    p += ". If none fits, use a short plain phrase of at most ";
    p += std::to_string(kMaxAnswerWords);
    p += " words. Never include place names, dates, people's names or file names. If it is unclear, use "
         "\"Everyday moments\".";
    return p;
  }();
  return prompt;
}

// The schema value must stay the last element, because ask_tool overwrites args.back() with its
// own. No shell sits between, so the JSON needs no quoting.
std::vector<std::string> naming_args() {
  return {"-p",
          "--tools",
          "",
          "--restricted",
          "--strict-mcp-config",
          "--mcp-config",
          R"({"mcpServers":{}})",
          "--disable-slash-commands",
          "--setting-sources",
          "",
          "--no-session-persistence",
          "--max-budget-usd",
          std::string(kSpendingLimit),
          "--input-format",
          "stream-json",
          "--output-format",
          "stream-json",
          "--verbose",
          "--json-schema",
          std::string(kSchema)};
}

// Up to kSheetPhotos photos are all taken; beyond that the picks are spread evenly by rounding
// down. With a limit of 4 and n = 10 they would be 0, 2, 5 and 7: the first photo is always in, no
// position repeats, and each stays below n.
std::vector<std::size_t> pick_positions(std::size_t n) {
  std::vector<std::size_t> out;
  if (n <= kSheetPhotos) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  for (std::size_t k = 0; k < kSheetPhotos; ++k) out.push_back(k * n / kSheetPhotos);
  return out;
}

// Only for the progress report. Queries and recorded errors use event.key, since two events may
// share a day and a place.
std::string event_label(const PlanEvent& event) {
  std::string label(date_part(event.start));
  if (event.place) label += " " + *event.place;
  return label;
}

std::expected<std::string, AiNamesError> ask_tool(const CliSettings& settings, std::string_view prompt,
                                                  std::string_view schema, std::span<const std::uint8_t> sheet,
                                                  const std::atomic<bool>* stop) {
  const std::string shown = path_text(settings.path);
  if (auto problem = executable_problem(settings.path)) {
    // Compares with the exact wording executable_problem returns; changing it there alone would
    // turn a missing file into an unsafe one in this message.
    std::string message = *problem == "not an executable file" ? "not an executable file: " + shown
                                                               : "unsafe executable file: " + shown + " (" + *problem + ")";
    return std::unexpected(AiNamesError{ErrorCode::cli_missing, std::move(message)});
  }
  auto dir = fresh_temp_dir();
  if (!dir) return std::unexpected(AiNamesError{ErrorCode::cli_failed, dir.error().text});
  std::vector<std::string> args = naming_args();
  args.back() = std::string(schema);
  // run_cli only views the request text, but the temporary lives to the end of this statement and
  // the writing thread is joined before run_cli returns.
  auto out = run_cli(settings.path, args, *dir, request_line(sheet, prompt), settings.timeout, stop);
  // Done before the result is looked at, so a failed call leaves no folder behind either.
  remove_temp_dir(*dir);
  if (!out) return std::unexpected(out.error());
  // Getting here means the tool ended by itself, not that it succeeded: a nonzero exit status
  // travels on in out->success.
  return read_answer(*out);
}

Result<AiNamesDone> name_events(sqlite::Connection& db, std::int64_t job_id, const CliSettings& settings,
                                const guard::WritableRoots& thumb_roots, const ProgressSink& progress,
                                const std::atomic<bool>& stop) {
  auto enabled = settings::get(db, job_id, "ai_names.enabled");
  if (!enabled) return fail(std::move(enabled.error()));
  // A missing setting counts as disabled; only the exact text "1" lets the run begin.
  if (!*enabled || **enabled != "1") return fail(Error::invalid_input(std::string(kDisabled)));
  auto events = load_events(db, job_id);
  if (!events) return fail(std::move(events.error()));
  auto decided = decided_keys(db, job_id);
  if (!decided) return fail(std::move(decided.error()));
  // Points into *events, which must stay unchanged until the loop has ended.
  std::vector<const PlanEvent*> chosen;
  for (const PlanEvent& e : *events) {
    // Events that were renamed or already decided on are left alone, as are those from any other
    // source.
    if ((e.source == "cluster" || e.source == "place") && !e.renamed && !decided->contains(e.key)) chosen.push_back(&e);
  }
  AiNamesDone done;
  done.total = chosen.size();
  const std::string& prompt = build_prompt();
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const PlanEvent& event = *chosen[i];
    // i is the number of events finished before this one, so the first report says 0.
    progress(AiNamesProgress{i, done.total, event_label(event)});
    if (stop.load()) {
      done.stopped = AiNamesError{ErrorCode::cancelled, "cancelled"};
      break;
    }
    auto ids = event_photos(db, job_id, event.key);
    if (!ids) return fail(std::move(ids.error()));
    auto pictures = sheet_pictures(db, *ids, thumb_roots);
    if (!pictures) return fail(std::move(pictures.error()));
    if (pictures->empty()) {
      ++done.skipped;
      continue;
    }
    auto sheet = build_contact_sheet(*pictures);
    if (!sheet) return fail(std::move(sheet.error()));
    const std::string key = cache_key(prompt, answer_schema(), *sheet);
    auto cached = cached_answer(db, key);
    if (!cached) return fail(std::move(cached.error()));
    if (*cached) {
      if (auto st = store_suggestion(db, job_id, event, **cached, key); !st) return fail(std::move(st.error()));
      ++done.cached;
      continue;
    }
    auto answer = ask_tool(settings, prompt, answer_schema(), *sheet, &stop);
    if (answer) {
      // The answer is cached before the suggestion is written, so a failure in the second step
      // comes after the paid answer was handed to the cache.
      if (auto st = cache_answer(db, key, *answer); !st) return fail(std::move(st.error()));
      if (auto st = store_suggestion(db, job_id, event, *answer, key); !st) return fail(std::move(st.error()));
      ++done.suggested;
      continue;
    }
    // The event that stops the run enters no counter and no errors entry; its failure is found
    // only in done.stopped.
    if (stops_run(answer.error().code)) {
      done.stopped = answer.error();
      break;
    }
    // Nothing is cached for a failed event, so a later run asks the tool again.
    ++done.failed;
    done.errors.emplace_back(event.key, answer.error());
  }
  // Falls short of the total after an early stop: with 5 chosen, 2 suggested, 1 cached, 1 skipped
  // and the fifth rate limited, it reports 4 of 5.
  progress(AiNamesProgress{done.suggested + done.cached + done.skipped + done.failed, done.total, ""});
  return done;
}

}  // namespace lu::ai_names
