// The whole contract between the page and the native side, joined from the tables of
// each area (commands_*.cpp): every command, answer record and word set, found by name.
// The dispatcher serves a declared command once src/command_table.cpp binds a body to
// its name; the page's copy (src/generated/contract.ts) is written from these tables at
// build time by make_contract_ts.
#pragma once

#include <span>
#include <string_view>

#include "src/contract/decl.hpp"
#include "src/contract/events.hpp"

namespace lu::contract {

// Every area's declarations, in the order the generated file lists them.
std::span<const Area> areas();

std::span<const CommandDecl* const> commands();
std::span<const AnswerRecord* const> records();
std::span<const EnumDecl* const> enums();

// The declaration of this name, or null.
const CommandDecl* find_command(std::string_view name);
const AnswerRecord* find_record(std::string_view name);
const EnumDecl* find_enum(std::string_view name);

}  // namespace lu::contract
