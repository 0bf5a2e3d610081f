/*
 * Covers what happens to an answer after the tool gave it: how it becomes a name and a folder, how
 * it is stored as a suggestion, and how a decision on it renames the event. DecideJob builds a
 * real organize plan first, because suggestions hang on the event keys of the stored plan. Its
 * helpers then read the suggestion, the rename and the stored plan separately, so a test can see
 * that the three agree after a decision and stay untouched after a refusal.
 */
#include <gtest/gtest.h>

#include "core/ai_names/ai_names_suggest.hpp"
#include "core/organize/plan_job.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/organize.hpp"

namespace lu::ai_names {
namespace {


TEST(AiNamesSuggest, NameAndFolderFromTheAnswerAndThePlace) {
  struct Case {
    std::string what;
    std::optional<std::string> place;
    std::string start;
    std::string name;
    std::string folder;
  };
  // The place counts up to its first comma, trimmed, and is appended unless the answer already
  // contains it in whatever case: "visiting NICE" gets no second Nice. ", France" has an empty
  // first part and adds nothing. The start "2020-02" is too short for a year and a day, so the
  // folder becomes "/Hiking Zermatt".
  const Case cases[] = {
      {"Beach day", "Nice, Provence-Alpes-Côte d'Azur, France", "2019-07-14 10:30:00", "Beach day Nice",
       "2019/2019-07-14 Beach day Nice"},
      {"visiting NICE", "Nice, Provence-Alpes-Côte d'Azur, France", "2019-07-14 10:30:00", "visiting NICE",
       "2019/2019-07-14 visiting NICE"},
      {"Birthday", std::nullopt, "2020-02-03 08:00:00", "Birthday", "2020/2020-02-03 Birthday"},
      {"Birthday", ", France", "2020-02-03 08:00:00", "Birthday", "2020/2020-02-03 Birthday"},
      {"Hiking", "  Zermatt  ", "2020-02-03 08:00:00", "Hiking Zermatt", "2020/2020-02-03 Hiking Zermatt"},
      {"Hiking", "Zermatt", "2020-02", "Hiking Zermatt", "/Hiking Zermatt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggested_name(c.what, c.place), c.name) << c.what;
    EXPECT_EQ(event_folder(c.start, c.name), c.folder) << c.what;
  }
}

// A job whose organize plan is built from its kept photos: a place event in Lisbon
// ("c:<first Lisbon photo>"), an unnamed cluster a month later, and a folder event
// "Party" on the Lisbon day that holds the folder 2019/2019-05-01 Party.
struct DecideJob : test::PlanJob {
  std::string lisbon, cluster;  // event keys

  // The key of a cluster or place event is built from its first photo's id, so the ids are
  // collected while the photos are added and the keys made afterwards.
  DecideJob() {
    std::vector<std::int64_t> l, u;
    for (int i = 0; i < 3; ++i) {
      // The three Lisbon photos share one position and lie a minute apart, which makes them a
      // single event with a place. The June photos have no position, so their event stays unnamed.
      l.push_back(file({.rel = "l" + std::to_string(i) + ".jpg",
                        .best_date = "2019-05-01 10:0" + std::to_string(i) + ":00", .gps_lat = 38.72,
                        .gps_lon = -9.14}));
      u.push_back(photo("u" + std::to_string(i) + ".jpg", "2019-06-01 10:0" + std::to_string(i) + ":00"));
    }
    photo("party/1.jpg", "2019-05-01 20:00:00", "Party");
    lisbon = "c:" + std::to_string(l[0]);
    cluster = "c:" + std::to_string(u[0]);
    auto plan = build();
    // The tests below rely on this order, with the folder event first although its photo is the
    // latest of that day. It throws because gtest's ASSERT macros cannot be used in a constructor.
    if (plan.events.size() != 3 || plan.events[1].key != lisbon || plan.events[2].key != cluster)
      throw std::runtime_error("unexpected plan");
  }
  // Stores `what` for the event as the plan now holds it. A key that is not in the plan stores
  // nothing and raises no failure. The hash is made from `what`, so a test can tell which call
  // wrote the row.
  void suggest(const std::string& key, const std::string& what) {
    auto events = load_events(conn, job);
    ASSERT_TRUE(events);
    for (const PlanEvent& e : *events) {
      if (e.key == key) {
        ASSERT_TRUE(store_suggestion(conn, job, e, what, "hash-" + what));
      }
    }
  }
  // Packs the status, the final name ("null" when undecided or rejected) and the suggested name
  // into one string. It goes through list_suggestions, so it sees what a caller of the list would
  // see.
  std::string status(const std::string& key) {
    auto list = list_suggestions(conn, job);
    for (const auto& s : *list) {
      if (s.event_key == key) return s.status + "|" + s.final_name.value_or("null") + "|" + s.name;
    }
    return "(none)";
  }
  std::string rename_of(const std::string& key) {
    auto st = conn.prepare("SELECT name FROM organize_renames WHERE job_id=?1 AND key=?2");
    auto v = st->bind_all(job, key).query_text();
    return *v ? **v : "(none)";
  }
  // The stored plan as organize_events and organize_runs hold it.
  std::string stored_folder(const std::string& key) {
    // Tells two cases apart: "(none)" is an event whose folder is NULL, "(no event)" means there
    // is no such row.
    auto st = conn.prepare("SELECT coalesce(folder,'(none)') FROM organize_events WHERE job_id=?1 AND key=?2");
    auto v = st->bind_all(job, key).query_text();
    return *v ? **v : "(no event)";
  }
  std::string stored_stamp() {
    auto st = conn.prepare("SELECT stamp FROM organize_runs WHERE job_id=?1");
    return st->bind_all(job).query_text().value().value();
  }
};

TEST(AiNamesSuggest, PendingRowsAreRefreshedDecidedOnesNever) {
  DecideJob job;
  job.suggest(job.lisbon, "Beach day");
  job.suggest(job.lisbon, "Picnic");
  EXPECT_EQ(job.status(job.lisbon), "pending|null|Picnic Lisbon");
  ASSERT_TRUE(decide(job.conn, job.job, job.lisbon, Action::accept, std::nullopt));
  // Storing over a decided row reports success, as suggest() asserts, yet writes nothing. The zero
  // count for hash-Zoo shows that not even the hash was replaced.
  job.suggest(job.lisbon, "Zoo");
  EXPECT_EQ(job.status(job.lisbon), "accepted|Picnic Lisbon|Picnic Lisbon");
  EXPECT_EQ(job.scalar("SELECT count(*) FROM ai_name_suggestions WHERE sheet_hash='hash-Zoo'"), 0);
}

TEST(AiNamesSuggest, DecisionsRenameThroughTheOrganizePlansRename) {
  DecideJob job;
  job.suggest(job.lisbon, "Beach day");
  job.suggest(job.cluster, "Birthday");
  const std::string stamp_before = job.stored_stamp();
  EXPECT_EQ(job.stored_folder(job.lisbon), "2019/2019-05-01 Lisbon");
  EXPECT_EQ(job.stored_folder(job.cluster), "(none)");  // an unnamed cluster files by month

  // accept: the suggested name becomes the event's, and the stored plan follows at once:
  // its folder, its files' destinations and its stamp.
  auto accepted = decide(job.conn, job.job, job.lisbon, Action::accept, std::nullopt);
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_EQ(job.rename_of(job.lisbon), "Beach day Lisbon");
  EXPECT_EQ(job.status(job.lisbon), "accepted|Beach day Lisbon|Beach day Lisbon");
  EXPECT_EQ(job.stored_folder(job.lisbon), "2019/2019-05-01 Beach day Lisbon");
  // Cutting "c:" off the key leaves the id of l0.jpg, whose destination must have moved into the
  // renamed folder.
  EXPECT_EQ(job.dest(std::stoll(job.lisbon.substr(2))), "2019/2019-05-01 Beach day Lisbon/l0.jpg");
  EXPECT_NE(job.stored_stamp(), stamp_before);
  EXPECT_EQ(job.stored_stamp(), job.stamp());  // current: the next load serves it as stored
  // A decision returns the whole list of suggestions, not just the decided one, so the untouched
  // cluster is in it too.
  ASSERT_EQ(accepted->size(), 2u);
  EXPECT_EQ((*accepted)[0].event_key, job.lisbon);  // plan order
  EXPECT_EQ((*accepted)[0].start, "2019-05-01 10:00:00");
  EXPECT_EQ((*accepted)[0].place, "Lisbon, PT");
  EXPECT_EQ((*accepted)[1].place, std::nullopt);

  // edit: trimmed, made safe as the rename stores it; the unnamed cluster gets a folder.
  ASSERT_TRUE(decide(job.conn, job.job, job.cluster, Action::edit, std::string("  Granny: 80!  ")));
  EXPECT_EQ(job.rename_of(job.cluster), "Granny 80!");
  // final_name holds the cleaned text that was stored as the rename, with the colon gone, while
  // the suggested name "Birthday" is kept beside it.
  EXPECT_EQ(job.status(job.cluster), "edited|Granny 80!|Birthday");
  EXPECT_EQ(job.stored_folder(job.cluster), "2019/2019-06-01 Granny 80!");

  // reject after accept: the event keeps its name.
  ASSERT_TRUE(decide(job.conn, job.job, job.lisbon, Action::reject, std::nullopt));
  // Rejecting clears final_name but does not undo the rename, so the row says rejected while the
  // event goes on as "Beach day Lisbon".
  EXPECT_EQ(job.status(job.lisbon), "rejected|null|Beach day Lisbon");
  EXPECT_EQ(job.rename_of(job.lisbon), "Beach day Lisbon");
  EXPECT_EQ(job.stored_folder(job.lisbon), "2019/2019-05-01 Beach day Lisbon");

  struct Refusal {
    std::string key;
    Action action;
    std::optional<std::string> name;
    std::string text;
  };
  // The folder event "Party" of the same day holds its folder, compared as a
  // case-insensitive disk would.
  const Refusal refusals[] = {
      {"c:9999", Action::accept, std::nullopt, "no suggestion for event c:9999"},
      {job.cluster, Action::edit, std::nullopt, "edit needs a name"},
      {job.cluster, Action::edit, std::string("   "), "edit needs a name"},
      {job.lisbon, Action::edit, std::string("party"), "name_taken: another event already uses 2019/2019-05-01 party"},
  };
  // The last refusal differs from the existing "2019/2019-05-01 Party" by case alone. Each refusal
  // must be invalid_input with its exact text, since the caller is shown that text.
  for (const Refusal& r : refusals) {
    auto got = decide(job.conn, job.job, r.key, r.action, r.name);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().text, r.text);
    EXPECT_EQ(got.error().kind, ErrorKind::invalid_input);
  }
  // A refused decision changes neither the suggestion nor the rename.
  EXPECT_EQ(job.status(job.lisbon), "rejected|null|Beach day Lisbon");
  EXPECT_EQ(job.rename_of(job.lisbon), "Beach day Lisbon");

  // Once a build began, names stay as they are.
  job.build_started();
  auto late = decide(job.conn, job.job, job.lisbon, Action::accept, std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "apply_started: events can only be renamed before the copy starts");
  // The late accept fails as a whole: the status stays rejected, not accepted with a rename
  // missing.
  EXPECT_EQ(job.status(job.lisbon), "rejected|null|Beach day Lisbon");
}

TEST(AiNamesSuggest, SuggestionsWhoseEventLeftThePlanComeLastAndCannotBeAccepted) {
  DecideJob job;
  job.suggest(job.cluster, "Birthday");
  job.suggest(job.lisbon, "Beach day");
  // Written directly, because store_suggestion needs an event of the plan and c:0 has none.
  job.run("INSERT INTO ai_name_suggestions(job_id, key, what, name, folder, sheet_hash, status, created_at)"
          " VALUES (?1,'c:0','Zoo','Zoo','/ Zoo','h','pending',1)",
          job.job);
  auto list = list_suggestions(job.conn, job.job);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // The list follows the plan and not the order of storing: the cluster was suggested first but
  // comes second.
  EXPECT_EQ((*list)[0].event_key, job.lisbon);
  EXPECT_EQ((*list)[1].event_key, job.cluster);
  EXPECT_EQ((*list)[2].event_key, "c:0");
  // With no event to look up, the start is empty and the place null; the rest comes from the
  // suggestion's own row.
  EXPECT_EQ((*list)[2].start, "");
  EXPECT_EQ(app::page_json((*list)[2]).dump(),
            R"({"event_key":"c:0","what":"Zoo","name":"Zoo","folder":"/ Zoo","status":"pending","final_name":null,"start":"","place":null})");
  // Accepting has to rename an event, so it fails here. Rejecting touches the suggestion alone and
  // still works, which lets a leftover row be cleared away.
  auto gone = decide(job.conn, job.job, "c:0", Action::accept, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "no event c:0");
  EXPECT_EQ(gone.error().kind, ErrorKind::invalid_input);
  ASSERT_TRUE(decide(job.conn, job.job, "c:0", Action::reject, std::nullopt));
}

}  // namespace
}  // namespace lu::ai_names
