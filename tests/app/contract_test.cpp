// The contract between the page and the native side (src/contract/): the command table
// binds only declared names, every declaration is well formed and every type it names
// resolves, and the page's TypeScript copy written from it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "src/contract/contract.hpp"
#include "src/contract/type_expr.hpp"
#include "src/contract/typescript.hpp"
#include "src/lib.hpp"

namespace lu::contract {
namespace {

// Walks the declared commands, records, word sets and events and checks each one against the
// lookups, the type parser and the TypeScript writer. The order runs from names, through the types
// those names refer to, to the text generated for the page, so a bad declaration tends to fail
// first in the test closest to its cause. The two helpers below define what a well-written name
// is. The loops read the live declaration lists, so a new declaration is covered without touching
// the tests. Only the parser cases and the TypeScript fragments are written out by hand.
bool lower_with(std::string_view name, char separator) {
  // The empty check comes first because front() and back() are undefined on an empty view. A
  // separator is refused at both ends but may repeat inside, and a leading digit passes: "_a" and
  // "a_" fail, "a__b" and "1a" pass.
  if (name.empty() || name.front() == separator || name.back() == separator) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == separator)) return false;
  }
  return true;
}

// Past the first capital, letters of either case and digits are equal, so "Layout" and "ABC" pass
// while "layout" and "Source_Entry" fail.
bool upper_camel(std::string_view name) {
  if (name.empty() || name.front() < 'A' || name.front() > 'Z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Goes from bindings to declarations and not back: a declaration that has no body yet passes here,
// and the dispatcher test covers how such a name is answered.
TEST(Contract, TheTableBindsABodyToDeclaredNamesOnlyAndServesEachBinding) {
  std::set<std::string_view> bound;
  for (const app::CommandBinding& b : app::command_bindings()) {
    // Unqualified find_command is the contract's lookup of declarations, while app::find_command
    // searches the table of bodies. Both are needed, since the test compares the two sides.
    EXPECT_TRUE(find_command(b.name)) << b.name << " has a body but no declaration in src/contract/";
    EXPECT_TRUE(bound.insert(b.name).second) << b.name << " is bound twice";
    const app::CommandEntry* entry = app::find_command(b.name);
    ASSERT_TRUE(entry) << b.name;
    EXPECT_EQ(entry->body, b.body);
    // A table entry joins two sources: its body comes from the binding and its answer type must
    // equal the one in the declaration.
    EXPECT_EQ(entry->answer, find_command(b.name)->answer);
  }
  // Each bound name was found in the table above, so equal sizes mean the table holds no entry
  // without a binding.
  EXPECT_EQ(app::command_table().size(), bound.size());
}

TEST(Contract, NamesAreUniqueAndWrittenAsThePageExpectsThem) {
  std::set<std::string_view> commands_seen, types_seen, events_seen;
  for (const CommandDecl* c : commands()) {
    EXPECT_TRUE(lower_with(c->name, '_')) << c->name;
    // The limits are the app's own constants, the same ones the dispatcher test applies to table
    // names, so both sides move together if a limit changes.
    EXPECT_GE(c->name.size(), app::kMinNameLength) << c->name;
    EXPECT_LE(c->name.size(), app::kMaxNameLength) << c->name;
    EXPECT_TRUE(commands_seen.insert(c->name).second) << c->name << " is declared twice";
    // The set is new for each command: two commands may share an argument key, but one command may
    // not use it twice.
    std::set<std::string_view> keys;
    for (const ArgDecl& a : c->args) EXPECT_TRUE(keys.insert(a.key).second) << c->name << "." << a.key;
  }
  // Records and word sets share one name space: both are types of the page.
  for (const AnswerRecord* r : records()) {
    EXPECT_TRUE(upper_camel(r->name)) << r->name;
    EXPECT_TRUE(types_seen.insert(r->name).second) << r->name << " is declared twice";
    std::set<std::string_view> fields;
    for (const AnswerField& f : r->fields) {
      EXPECT_TRUE(lower_with(f.name, '_')) << r->name << "." << f.name;
      EXPECT_TRUE(fields.insert(f.name).second) << r->name << "." << f.name << " twice";
    }
  }
  for (const EnumDecl* e : enums()) {
    EXPECT_TRUE(upper_camel(e->name)) << e->name;
    EXPECT_TRUE(types_seen.insert(e->name).second) << e->name << " is declared twice";
    // The page's copy writes a word set as a union of its words, and a union needs at least one
    // member.
    EXPECT_FALSE(e->words.empty()) << e->name;
    std::set<std::string_view> words(e->words.begin(), e->words.end());
    // The set drops repeats, so the words a, b, a give 2 against 3 and fail.
    EXPECT_EQ(words.size(), e->words.size()) << e->name << " has a word twice";
  }
  for (const EventDecl& e : events()) {
    // Events are written with hyphens, as in "thumb-error", where commands and fields use
    // underscores.
    EXPECT_TRUE(lower_with(e.name, '-')) << e.name;
    EXPECT_TRUE(events_seen.insert(e.name).second) << e.name << " is declared twice";
  }
}

TEST(Contract, EveryTypeParsesAndNamesOnlyDeclaredRecordsAndWordSets) {
  // ASSERT_TRUE returns from the lambda, not from the test, so a malformed type ends only its own
  // check and the loops go on to the next declaration.
  auto check = [](std::string_view where, std::string_view type) {
    auto parsed = parse_type(type);
    ASSERT_TRUE(parsed) << where << ": malformed type " << type;
    // Built-in words such as number and null are not among the named types, so they need no
    // declaration. Names nested in arrays and maps are included.
    for (std::string_view name : named_types(*parsed)) {
      EXPECT_TRUE(find_record(name) || find_enum(name)) << where << ": " << name << " is not declared";
    }
  };
  for (const CommandDecl* c : commands()) check(c->name, c->answer);
  for (const AnswerRecord* r : records()) {
    // The joined string is a temporary, but it lives until the call has returned, so the view
    // taken of it stays valid inside check.
    for (const AnswerField& f : r->fields) check(std::string(r->name) + "." + std::string(f.name), f.type);
  }
  for (const EventDecl& e : events()) check(e.name, e.payload);
  for (const CommandDecl* c : commands()) {
    for (const ArgDecl& a : c->args) {
      // Comparing the two conditions tests both directions: a record argument must point to its
      // record, and an argument of another type must not.
      EXPECT_EQ(a.type == ArgType::record, a.record != nullptr) << c->name << "." << a.key;
      // A word argument is a text of a declared word set: the page spells it by that name.
      if (a.words) {
        EXPECT_EQ(a.type, ArgType::text) << c->name << "." << a.key;
        // Compares addresses: the argument must point to the registered word set itself, not to a
        // copy that has the same name.
        EXPECT_EQ(find_enum(a.words->name), a.words) << c->name << "." << a.key;
      }
    }
  }
}

// Compares addresses, so both lookups must lead to the element inside the list that events()
// gives, not to an equal copy.
TEST(Contract, EachEventIsFoundByItsValueAndItsName) {
  for (const EventDecl& e : events()) {
    EXPECT_EQ(&event(e.id), &e) << e.name;
    EXPECT_EQ(find_event(e.name), &e) << e.name;
  }
  EXPECT_EQ(event(Event::thumb_error).name, "thumb-error");
  // One letter too many must find nothing, which rules out matching by prefix.
  EXPECT_EQ(find_event("thumb-errors"), nullptr);
}

TEST(TypeExpr, ParsesTheLanguageAndSpellsItInTypeScript) {
  struct Case {
    std::string_view text;
    std::string_view typescript;  // empty: malformed
    std::vector<std::string_view> names;
  };
  // The malformed rows each break a different rule: no text, a bar with nothing after it, an
  // unclosed map, a surplus bracket, parentheses, a hyphen in a name and a leading digit. An array
  // of a union therefore has no direct spelling, though a union may stand inside map<>.
  const Case cases[] = {
      {"null", "null", {}},
      {"json", "unknown", {}},
      {" number | null ", "number | null", {}},
      {"MergeChoice[]", "MergeChoice[]", {"MergeChoice"}},
      {"string[][]", "string[][]", {}},
      {"map<number>", "Record<string, number>", {}},
      {"map<ClassCount[] | null>[]", "Record<string, ClassCount[] | null>[]", {"ClassCount"}},
      {"SourceKind | DatedPhoto | null", "SourceKind | DatedPhoto | null", {"SourceKind", "DatedPhoto"}},
      {"", "", {}},
      {"number |", "", {}},
      {"map<number", "", {}},
      {"map<number>>", "", {}},
      {"(number | null)[]", "", {}},
      {"Source-Kind", "", {}},
      {"1Kind", "", {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_type(c.text);
    // Leaves before the parsed value is read, because a malformed text has none.
    if (c.typescript.empty()) {
      EXPECT_FALSE(parsed) << "'" << c.text << "'";
      continue;
    }
    ASSERT_TRUE(parsed) << "'" << c.text << "'";
    EXPECT_EQ(typescript_type(*parsed), c.typescript);
    // The vectors are compared in order, so names must come out as they stand in the text:
    // SourceKind before DatedPhoto.
    EXPECT_EQ(named_types(*parsed), c.names) << c.text;
  }
}

TEST(ContractTs, WritesEveryDeclarationOnce) {
  const std::string ts = typescript();
  // The needles below include the text around a name, so a name that is the start of a longer one
  // does not raise its count.
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = ts.find(needle); at != std::string::npos; at = ts.find(needle, at + 1)) ++n;
    return n;
  };
  for (const AnswerRecord* r : records()) EXPECT_EQ(count("export interface " + std::string(r->name) + " {"), 1u);
  for (const EnumDecl* e : enums()) EXPECT_EQ(count("export type " + std::string(e->name) + " = "), 1u);
  // Once in the map and once in the array of names.
  for (const CommandDecl* c : commands()) EXPECT_EQ(count("  " + std::string(c->name) + ": { args: "), 1u);
  for (const CommandDecl* c : commands()) EXPECT_EQ(count("  '" + std::string(c->name) + "',\n"), 1u);
  // The quotes are part of the map key here, since a name with a hyphen is not a valid bare key in
  // TypeScript.
  for (const EventDecl& e : events()) EXPECT_EQ(count("  '" + std::string(e.name) + "': "), 1u);
  for (const EventDecl& e : events()) EXPECT_EQ(count("  '" + std::string(e.name) + "',\n"), 1u);
}

TEST(ContractTs, SpellsArgumentsAnswersAndPayloadsAsThePageUsesThem) {
  const std::string ts = typescript();
  // Each fragment must occur character for character, line breaks included, so a change of layout
  // in the writer fails here too. The SourceEntry fragment stops after kind, which leaves room for
  // further fields. A command without arguments takes Record<string, never>, an object with no
  // keys.
  const std::string_view fragments[] = {
      "export type SourceKind = 'folder' | 'disk' | 'takeout_zip' | 'takeout_folder' | 'amazon' | 'icloud';\n",
      "export interface SourceEntry {\n  id: number;\n  path: string;\n  kind: SourceKind;\n",
      "  by_kind: Record<string, number>;\n",
      "  value: unknown;\n",
      "  date: MergeChoice | null;\n",
      // An optional argument may be left out or null; a record argument is spelled inline.
      "  add_source: { args: { path: string; kind?: string | null; }; answer: SourceEntry[] };\n",
      "  list_sources: { args: Record<string, never>; answer: SourceEntry[] };\n",
      "  save_decision: { args: { decision: { group_id: number; keeper_file_id?: number | null; "
      "saved_file_ids?: number[] | null; }; }; answer: null };\n",
      "  'scan-done': ScanSummary;\n",
      "  'gate-changed': null;\n",
      // A word argument is spelled as its word set.
      "  organize_set_layout: { args: { layout: Layout; }; answer: null };\n",
      "export type CommandName = keyof Commands;\n",
      "] as const satisfies readonly EventName[];\n",
  };
  for (std::string_view f : fragments) EXPECT_NE(ts.find(f), std::string::npos) << f;
}

}  // namespace
}  // namespace lu::contract
