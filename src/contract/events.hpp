// The events the native side sends to the page, each with the type of its payload
// (written as in decl.hpp). The native side names an event only by its Event value, so
// it can send no event that is not declared here; the page's listen is typed by the same
// table through the generated file.
#pragma once

#include <span>
#include <string_view>

namespace lu::contract {

// In the order of the table in events.cpp.
enum class Event {
  scan_progress,
  scan_done,
  scan_error,
  analysis_progress,
  analysis_done,
  analysis_cancelled,
  analysis_error,
  thumb_progress,
  thumb_error,
  apply_progress,
  apply_error,
  backup_progress,
  backup_done,
  gate_changed,
  ai_names_progress,
  ai_names_done,
  ai_names_error,
  update_progress,
};

struct EventDecl {
  Event id;
  std::string_view name;     // lower kebab case, as the page listens for it
  std::string_view payload;  // "null" for an event without one
};

std::span<const EventDecl> events();

// The declaration of `event`.
const EventDecl& event(Event event);

// The event of this name, or null.
const EventDecl* find_event(std::string_view name);

}  // namespace lu::contract
