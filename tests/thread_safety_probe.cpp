// Built by no target: scripts/check-thread-safety parses this file with the flags of its
// check and must be told of the unguarded read below. Silence here means the check itself
// has stopped working (the annotations compiled to nothing, a flag lost), and every unit
// would pass unchecked.
#include "core/base/thread_safety.hpp"

namespace {

struct Counter {
  lu::Mutex mu;
  int value GUARDED_BY(mu) = 0;
  int read_without_the_lock() { return value; }
};

}  // namespace
