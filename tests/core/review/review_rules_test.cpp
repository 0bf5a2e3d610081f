// The review's rules and its checked writes: the class a person names, the checks of a
// decision in their order, the stored form of saved ids, and the refusal of every write
// once the library build has started.
#include "core/review/review_rules.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/review_job.hpp"

namespace lu::review {
namespace {

using test::ReviewJob;

// The refusal of a class-wide write; empty when it stored.
std::string refusal_of(const Applied& applied) { return applied ? std::string() : applied.error(); }

// The groups every check-order case starts from.
struct Groups : ReviewJob {
  // One group for each way a decision can be judged: an ordinary one, proven copies, a class that
  // needs no keeper, an unknown class word, and one whose class is not valid UTF-8.
  Groups() {
    group(10, "burst", 1, {1, 2});
    group(11, "duplicate", 3, {3, 4}, true);
    group(12, "screenshot", std::nullopt, {5, 6});
    group(13, "mystery", 7, {7});
    group(14, "\xff", 8, {8});
  }
};

// Surrounding blanks are ignored when matching, but letter case is not. The refusal quotes the
// text as it was given, blanks included, which is why " nope " keeps them in the message.
TEST(ReviewRules, ClassNamesAreTrimmedButOtherwiseExact) {
  struct Case {
    const char* text;
    std::optional<analysis::AnalysisClass> cls;
    std::string refusal;
  };
  for (const auto& c : std::vector<Case>{{" burst\t", analysis::AnalysisClass::burst, ""},
                                         {"screenshot", analysis::AnalysisClass::screenshot, ""},
                                         {"Burst", std::nullopt, "Unknown class: Burst"},
                                         {" nope ", std::nullopt, "Unknown class:  nope "},
                                         {"", std::nullopt, "Unknown class: "},
                                         {"duplicate", std::nullopt, "Proven copies are not reviewed."},
                                         {" same_photo", std::nullopt, "Proven copies are not reviewed."}}) {
    auto cls = parse_review_class(c.text);
    EXPECT_EQ(cls ? std::optional(*cls) : std::nullopt, c.cls) << c.text;
    EXPECT_EQ(cls ? "" : cls.error(), c.refusal) << c.text;
  }
}

// Each row breaks more than one rule where it can, so the row pins which check comes
// first; none of them writes anything.
TEST(ReviewRules, ChecksComeInTheirOrderAndWriteNothing) {
  const std::string apply_started = kApplyStarted;
  struct Case {
    const char* what;
    bool build_started;
    Decision decision;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"the build's start before any check", true, {99, 1, {8}}, apply_started},
      {"the build's start before a sound decision", true, {10, 1, {2}}, apply_started},
      {"no such group", false, {99, 1, {}}, "no group 99"},
      {"unknown class before membership", false, {13, 1, {8}}, "unknown class mystery"},
      {"an unknown class word shown lossy", false, {14, 8, {}}, "unknown class \xEF\xBF\xBD"},
      {"proven copies before membership", false, {11, 1, {8}}, "proven copies are not reviewed"},
      {"proven copies before a missing keeper", false, {11, std::nullopt, {}}, "proven copies are not reviewed"},
      {"the keeper before the saved ids", false, {10, 3, {8}}, "file 3 is not in group 10"},
      {"a missing keeper before the saved ids", false, {10, std::nullopt, {8}}, "a keeper is required"},
      {"the first stranger as given, before sorting", false, {10, 1, {2, 9, 8}}, "file 9 is not in group 10"},
      {"a screenshot needs no keeper but members", false, {12, std::nullopt, {9}}, "file 9 is not in group 12"},
      {"a screenshot's keeper must be a member", false, {12, 1, {}}, "file 1 is not in group 12"},
  };
  for (const auto& c : cases) {
    // A fresh database for each row, so that neither a started build nor a stray write can reach
    // the next case.
    Groups t;
    if (c.build_started) t.start_build();
    // The build's start is a matter for the write, so those rows go through save_decision alone.
    // The others must get the same refusal from the check and from the save.
    if (!c.build_started) {
      auto checked = check_decision(t.conn, t.job, c.decision);
      ASSERT_TRUE(checked) << c.what << ": " << checked.error().text;
      // The outer result is for database failures. The refusal is an optional text inside it, and
      // the empty string stands for none.
      EXPECT_EQ(checked->value_or(""), c.refusal) << c.what;
    }
    auto saved = save_decision(t.conn, t.job, c.decision);
    ASSERT_TRUE(saved) << c.what << ": " << saved.error().text;
    EXPECT_EQ(saved->value_or(""), c.refusal) << c.what;
    EXPECT_EQ(t.decisions(), 0) << c.what;
    // A refused save must close its transaction, or the next write on this connection would find
    // one still open.
    EXPECT_FALSE(t.conn.in_transaction()) << c.what;
  }
}

TEST(ReviewRules, SavedIdsAreSortedDeduplicatedAndLoseTheKeeper) {
  struct Case {
    Decision decision;
    std::vector<std::int64_t> stored;
  };
  // In the first row 7, 3, 7, 5 with keeper 5 becomes 3, 7: sorted, the repeated 7 dropped and the
  // keeper taken out. Without a keeper nothing is taken out beyond the repeats.
  for (const auto& c : std::vector<Case>{{{10, 5, {7, 3, 7, 5}}, {3, 7}},
                                         {{10, 5, {5, 5}}, {}},
                                         {{10, std::nullopt, {6, 2, 2}}, {2, 6}}}) {
    Decision d = c.decision;
    normalise_saved_ids(d);
    EXPECT_EQ(d.saved_file_ids, c.stored);
    EXPECT_EQ(d.keeper_file_id, c.decision.keeper_file_id);
  }

  // The same clean-up must happen on the way into the database, where the ids are stored as a JSON
  // list.
  ReviewJob t;
  t.group(10, "lookalike", 5, {3, 5, 7});
  t.group(12, "screenshot", std::nullopt, {5, 6});
  ASSERT_EQ(save_decision(t.conn, t.job, {10, 5, {7, 3, 7, 5}}).value(), std::nullopt);
  EXPECT_EQ(t.stored_saved(10), "[3,7]");
  // A second save replaces the first whole.
  ASSERT_EQ(save_decision(t.conn, t.job, {10, 3, {}}).value(), std::nullopt);
  EXPECT_EQ(t.stored_saved(10), "[]");
  ASSERT_EQ(save_decision(t.conn, t.job, {12, std::nullopt, {6}}).value(), std::nullopt);
  EXPECT_EQ(t.stored_saved(12), "[6]");
  // The screenshot decision is stored with a NULL keeper, since that class may be decided without
  // one.
  EXPECT_EQ(t.scalar("SELECT count(*) FROM review_decisions WHERE source='user' AND keeper_file_id IS NULL"), 1);
}

// Both groups are decided first, so a removal that forgot the group id would also empty group 11.
TEST(ReviewRules, ClearingRemovesOnlyThatGroupsDecision) {
  ReviewJob t;
  t.group(10, "burst", 1, {1, 2});
  t.group(11, "burst", 3, {3, 4});
  ASSERT_EQ(save_decision(t.conn, t.job, {10, 1, {}}).value(), std::nullopt);
  ASSERT_EQ(save_decision(t.conn, t.job, {11, 3, {}}).value(), std::nullopt);
  EXPECT_EQ(clear_decision(t.conn, t.job, 10).value(), std::nullopt);
  EXPECT_EQ(clear_decision(t.conn, t.job, 77).value(), std::nullopt) << "nothing to clear is fine";
  EXPECT_EQ(t.stored_saved(10), std::nullopt);
  EXPECT_EQ(t.stored_saved(11), "[]");
}

// A decision made before the start must survive unchanged, and each kind of write has to be
// refused afterwards.
TEST(ReviewRules, NothingChangesOnceTheBuildHasStarted) {
  ReviewJob t;
  t.group(10, "burst", 1, {1, 2});
  t.group(11, "burst", 3, {3, 4});
  ASSERT_EQ(save_decision(t.conn, t.job, {10, 1, {}}).value(), std::nullopt);
  t.start_build();
  EXPECT_EQ(save_decision(t.conn, t.job, {10, 2, {1}}).value(), kApplyStarted);
  EXPECT_EQ(clear_decision(t.conn, t.job, 10).value(), kApplyStarted);
  // Even a clear with nothing to remove is refused, so the build's start is looked at before the
  // decision is.
  EXPECT_EQ(clear_decision(t.conn, t.job, 77).value(), kApplyStarted);
  auto all = apply_class_rule(t.conn, t.job, analysis::AnalysisClass::burst);
  ASSERT_TRUE(all);
  EXPECT_EQ(refusal_of(*all), kApplyStarted);
  // Saving again would have stored [1], so the empty list shows that the first decision is still
  // there.
  EXPECT_EQ(t.stored_saved(10), "[]");
  EXPECT_EQ(t.decisions(), 1);
}

TEST(ReviewRules, ApplyingAClassDecidesOnlyTheUndecidedGroups) {
  ReviewJob t;
  t.group(10, "burst", 1, {1, 2});
  t.group(11, "burst", 3, {3, 4});
  t.group(12, "burst", 5, {5, 6}, true);
  t.group(13, "screenshot", std::nullopt, {7, 8});
  ASSERT_EQ(save_decision(t.conn, t.job, {10, 2, {}}).value(), std::nullopt);
  // Of the three burst groups 10 is already decided and 12 is automatic, so 11 is the one that
  // remains.
  EXPECT_EQ(apply_class_rule(t.conn, t.job, analysis::AnalysisClass::burst).value(), 1);
  // Applying again finds nothing undecided and reports 0, which makes a repeated call harmless.
  EXPECT_EQ(apply_class_rule(t.conn, t.job, analysis::AnalysisClass::burst).value(), 0);
  EXPECT_EQ(apply_class_rule(t.conn, t.job, analysis::AnalysisClass::screenshot).value(), 1);
  EXPECT_EQ(t.stored_saved(13), "[]");
  // A NULL keeper is read as -1, so it can be printed and compared in one text with the others.
  auto st = t.conn.prepare("SELECT group_id, coalesce(keeper_file_id, -1), source FROM review_decisions ORDER BY group_id")
                .value();
  std::vector<std::string> rows;
  while (st.step().value()) rows.push_back(std::to_string(*st.int64(0)) + ":" + std::to_string(*st.int64(1)) + ":" + *st.text(2));
  // The class-wide write takes each group's own keeper, 3 for group 11 and none for the
  // screenshots. The source column tells these rows from a person's.
  EXPECT_EQ(rows, (std::vector<std::string>{"10:2:user", "11:3:apply_all", "13:-1:apply_all"}));
  // A later save replaces what the class-wide write stored, source included.
  ASSERT_EQ(save_decision(t.conn, t.job, {11, 4, {}}).value(), std::nullopt);
  EXPECT_EQ(t.scalar("SELECT count(*) FROM review_decisions WHERE group_id=11 AND source='user' AND keeper_file_id=4"), 1);
}

// The groups a rule undo reopened, or its refusal with a mark.
std::vector<std::int64_t> reopened(ReviewJob& t, analysis::AnalysisClass cls) {
  auto undone = undo_class_rule(t.conn, t.job, cls);
  // EXPECT and not ASSERT, since the function returns a value. A refusal comes back as -1, which
  // is no group id here and cannot be confused with an empty list.
  EXPECT_TRUE(undone) << undone.error().text;
  if (!undone || !*undone) return {-1};
  return **undone;
}

// An undo has to know which groups a rule decided even after a person changed one of them, so the
// source column of the current decision alone would not be enough.
TEST(ReviewRules, UndoingARuleReopensEveryGroupItDecidedAndNothingElse) {
  using analysis::AnalysisClass;
  using Ids = std::vector<std::int64_t>;
  ReviewJob t;
  t.group(10, "burst", 1, {1, 2});
  t.group(11, "burst", 3, {3, 4});
  t.group(12, "burst", 5, {5, 6});
  t.group(13, "lookalike", 7, {7, 8});
  ASSERT_EQ(save_decision(t.conn, t.job, {10, 2, {}}).value(), std::nullopt);  // decided before any rule
  EXPECT_EQ(apply_class_rule(t.conn, t.job, AnalysisClass::burst).value(), 2);
  EXPECT_EQ(apply_class_rule(t.conn, t.job, AnalysisClass::lookalike).value(), 1);
  // A change after the rule belongs to a later step; undoing the rule reopens the group too.
  ASSERT_EQ(save_decision(t.conn, t.job, {12, 6, {5}}).value(), std::nullopt);
  // Group 12 now holds the person's later choice, yet it is reopened with 11. Group 10 was decided
  // before the rule and is left alone.
  EXPECT_EQ(reopened(t, AnalysisClass::burst), (Ids{11, 12}));
  EXPECT_EQ(t.stored_saved(10), "[]") << "the person's own decision stays";
  EXPECT_EQ(t.stored_saved(13), "[]") << "another class's rule stays";
  EXPECT_EQ(reopened(t, AnalysisClass::burst), Ids{}) << "nothing left of a burst rule";
  EXPECT_EQ(t.stored_saved(10), "[]");
  EXPECT_EQ(reopened(t, AnalysisClass::lookalike), Ids{13});
  EXPECT_EQ(t.decisions(), 1);

  // Two applications of one class: each undo takes back the latest one only.
  EXPECT_EQ(apply_class_rule(t.conn, t.job, AnalysisClass::burst).value(), 2);
  ASSERT_EQ(clear_decision(t.conn, t.job, 11).value(), std::nullopt);
  // Clearing 11 left it undecided, so the second application covers that group alone.
  EXPECT_EQ(apply_class_rule(t.conn, t.job, AnalysisClass::burst).value(), 1);
  // Undos run from the latest application backwards: first the one that decided 11, then the one
  // that still holds 12. Group 11 is not named again, as its decision is already gone.
  EXPECT_EQ(reopened(t, AnalysisClass::burst), Ids{11});
  EXPECT_EQ(reopened(t, AnalysisClass::burst), Ids{12});
  EXPECT_EQ(t.decisions(), 1);

  // Once the build has started, a rule stays applied.
  EXPECT_EQ(apply_class_rule(t.conn, t.job, AnalysisClass::burst).value(), 2);
  t.start_build();
  auto refused = undo_class_rule(t.conn, t.job, AnalysisClass::burst);
  ASSERT_TRUE(refused);
  // The refusal arrives as the inner error and not as a database failure, and all three decisions
  // stay in place.
  EXPECT_EQ(refused->error(), kApplyStarted);
  EXPECT_EQ(t.decisions(), 3);
}

// The build's start takes the database's write lock, writes its run row and only then
// reads the decisions. A decision write that began before must land before that row or
// be refused after it: never accepted and then missed.
TEST(ReviewRules, ADecisionRacingTheBuildsStartIsRefusedNotLost) {
  ReviewJob t;
  t.group(10, "burst", 1, {1, 2});
  t.group(11, "burst", 3, {3, 4});
  // A separate connection plays the build, because SQLite's write lock stands between connections
  // and not within one.
  auto build = t.reopen();
  build.exec("BEGIN IMMEDIATE").value();
  // The run row and the job's flag stay invisible to the other connection until the commit, so a
  // check made before taking the lock would still see a build that has not started.
  build.prepare("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) "
                "VALUES (?1, '/lib', 'running', 'copy', 0, 0)")
      ->bind(1, t.job)
      .run()
      .value();
  build.prepare("UPDATE jobs SET build_started=1 WHERE id=?1")->bind(1, t.job).run().value();
  std::thread commit([&] {
    // The pause lets the save begin while the lock is held. It has to wait for the lock and then
    // look at the build's state.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    build.exec("COMMIT").value();
  });
  auto saved = save_decision(t.conn, t.job, {10, 1, {}});
  auto cleared = clear_decision(t.conn, t.job, 10);
  auto all = apply_class_rule(t.conn, t.job, analysis::AnalysisClass::burst);
  // The thread uses the build connection, so it is joined before anything is checked or destroyed.
  commit.join();
  EXPECT_EQ(saved.value(), kApplyStarted);
  EXPECT_EQ(cleared.value(), kApplyStarted);
  EXPECT_EQ(refusal_of(all.value()), kApplyStarted);
  // No row may remain, since the build would already have read the decisions without it.
  EXPECT_EQ(t.decisions(), 0);
}

}  // namespace
}  // namespace lu::review
