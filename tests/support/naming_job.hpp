// A job with photos, organize events and a fake tool, for the tests of the naming run:
// rows are written here as the organize plan and the scan would leave them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ai_names/ai_names_run.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"
#include "core/store/settings.hpp"
#include "support/fake_tool.hpp"
#include "support/images.hpp"
#include "support/jobdb.hpp"

namespace lu::test {

namespace ai = ::lu::ai_names;

// `what` is pasted in unescaped, so it must already be valid inside a JSON string: a quote or
// backslash needs its own backslash. Passed through answer_what it also sits in a single-quoted
// shell word, where an apostrophe would end the quoting.
inline std::string structured_answer(const std::string& what) {
  return R"({"type":"result","subtype":"success","is_error":false,"result":"","structured_output":{"what":")" + what +
         R"("}})";
}

// `db` has to stay the first member: members are initialized in declaration order, and photos,
// thumbs, rec and tool all build their paths from db.dir.
struct NamingJob {
  JobDb db;
  std::filesystem::path photos = db.dir / "photos";
  std::int64_t source = 0;
  guard::WritableRoots thumbs;
  std::filesystem::path rec = db.dir / "rec";
  std::filesystem::path tool = db.dir / "bin" / "claude";
  std::vector<ai::AiNamesProgress> progress;
  int next_photo = 0;

  NamingJob() : thumbs(guard::writable_root(db.dir / "thumbs").value()) {
    std::filesystem::create_directories(photos);
    source = db.add_source(photos.string());
    set_setting("ai_names.enabled", "1");
  }

  // ASSERT_TRUE returns from the enclosing function without a value, which a constructor does not
  // allow; hence this void helper for the constructor's call.
  void set_setting(const std::string& key, const std::string& value) {
    ASSERT_TRUE(settings::set(db.conn, db.job, key, value));
  }

  // A tool that records its call and then runs `answer`.
  void answer_with(const std::string& answer) { write_tool(tool, recording_tool(rec, answer)); }
  void answer_what(const std::string& what) { answer_with("echo '" + structured_answer(what) + "'"); }

  // Placeholders take `args` in order, the first as ?1. A failed ASSERT leaves only this function,
  // not the test, so the caller still runs its next statement.
  void run_sql(std::string_view sql, auto... args) {
    auto st = db.conn.prepare(sql);
    ASSERT_TRUE(st) << st.error().text;
    auto ran = st->bind_all(args...).run();
    ASSERT_TRUE(ran) << ran.error().text;
  }

  // A photo file of the job (a JPEG of `pixels`), its files row, and its id.
  std::int64_t add_photo(const Pixels& pixels, std::optional<std::string> best_date = "2019-07-14 10:30:00",
                         const std::string& kind = "photo") {
    // The counter gives p0.jpg, p1.jpg and so on, so photos of one job never overwrite each other.
    const std::string name = "p" + std::to_string(next_photo++) + ".jpg";
    const std::string bytes = encode_jpeg(pixels);
    write_file(photos / name, bytes);
    // Size and blake3 come from the very bytes just written, so row and file agree. The ext stays
    // 'jpg' whatever `kind` says.
    run_sql(
        "INSERT INTO files(job_id, source_id, rel_path, size, mtime, blake3, kind, ext, best_date)"
        " VALUES (?1,?2,?3,?4,0,?5,?6,'jpg',?7)",
        db.job, source, name, static_cast<std::int64_t>(bytes.size()), hashio::blake3_hex(as_bytes(bytes)), kind,
        best_date);
    // SQLite keeps this id per connection, so it must be read before anything else is inserted.
    return db.conn.last_insert_rowid();
  }

  std::int64_t add_event(const std::string& key, const std::string& start, const std::string& source_kind = "cluster",
                         std::optional<std::string> place = std::nullopt, bool renamed = false) {
    // ?3 is used twice, making a one-day event: start "2019-07-14" is also its end. The counts
    // start at 0 and put() does not raise them.
    run_sql(
        "INSERT INTO organize_events(job_id, key, name, folder, start_date, end_date, files, assets, samples, source,"
        " place, renamed) VALUES (?1,?2,'auto',NULL,?3,?3,0,0,'[]',?4,?5,?6)",
        db.job, key, start, source_kind, place, renamed ? 1 : 0);
    return db.conn.last_insert_rowid();
  }

  void put(std::int64_t file, std::int64_t event) {
    run_sql("INSERT INTO organize_files(file_id, job_id, dest, event_id, kind) VALUES (?1,?2,'x',?3,'event')", file,
            db.job, event);
  }

  // The stop flag is fixed before the call: `stopped` tests a run that finds it already set, not
  // one interrupted midway. Clearing `progress` first leaves just this run's reports in it.
  Result<ai::AiNamesDone> run(std::chrono::nanoseconds timeout = std::chrono::seconds(60), bool stopped = false) {
    std::atomic<bool> stop{stopped};
    progress.clear();
    return ai::name_events(db.conn, db.job, ai::CliSettings{tool, timeout}, thumbs,
                           [this](const ai::AiNamesProgress& p) { progress.push_back(p); }, stop);
  }

  std::string stdin_line() const { return read_file(rec / "stdin"); }

  // The sheet the tool was shown, from the recorded input line.
  std::string recorded_sheet() const {
    // If no call was recorded, read_file gives an empty string and the parse throws. The sheet
    // must be the first content block of the message.
    auto line = nlohmann::json::parse(stdin_line());
    return base64_decode(line["message"]["content"][0]["source"]["data"].get<std::string>());
  }
};

}  // namespace lu::test
