// Commands declared as data: the argument checks the dispatcher derives from them, and
// the page's mirror of the answer records (ui/src/types.ts) held to the declarations.
#include <gtest/gtest.h>

#include <set>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "app/app_fixture.hpp"
#include "src/answer_types.hpp"
#include "src/commands/arg_decl.hpp"
#include "src/lib.hpp"

namespace lu::app {
namespace {

using test::AppFixture;

struct TsField {
  std::string name;
  std::string type;
};

// `export interface X { a: T; b?: U; }` blocks of a TypeScript file, comments removed.
std::map<std::string, std::vector<TsField>> ts_interfaces(std::string text) {
  text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), "");
  text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), "");
  std::map<std::string, std::vector<TsField>> out;
  std::regex block(R"(export\s+interface\s+(\w+)\s*\{([^}]*)\})");
  std::regex field(R"((\w+)\??\s*:\s*([^;]+);)");
  for (std::sregex_iterator b(text.begin(), text.end(), block), end; b != end; ++b) {
    std::string body = (*b)[2];
    auto& fields = out[(*b)[1]];
    for (std::sregex_iterator f(body.begin(), body.end(), field); f != end; ++f) fields.push_back({(*f)[1], (*f)[2]});
  }
  return out;
}

std::string read_types_ts() {
  const char* root = std::getenv("LU_SOURCE_DIR");  // set by ctest
  if (!root) return "";
  std::ifstream in(std::filesystem::path(root) / "ui/src/types.ts");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CommandDecl, TheAnswerRecordsOfThePageMatchTheDeclarationsFieldByField) {
  std::string text = read_types_ts();
  ASSERT_FALSE(text.empty()) << "ui/src/types.ts not found";
  auto interfaces = ts_interfaces(text);
  for (const AnswerRecord& record : answer_records()) {
    auto it = interfaces.find(std::string(record.name));
    ASSERT_NE(it, interfaces.end()) << record.name << " is not mirrored in ui/src/types.ts";
    std::vector<std::string> declared, mirrored;
    for (const auto& f : record.fields) declared.emplace_back(f.name);
    for (const auto& f : it->second) mirrored.push_back(f.name);
    EXPECT_EQ(mirrored, declared) << record.name;
    // A field that holds another record names it on both sides.
    for (size_t i = 0; i < record.fields.size() && i < it->second.size(); ++i) {
      for (const AnswerRecord& inner : answer_records()) {
        bool in_cpp = std::string_view(record.fields[i].type).find(inner.name) != std::string_view::npos;
        bool in_ts = std::regex_search(it->second[i].type, std::regex("\\b" + std::string(inner.name) + "\\b"));
        EXPECT_EQ(in_cpp, in_ts) << record.name << "." << record.fields[i].name << " and " << inner.name;
      }
    }
  }
  // Every interface of the page's mirror is a declared record, but for the answers of
  // commands that are not built yet: each joins the declarations with its command.
  const std::set<std::string> not_built = {"ApplyProgress", "Receipt", "GateStatus"};
  for (const auto& [name, fields] : interfaces)
    if (!not_built.contains(name)) EXPECT_TRUE(find_answer_record(name)) << name << " is not declared";
}

TEST(CommandDecl, TheMirrorCheckSeesARenamedField) {
  auto renamed = ts_interfaces("/** x */\nexport interface SourceEntry {\n  id: number; // the id\n  folder?: string;\n}\n");
  ASSERT_EQ(renamed["SourceEntry"].size(), 2u);
  EXPECT_EQ(renamed["SourceEntry"][1].name, "folder");
  EXPECT_NE(renamed["SourceEntry"][1].name, find_answer_record("SourceEntry")->fields[1].name);
}

TEST(CommandDecl, EveryAnswerTypeAndRecordFieldTypeIsKnown) {
  // Each alternative of "A | B", with any "[]" taken off, is a primitive or a record.
  auto resolvable = [](std::string_view type) {
    std::regex names(R"(\w+)");
    std::string text(type);
    for (std::sregex_iterator n(text.begin(), text.end(), names), end; n != end; ++n) {
      std::string name = n->str();
      bool primitive = name == "null" || name == "boolean" || name == "number" || name == "string" ||
                       name == "map" || name == "json";
      if (!primitive && !find_answer_record(name)) return false;
    }
    return true;
  };
  for (const CommandEntry& e : command_table()) EXPECT_TRUE(resolvable(e.answer)) << e.name << ": " << e.answer;
  for (const AnswerRecord& r : answer_records()) {
    for (const auto& f : r.fields) EXPECT_TRUE(resolvable(f.type)) << r.name << "." << f.name << ": " << f.type;
  }
  EXPECT_FALSE(resolvable("SourceEntri[]"));
}

