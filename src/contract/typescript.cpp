#include "src/contract/typescript.hpp"

#include "src/contract/contract.hpp"
#include "src/contract/type_expr.hpp"

namespace lu::contract {

namespace {

std::string ts_type(std::string_view declared) {
  auto parsed = parse_type(declared);
  return parsed ? typescript_type(*parsed) : std::string(declared);
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string arg_type(const ArgDecl& a);

// `{ key: T; other?: U | null }`; an empty object type for no arguments.
std::string args_object(std::span<const ArgDecl> args) {
  if (args.empty()) return "Record<string, never>";
  std::string out = "{ ";
  for (const ArgDecl& a : args) {
    out += std::string(a.key) + (a.optional ? "?: " : ": ") + arg_type(a) + (a.optional ? " | null" : "") + "; ";
  }
  return out + "}";
}

std::string arg_type(const ArgDecl& a) {
  switch (a.type) {
    case ArgType::text: return a.words ? std::string(a.words->name) : "string";
    case ArgType::boolean: return "boolean";
    case ArgType::i64:
    case ArgType::u64:
    case ArgType::i32:
    case ArgType::u32: return "number";
    case ArgType::i64_list: return "number[]";
    case ArgType::text_list: return "string[]";
    case ArgType::record: return args_object(a.record->fields);
  }
  return "unknown";
}

void write_enums(std::string& out) {
  out += "// Closed word sets.\n\n";
  for (const EnumDecl* e : enums()) {
    std::string words;
    for (std::string_view w : e->words) words += (words.empty() ? "" : " | ") + quoted(w);
    out += "export type " + std::string(e->name) + " = " + words + ";\n";
  }
}

void write_records(std::string& out) {
  out += "\n// The records of answers and event payloads, fields in answer order.\n";
  for (const AnswerRecord* r : records()) {
    out += "\nexport interface " + std::string(r->name) + " {\n";
    for (const AnswerField& f : r->fields) out += "  " + std::string(f.name) + ": " + ts_type(f.type) + ";\n";
    out += "}\n";
  }
}

void write_commands(std::string& out) {
  out += "\n// Every command: its argument object (camelCase keys) and its answer.\n\nexport interface Commands {\n";
  for (const CommandDecl* c : commands()) {
    out += "  " + std::string(c->name) + ": { args: " + args_object(c->args) + "; answer: " + ts_type(c->answer) +
           " };\n";
  }
  out += "}\n\nexport type CommandName = keyof Commands;\n\nexport const COMMAND_NAMES = [\n";
  for (const CommandDecl* c : commands()) out += "  " + quoted(c->name) + ",\n";
  out += "] as const satisfies readonly CommandName[];\n";
}

void write_events(std::string& out) {
  out += "\n// Every event the native side sends, with its payload.\n\nexport interface Events {\n";
  for (const EventDecl& e : events()) out += "  " + quoted(e.name) + ": " + ts_type(e.payload) + ";\n";
  out += "}\n\nexport type EventName = keyof Events;\n\nexport const EVENT_NAMES = [\n";
  for (const EventDecl& e : events()) out += "  " + quoted(e.name) + ",\n";
  out += "] as const satisfies readonly EventName[];\n";
}

}  // namespace

std::string typescript() {
  std::string out =
      "// The contract between the page and the native side, written at build time by\n"
      "// lu_make_contract from the native declarations (src/contract/ of the native\n"
      "// sources). Do not edit: change the declarations.\n\n";
  write_enums(out);
  write_records(out);
  write_commands(out);
  write_events(out);
  return out;
}

}  // namespace lu::contract
