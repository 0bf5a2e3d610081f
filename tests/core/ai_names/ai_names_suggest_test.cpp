#include <gtest/gtest.h>

#include "core/ai_names/ai_names_suggest.hpp"
#include "support/naming_job.hpp"

namespace lu::ai_names {
namespace {

using test::NamingJob;

TEST(AiNamesSuggest, NameAndFolderFromTheAnswerAndThePlace) {
  struct Case {
    std::string what;
    std::optional<std::string> place;
    std::string start;
    std::string name;
    std::string folder;
  };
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

struct DecideJob : NamingJob {
  DecideJob() {
    add_event("c:1", "2019-07-14 10:30:00", "cluster", "Nice, France");
    add_event("c:2", "2019-08-01 09:00:00", "cluster");
  }
  void suggest(const std::string& key, const std::string& what) {
    auto events = load_events(db.conn, db.job);
    ASSERT_TRUE(events);
    for (const PlanEvent& e : *events) {
      if (e.key == key) {
        ASSERT_TRUE(store_suggestion(db.conn, db.job, e, what, "hash-" + what));
      }
    }
  }
  std::string status(const std::string& key) {
    auto list = list_suggestions(db.conn, db.job);
    for (const auto& s : *list) {
      if (s.event_key == key) return s.status + "|" + s.final_name.value_or("null") + "|" + s.name;
    }
    return "(none)";
  }
  std::string rename_of(const std::string& key) {
    auto st = db.conn.prepare("SELECT name FROM organize_renames WHERE job_id=?1 AND key=?2");
    auto v = st->bind_all(db.job, key).query_text();
    return *v ? **v : "(none)";
  }
};

TEST(AiNamesSuggest, PendingRowsAreRefreshedDecidedOnesNever) {
  DecideJob job;
  job.suggest("c:1", "Beach day");
  job.suggest("c:1", "Picnic");
  EXPECT_EQ(job.status("c:1"), "pending|null|Picnic Nice");
  ASSERT_TRUE(decide(job.db.conn, job.db.job, "c:1", Action::accept, std::nullopt));
  job.suggest("c:1", "Zoo");
  EXPECT_EQ(job.status("c:1"), "accepted|Picnic Nice|Picnic Nice");
  EXPECT_EQ(job.db.scalar("SELECT count(*) FROM ai_name_suggestions WHERE sheet_hash='hash-Zoo'"), 0);
}

TEST(AiNamesSuggest, DecisionsRenameThroughTheOrganizePlansRenames) {
  DecideJob job;
  job.suggest("c:1", "Beach day");
  job.suggest("c:2", "Birthday");

  // accept: the suggested name becomes the event's.
  auto accepted = decide(job.db.conn, job.db.job, "c:1", Action::accept, std::nullopt);
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_EQ(job.rename_of("c:1"), "Beach day Nice");
  EXPECT_EQ(job.status("c:1"), "accepted|Beach day Nice|Beach day Nice");
  ASSERT_EQ(accepted->size(), 2u);
  EXPECT_EQ((*accepted)[0].event_key, "c:1");  // plan order
  EXPECT_EQ((*accepted)[0].start, "2019-07-14 10:30:00");
  EXPECT_EQ((*accepted)[0].place, "Nice, France");
  EXPECT_EQ((*accepted)[1].place, std::nullopt);

  // edit: trimmed, made safe as the rename stores it.
  ASSERT_TRUE(decide(job.db.conn, job.db.job, "c:2", Action::edit, std::string("  Granny: 80!  ")));
  EXPECT_EQ(job.rename_of("c:2"), "Granny 80!");
  EXPECT_EQ(job.status("c:2"), "edited|Granny 80!|Birthday");

  // reject after accept: the event keeps its name.
  ASSERT_TRUE(decide(job.db.conn, job.db.job, "c:1", Action::reject, std::nullopt));
  EXPECT_EQ(job.status("c:1"), "rejected|null|Beach day Nice");
  EXPECT_EQ(job.rename_of("c:1"), "Beach day Nice");

  struct Refusal {
    std::string key;
    Action action;
    std::optional<std::string> name;
    std::string text;
  };
  // Another event's folder is taken, compared as a case-insensitive disk would.
  job.run_sql("UPDATE organize_events SET folder='2019/2019-08-01 PARTY' WHERE key='c:2'");
  job.run_sql("UPDATE organize_events SET start_date='2019-08-01 11:00:00' WHERE key='c:1'");
  const Refusal refusals[] = {
      {"c:9", Action::accept, std::nullopt, "no suggestion for event c:9"},
      {"c:2", Action::edit, std::nullopt, "edit needs a name"},
      {"c:2", Action::edit, std::string("   "), "edit needs a name"},
      {"c:1", Action::edit, std::string("party"), "name_taken: another event already uses 2019/2019-08-01 party"},
  };
  for (const Refusal& r : refusals) {
    auto got = decide(job.db.conn, job.db.job, r.key, r.action, r.name);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().text, r.text);
    EXPECT_EQ(got.error().kind, ErrorKind::invalid_input);
  }
  EXPECT_EQ(job.status("c:1"), "rejected|null|Beach day Nice");

  // Once a build began, names stay as they are.
  job.run_sql("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (?1,'/l','running','copy',0,0)",
              job.db.job);
  auto late = decide(job.db.conn, job.db.job, "c:1", Action::accept, std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "apply_started: events can only be renamed before the copy starts");
  EXPECT_EQ(job.status("c:1"), "rejected|null|Beach day Nice");
}

TEST(AiNamesSuggest, SuggestionsWhoseEventLeftThePlanComeLastAndCannotBeAccepted) {
  DecideJob job;
  job.suggest("c:2", "Birthday");
  job.suggest("c:1", "Beach day");
  job.run_sql("INSERT INTO ai_name_suggestions(job_id, key, what, name, folder, sheet_hash, status, created_at)"
              " VALUES (?1,'c:0','Zoo','Zoo','/ Zoo','h','pending',1)",
              job.db.job);
  auto list = list_suggestions(job.db.conn, job.db.job);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].event_key, "c:1");
  EXPECT_EQ((*list)[1].event_key, "c:2");
  EXPECT_EQ((*list)[2].event_key, "c:0");
  EXPECT_EQ((*list)[2].start, "");
  EXPECT_EQ(to_json((*list)[2]).dump(),
            R"({"event_key":"c:0","what":"Zoo","name":"Zoo","folder":"/ Zoo","status":"pending","final_name":null,"start":"","place":null})");
  auto gone = decide(job.db.conn, job.db.job, "c:0", Action::accept, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "no event c:0");
  ASSERT_TRUE(decide(job.db.conn, job.db.job, "c:0", Action::reject, std::nullopt));
}

}  // namespace
}  // namespace lu::ai_names