TEST(CommandDecl, AnswerShapesAreCheckedFieldByField) {
  EXPECT_FALSE(test::answer_mismatch("MergePlan | null", nullptr));
  Json choice{{"value", {1, 2}}, {"source_file_id", 3}, {"source_path", "/a"}, {"source", "exif"}};
  EXPECT_FALSE(test::answer_mismatch("MergeChoice[]", Json::array({choice, choice})));
  Json renamed{{"value", 1}, {"source_file", 3}, {"source_path", "/a"}, {"source", "exif"}};
  EXPECT_TRUE(test::answer_mismatch("MergeChoice", renamed));
  Json wrong_type = choice;
  wrong_type["source_path"] = 5;
  EXPECT_TRUE(test::answer_mismatch("MergeChoice", wrong_type));
  EXPECT_TRUE(test::answer_mismatch("string[]", Json::array({"a", 1})));
}

constexpr ArgDecl kPointFields[] = {arg("x", ArgType::i32), optional_arg("tags", ArgType::i64_list)};
constexpr RecordDecl kPoint{"Point", kPointFields};
constexpr ArgDecl kDemoArgs[] = {arg("name", ArgType::text), optional_arg("limit", ArgType::u32),
                                 record_arg("point", kPoint), optional_arg("flag", ArgType::boolean)};

TEST(CommandDecl, ArgumentsAreCheckedInDeclaredOrderWithTheReaderTexts) {
  auto prefix = [&](const char* key) { return "invalid args `" + std::string(key) + "` for command `demo_command`: "; };
  struct Case {
    shell::Args args;
    std::string error;
  };
  std::vector<Case> cases{
      {Json::object(), prefix("name") + "command demo_command missing required key name"},
      {Json{{"name", 1}, {"limit", -1}}, prefix("name") + "invalid type: integer `1`, expected a string"},
      {Json{{"name", "n"}, {"limit", -1}}, prefix("limit") + "invalid value: integer `-1`, expected u32"},
      {Json{{"name", "n"}}, prefix("point") + "command demo_command missing required key point"},
      {Json{{"name", "n"}, {"point", "p"}}, prefix("point") + "invalid type: string, expected struct Point"},
      {Json{{"name", "n"}, {"point", Json::object()}}, prefix("point") + "missing field `x`"},
      {Json{{"name", "n"}, {"point", {{"x", nullptr}}}}, prefix("point") + "invalid type: null, expected i32"},
      {Json{{"name", "n"}, {"point", {{"x", 1}, {"tags", {1, "2"}}}}},
       prefix("point") + "invalid type: string, expected i64"},
      {Json{{"name", "n"}, {"point", {{"x", 1}}}, {"flag", 0}},
       prefix("flag") + "invalid type: integer `0`, expected a boolean"},
      {std::string("bytes"),
       prefix("name") + "command demo_command expected a value for key name but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto checked = check_args("demo_command", kDemoArgs, c.args);
    ASSERT_FALSE(checked.has_value()) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
  auto ok = check_args("demo_command", kDemoArgs,
                       Json{{"name", "n"}, {"limit", nullptr}, {"point", {{"x", 7}, {"extra", true}}}, {"other", 1}});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->get<std::string>("name"), "n");
  EXPECT_EQ(ok->get_optional<std::uint32_t>("limit"), std::nullopt);
  EXPECT_EQ(ok->record("point").get<std::int32_t>("x"), 7);
  EXPECT_EQ(ok->record("point").get_optional<std::vector<std::int64_t>>("tags"), std::nullopt);
  EXPECT_EQ(ok->get_optional<bool>("flag"), std::nullopt);
}

CommandResult reads_an_undeclared_argument(Call& call) { return Json(call.args.get<std::string>("path")); }

TEST(CommandDecl, ABodyThatReadsAnUndeclaredArgumentFailsInside) {
  AppFixture f;
  CommandEntry broken{"broken_command", Mode::sync, reads_an_undeclared_argument};
  auto slot = std::make_shared<shell::AnswerSlot>();
  shell::Request req{"broken_command", Json{{"path", "/x"}}, shell::Answer(slot, "broken_command")};
  lib::serve(f.host, *f.state, broken, req);
  auto reply = slot->wait();
  EXPECT_NE(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body), Json("command broken_command failed inside; see the log"));
}

}  // namespace
}  // namespace lu::app
