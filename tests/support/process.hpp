// Test helpers around the process: a child that runs as an unprivileged user, and folder
// syncs that fail on demand.
#pragma once

#include <functional>

namespace lu::test {

// Runs `body` in a forked child as the unprivileged user "nobody" (uid and gid 65534)
// when the tests run as root, since root reads every folder and a permission failure
// can only be seen without it; answers the child's exit code (90: could not drop root,
// 99: the child did not exit normally).
int run_unprivileged(const std::function<int()>& body);

// While alive, the next `count` calls of fsync on a folder in this process fail with EIO;
// fsync of anything else is untouched. The test binary defines fsync itself for this.
class FailFolderSyncs {
 public:
  explicit FailFolderSyncs(int count);
  ~FailFolderSyncs();
  FailFolderSyncs(const FailFolderSyncs&) = delete;
  FailFolderSyncs& operator=(const FailFolderSyncs&) = delete;
  // How many folder syncs failed so far.
  int failed() const;
};

}  // namespace lu::test
