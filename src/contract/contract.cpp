/*
 * Joins the tables of the areas into flat lists of commands, records and word sets, and looks
 * declarations up by name in them. The lists are built on first use and hold pointers into the
 * area tables, so nothing is copied and the results stay valid.
 */
#include "src/contract/contract.hpp"

#include <vector>

#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

// The declarations of every area, flattened once on first use.
struct Flat {
  std::vector<const CommandDecl*> commands;
  std::vector<const AnswerRecord*> records;
  std::vector<const EnumDecl*> enums;
};

const Flat& flat() {
  // A function-local static is initialised once even when several threads make the first call.
  static const Flat joined = [] {
    Flat out;
    for (const Area& area : areas()) {
      for (const CommandDecl& c : area.commands) out.commands.push_back(&c);
      for (const AnswerRecord& r : area.records) out.records.push_back(&r);
      // The enums are already pointers, so they are copied as they are.
      out.enums.insert(out.enums.end(), area.enums.begin(), area.enums.end());
    }
    return out;
  }();
  return joined;
}

template <class T>
const T* find_by_name(std::span<const T* const> all, std::string_view name) {
  // The first match wins, so a name repeated in a later area would never be found.
  for (const T* item : all) {
    if (item->name == name) return item;
  }
  return nullptr;
}

}  // namespace

std::span<const Area> areas() {
  // Static, because callers get a span over it.
  static const Area kAreas[] = {scan_area(),  review_area(), organize_area(), library_area(),
                                cloud_area(), cards_area(),  app_area()};
  return kAreas;
}

std::span<const CommandDecl* const> commands() { return flat().commands; }
std::span<const AnswerRecord* const> records() { return flat().records; }
std::span<const EnumDecl* const> enums() { return flat().enums; }

const CommandDecl* find_command(std::string_view name) { return find_by_name(commands(), name); }
const AnswerRecord* find_record(std::string_view name) { return find_by_name(records(), name); }
const EnumDecl* find_enum(std::string_view name) { return find_by_name(enums(), name); }

}  // namespace lu::contract
