// How the application sends an event to the page: by its declaration (src/contract/
// events.hpp), never by a name of its own, so every event sent is one the page's
// generated copy of the contract knows, with its payload type.
#pragma once

#include "shell/host.hpp"
#include "src/contract/events.hpp"

namespace lu::app {

using contract::Event;

// Broadcasts `event` with its payload to every connected page.
inline void emit(shell::Host& host, Event event, const shell::Json& payload) {
  host.emit(contract::event(event).name, payload);
}

}  // namespace lu::app
