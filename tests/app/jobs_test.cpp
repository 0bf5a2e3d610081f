// The job tables: which kinds may not run together and what each start answers, read
// through JobStart, the one place that applies them.
#include "src/commands/jobs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/app_fixture.hpp"
#include "src/commands/state.hpp"

namespace lu::app {
namespace {

using test::AppFixture;

std::string name_of(JobKind kind) { return std::string(job_info(kind).name); }

// The fixture waits at its end for a filled thumbnail slot, as for a real pre-render.
void empty_all(AppState& state) {
  for (JobSlot& slot : state.slots) empty_slot(slot);
}

// The conflict row of {a, b} in either orientation: what a's start answers while b runs.
std::optional<std::string_view> declared_refusal(JobKind a, JobKind b) {
  for (const JobConflict& c : kJobConflicts) {
    if (c.a == a && c.b == b) return c.a_refusal;
    if (c.b == a && c.a == b) return c.b_refusal;
  }
  return std::nullopt;
}

TEST(JobTable, ListsEveryKindInKindOrderWithItsThread) {
  const std::vector<std::pair<JobKind, std::string_view>> threads{
      {JobKind::scan, "scan"},       {JobKind::analysis, "analysis"}, {JobKind::thumbs, "thumb-pregen"},
      {JobKind::apply, "apply"},     {JobKind::ai_names, "ai-names"}, {JobKind::backup, "backup"}};
  ASSERT_EQ(job_table().size(), threads.size());
  for (std::size_t i = 0; i < threads.size(); ++i) {
    EXPECT_EQ(job_table()[i].kind, threads[i].first) << i;
    EXPECT_EQ(job_table()[i].thread, threads[i].second) << i;
    EXPECT_FALSE(job_table()[i].final_events.empty()) << i;
  }
}

// A kind named as another's next must be startable by a job, and its refusal must go
// out as an event.
TEST(JobTable, EveryNextKindHasAChainStartAndARefusalEvent) {
  for (const JobKindInfo& info : job_table()) {
    if (!info.next) continue;
    EXPECT_NE(info.next->kind, info.kind) << info.name;
    EXPECT_NE(job_info(info.next->kind).chain_start, nullptr) << info.name;
    // The refusal's payload is its text.
    EXPECT_EQ(contract::event(info.next->refusal_event).payload, "string") << info.name;
  }
}

TEST(JobConflicts, EveryPairIsListedOnceWithBothTextsAndTheRuleIsSymmetric) {
  std::set<std::pair<JobKind, JobKind>> seen;
  for (const JobConflict& c : kJobConflicts) {
    EXPECT_NE(c.a, c.b);
    EXPECT_FALSE(c.a_refusal.empty()) << name_of(c.a) << " / " << name_of(c.b);
    EXPECT_FALSE(c.b_refusal.empty()) << name_of(c.a) << " / " << name_of(c.b);
    EXPECT_TRUE(seen.insert(std::minmax(c.a, c.b)).second) << name_of(c.a) << " / " << name_of(c.b) << " twice";
  }
  for (const JobKindInfo& a : job_table()) {
    for (const JobKindInfo& b : job_table()) {
      auto a_tests_b = std::ranges::count_if(conflicts_of(a.kind), [&](auto& c) { return c.other == b.kind; });
      auto b_tests_a = std::ranges::count_if(conflicts_of(b.kind), [&](auto& c) { return c.other == a.kind; });
      EXPECT_EQ(a_tests_b, b_tests_a) << a.name << " / " << b.name;
      EXPECT_LE(a_tests_b, 1) << a.name << " / " << b.name;
    }
  }
}

// Every ordered pair: b's slot filled, a's start refused with the declared text when
// {a, b} conflict, else not refused by b; a's own slot filled answers a's busy answer.
TEST(JobConflicts, AStartMeetsEveryOtherKindsFilledSlotAsTheTableSays) {
  for (const JobKindInfo& a : job_table()) {
    for (const JobKindInfo& b : job_table()) {
      AppFixture f;
      *f.state->slot(b.kind).lock() = std::make_shared<JobRun>();
      auto start = JobStart::begin(*f.state, a.kind);
      std::string pair = std::string(a.name) + " while " + std::string(b.name) + " runs";
      if (a.kind == b.kind) {
        ASSERT_FALSE(start.has_value()) << pair;
        EXPECT_EQ(start.error().quiet, !a.busy) << pair;
        EXPECT_EQ(start.error().text, a.busy.value_or("")) << pair;
      } else if (auto refusal = declared_refusal(a.kind, b.kind)) {
        ASSERT_FALSE(start.has_value()) << pair;
        EXPECT_EQ(start.error().text, *refusal) << pair;
        EXPECT_FALSE(start.error().quiet) << pair;
      } else {
        EXPECT_TRUE(start.has_value()) << pair << ": " << start.error().text;
      }
      start = std::unexpected(StartRefusal{});  // releases the locks a start holds
      empty_all(*f.state);
    }
  }
}

// What each start answers while its own job runs, and the order in which it tests the
// others: the slots are filled from the last tested to the first, and each one filled
// takes over the answer. These texts reach the page; the order decides which one it reads.
TEST(JobConflicts, EachStartAnswersInItsOrder) {
  struct Case {
    JobKind kind;
    std::optional<std::string> busy;  // none: the start does nothing and succeeds
    std::vector<std::pair<JobKind, std::string>> tested;
  };
  const std::string being_built = "The library is being built. Pause it first.";
  const std::string backup_running = "The backup is still running. Wait for it or cancel it.";
  const std::string wait_both = "Wait for the scan and the comparison to finish.";
  const Case cases[] = {
      {JobKind::scan,
       "A scan is already running.",
       {{JobKind::analysis, "The photos are still being compared. Wait for it to finish or cancel it."},
        {JobKind::apply, being_built},
        {JobKind::backup, backup_running}}},
      {JobKind::analysis,
       "The photos are already being compared.",
       {{JobKind::scan, "Wait for the scan to finish."}, {JobKind::apply, being_built}, {JobKind::backup, backup_running}}},
      {JobKind::thumbs, std::nullopt, {}},
      {JobKind::apply,
       std::nullopt,
       {{JobKind::scan, wait_both}, {JobKind::analysis, wait_both}, {JobKind::backup, "backup_running"}}},
      {JobKind::ai_names, "ai_running: AI folder names are already running", {}},
      {JobKind::backup, "backup_running", {{JobKind::apply, "busy"}, {JobKind::scan, "busy"}, {JobKind::analysis, "busy"}}},
  };
  for (const auto& c : cases) {
    AppFixture f;
    std::vector<std::pair<JobKind, std::string>> tested;
    for (const auto& t : conflicts_of(c.kind)) tested.emplace_back(t.other, std::string(t.refusal));
    EXPECT_EQ(tested, c.tested) << name_of(c.kind);
    for (auto it = c.tested.rbegin(); it != c.tested.rend(); ++it) {
      *f.state->slot(it->first).lock() = std::make_shared<JobRun>();
      EXPECT_EQ(JobStart::begin(*f.state, c.kind).error().text, it->second) << name_of(c.kind);
    }
    *f.state->slot(c.kind).lock() = std::make_shared<JobRun>();
    auto own = JobStart::begin(*f.state, c.kind);
    ASSERT_FALSE(own.has_value());
    EXPECT_EQ(own.error().quiet, !c.busy) << name_of(c.kind);
    EXPECT_EQ(own.error().text, c.busy.value_or("")) << name_of(c.kind);
    empty_all(*f.state);
  }
}

}  // namespace
}  // namespace lu::app
