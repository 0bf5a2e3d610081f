// Chains of drafts after the verdicts: an exact copy of a file later judged the same
// photo as another ends merged into the file that stays, and its group moves along.
#include <gtest/gtest.h>

#include "core/analysis/analysis_run_state.hpp"

namespace lu::analysis {
namespace {

using enum AnalysisClass;

LedgerDraft draft(std::size_t file, LedgerOutcome o, std::size_t target, std::string reason) {
  return LedgerDraft{file, o, target, std::move(reason)};
}

MemberDraft member(std::size_t file, AnalysisClass cls) {
  return MemberDraft{std::nullopt, std::nullopt, std::nullopt, file, file, cls};
}

// Files 0..4: 1 is an exact copy of 2; 2 was judged the same photo as 0; 3 is an exact
// copy of 0 directly; 4 stays alone.
RunState chain() {
  RunState run;
  run.drafts.resize(5);
  run.drafts[1] = draft(1, LedgerOutcome::duplicate_of, 2, "byte-identical (BLAKE3)");
  run.drafts[2] = draft(2, LedgerOutcome::merged_into, 0, "same photo");
  run.drafts[3] = draft(3, LedgerOutcome::duplicate_of, 0, "byte-identical (BLAKE3)");
  run.groups[{duplicate, 2}] = {member(1, duplicate)};
  run.groups[{duplicate, 0}] = {member(3, duplicate)};
  run.groups[{same_photo, 0}] = {member(2, same_photo)};
  return run;
}

TEST(AnalysisRunDrafts, ACopyOfASetAsideFileEndsMergedIntoTheFileThatStays) {
  RunState run = chain();
  resolve_drafts(run);
  EXPECT_EQ(*run.drafts[1], draft(1, LedgerOutcome::merged_into, 0,
                                  "byte-identical (BLAKE3); that copy is the same photo as the kept file"));
  EXPECT_EQ(*run.drafts[2], draft(2, LedgerOutcome::merged_into, 0, "same photo"));     // its target stays
  EXPECT_EQ(*run.drafts[3], draft(3, LedgerOutcome::duplicate_of, 0, "byte-identical (BLAKE3)"));
  EXPECT_FALSE(run.drafts[4]);

  rehome_groups(run);
  ASSERT_EQ(run.groups.size(), 2u);  // the group kept by file 2 joined file 0's same-photo group
  MemberDraft moved = member(1, same_photo);
  moved.detail = "byte-identical to a same-photo copy";
  EXPECT_EQ(run.groups.at({same_photo, 0}), (std::vector<MemberDraft>{member(2, same_photo), moved}));
  EXPECT_EQ(run.groups.at({duplicate, 0}), (std::vector<MemberDraft>{member(3, duplicate)}));
}

TEST(AnalysisRunDrafts, AChainOfExactCopiesStaysDuplicateAndAReviewGroupKeepsItsClass) {
  RunState run;
  run.drafts.resize(3);
  run.drafts[2] = draft(2, LedgerOutcome::duplicate_of, 1, "r");
  run.drafts[1] = draft(1, LedgerOutcome::duplicate_of, 0, "r");
  run.groups[{burst, 1}] = {member(2, burst)};
  resolve_drafts(run);
  EXPECT_EQ(*run.drafts[2], draft(2, LedgerOutcome::duplicate_of, 0, "r"));  // no suffix without a merge
  rehome_groups(run);
  EXPECT_EQ(run.groups.at({burst, 0}), (std::vector<MemberDraft>{member(2, burst)}));
}

TEST(AnalysisRunDrafts, ACycleIsLeftAsItIs) {
  RunState run;
  run.drafts.resize(2);
  run.drafts[0] = draft(0, LedgerOutcome::duplicate_of, 1, "r");
  run.drafts[1] = draft(1, LedgerOutcome::duplicate_of, 0, "r");
  resolve_drafts(run);  // ends
  EXPECT_EQ(run.drafts[0]->target, 1u);
}

}  // namespace
}  // namespace lu::analysis
