// After the verdicts a file may be set aside in favour of a file that is itself set
// aside (an exact copy of a photo later judged the same as another). These steps point
// every draft at the file that finally stays and move that file's groups with it.
#include <string_view>

#include "core/analysis/analysis_run_state.hpp"

namespace lu::analysis {

namespace {

constexpr std::string_view kSamePhotoSuffix = "; that copy is the same photo as the kept file";
constexpr std::string_view kSamePhotoCopy = "byte-identical to a same-photo copy";

}  // namespace

void resolve_drafts(RunState& run) {
  auto& drafts = run.drafts;
  for (std::size_t f = 0; f < drafts.size(); ++f) {
    if (!drafts[f]) continue;
    LedgerDraft& d = *drafts[f];
    std::size_t root = d.target;
    bool merged = d.outcome == LedgerOutcome::merged_into;
    std::size_t passed = 0;
    // A chain longer than the file list would be a cycle, which the phases never make;
    // such a draft is left as it is rather than followed for ever.
    while (drafts[root] && passed <= drafts.size()) {
      merged = merged || drafts[root]->outcome == LedgerOutcome::merged_into;
      root = drafts[root]->target;
      ++passed;
    }
    if (passed == 0 || passed > drafts.size()) continue;
    d.target = root;
    if (merged && d.outcome == LedgerOutcome::duplicate_of) {
      d.outcome = LedgerOutcome::merged_into;
      d.reason += kSamePhotoSuffix;
    }
  }
}

void rehome_groups(RunState& run) {
  std::vector<GroupKey> moved;
  for (const auto& [key, members] : run.groups) {
    if (run.drafts[key.second]) moved.push_back(key);
  }
  for (const GroupKey& key : moved) {
    auto node = run.groups.extract(key);
    const LedgerDraft& d = *run.drafts[key.second];
    AnalysisClass cls = key.first;
    if (cls == AnalysisClass::duplicate && d.outcome == LedgerOutcome::merged_into) cls = AnalysisClass::same_photo;
    std::vector<MemberDraft>& members = node.mapped();
    if (cls == AnalysisClass::same_photo) {
      for (MemberDraft& m : members) {
        if (m.cls != AnalysisClass::duplicate) continue;
        m.cls = AnalysisClass::same_photo;
        m.detail = std::string(kSamePhotoCopy);
      }
    }
    auto& target = run.groups[{cls, d.target}];
    target.insert(target.end(), std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
  }
}

}  // namespace lu::analysis
