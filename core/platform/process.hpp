// Child processes of helper programs (the file manager, the opener): started by argument
// vector, never through a shell, with standard input, output and error on the null
// device and the default signal mask, so nothing the program prints reaches our output.
// Assumes the program is found on PATH. Never waits on the caller's thread except in
// wait_child, which the caller runs where waiting is harmless.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace lu::platform {

// Starts argv[0] (looked up on PATH) with the arguments argv[1..]. Answers the child's
// id. Errors: the system's refusal, as "Cannot start <program>: <reason> (os error N)".
Result<pid_t> spawn_quiet(const std::vector<std::string>& argv);

// Waits for the child to end, repeating the wait when a signal interrupts it. Answers
// its exit code, or -1 when it ended by a signal or could not be waited for.
int wait_child(pid_t pid);

}  // namespace lu::platform
