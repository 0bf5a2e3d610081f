// run_verify: the whole library read back from the disk against its manifests, at any
// time after a build. The read runs without the database; its result then becomes the
// receipt's last check (and its verified flag), a row of the gate's verify history, and
// the "gate-changed" event.
#pragma once

#include "src/lib.hpp"

namespace lu::app::commands {

// {files, ok, problems}; errors: "no_library", the connection's refusal, the read's or
// the database's text.
CommandResult run_verify(Call& call);

}  // namespace lu::app::commands
