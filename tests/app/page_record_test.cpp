// Page records declared once (src/contract/record.hpp): the declared type of every kind of
// member, written from its C++ type, and the JSON the application writes from the same
// table (src/commands/page_json.hpp): keys in table order, null for what is empty or not
// finite, texts shown as the table says, words of enums, nested records, lists, maps and
// pairs, members read through others.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/host.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/page_record.hpp"

namespace lu::test_records {

enum class Colour { red, green };

// Tests fill this by position, as in {"one", 1}, so swapping the members would break those
// initialisers.
struct Part {
  std::string label;
  std::uint32_t count = 0;
};

// Holds a member for each kind of value the table below must handle. The defaults matter: a test
// sets only some members and expects null, an empty list or an empty object for the rest. The
// member main has no key of its own; only its label is written, through path().
struct Sample {
  std::int64_t id = 0;
  std::optional<std::int64_t> maybe;
  std::string raw;
  std::string shown;
  std::vector<std::string> tags;
  std::optional<std::string> word;
  Colour colour = Colour::red;
  std::optional<Colour> other;
  double ratio = 0;
  std::optional<double> eta;
  std::map<std::string, std::uint64_t> counted;
  std::map<std::string, std::int64_t> latest;
  std::vector<Part> parts;
  std::optional<Part> part;
  Part main;
  std::pair<std::string, Part> pair;
  nlohmann::ordered_json value;
};

// A record that is another one's members, one of them declared otherwise, and more.
struct Wider {
  // Borrowed, not owned: the Sample must outlive the Wider, and later changes to it show in what
  // is written.
  const Sample* sample = nullptr;
  bool extra = false;
};

}  // namespace lu::test_records

namespace lu::contract {

using test_records::Colour;
using test_records::Part;
using test_records::Sample;
using test_records::Wider;

template <>
struct WordsOf<Colour> {
  // The name the page sees as the type of a Colour member; word() gives the text written for a
  // value. An optional Colour is declared as "Colour | null" from the same name.
  static constexpr std::string_view set = "Colour";
  // Everything that is not red reads as "green", so a third enumerator needs its own branch here.
  static std::string_view word(Colour c) { return c == Colour::red ? "red" : "green"; }
};

template <>
struct Record<Part> {
  static constexpr std::string_view name = "Part";
  static constexpr auto members = std::tuple{field("label", &Part::label), field("count", &Part::count)};
};

template <>
struct Record<Sample> {
  using T = Sample;
  static constexpr std::string_view name = "Sample";
  // The order here is the order of the declared fields and of the JSON keys. The C++ type alone
  // settles most entries; a third argument changes how texts are shown (lossy), how keys that read
  // alike merge (counts) or which word set is declared (words). "twice" is computed rather than
  // stored: the unary plus turns the lambda into a plain function pointer. "main_label" follows
  // two member pointers, first to the Part and then to its label.
  static constexpr auto members = std::tuple{
      field("id", &T::id),
      field("maybe", &T::maybe),
      field("raw", &T::raw),
      field("shown", &T::shown, lossy),
      field("tags", &T::tags, lossy),
      field("word", &T::word, words("Shade")),
      field("colour", &T::colour),
      field("other", &T::other),
      field("ratio", &T::ratio),
      field("eta", &T::eta),
      field("counted", &T::counted, counts),
      field("latest", &T::latest, lossy),
      field("parts", &T::parts),
      field("part", &T::part),
      field("pair", &T::pair),
      field("value", &T::value),
      field("twice", +[](const T& s) { return s.id * 2; }),
      field("main_label", path(&T::main, &Part::label)),
  };
};

template <>
struct Record<Wider> {
  static constexpr std::string_view name = "Wider";
  // spread reads id and raw through the sample pointer, so they sit at the top level of the object
  // instead of under a "sample" key. shown_as then redeclares raw alone, as a Shade word with
  // lossy text, while id keeps its plain form. tuple_cat puts extra last.
  static constexpr auto members = std::tuple_cat(
      shown_as(spread(&Wider::sample, std::tuple{field("id", &Sample::id), field("raw", &Sample::raw)}), "raw",
               words("Shade", Text::lossy)),
      std::tuple{field("extra", &Wider::extra)});
};

}  // namespace lu::contract

namespace lu::test_records {
namespace {

using contract::AnswerField;
using contract::declare;

// Reduces the fields to name and type pairs, which gtest can compare and print as a whole. The
// pairs hold views, not copies, so the record's texts must outlive the result.
std::vector<std::pair<std::string_view, std::string_view>> declared(std::span<const AnswerField> fields) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const AnswerField& f : fields) out.emplace_back(f.name, f.type);
  return out;
}

TEST(PageRecord, DeclaresEachMemberByItsCppType) {
  // Being constexpr, the declaration is worked out while compiling: a table that declare cannot
  // evaluate there breaks the build, not the test run.
  constexpr contract::AnswerRecord record = declare<Sample>();
  EXPECT_EQ(record.name, "Sample");
  const std::vector<std::pair<std::string_view, std::string_view>> want = {
      {"id", "number"},
      {"maybe", "number | null"},
      {"raw", "string"},
      {"shown", "string"},
      {"tags", "string[]"},
      {"word", "Shade | null"},  // a text of a word set
      {"colour", "Colour"},      // an enum: its word set
      {"other", "Colour | null"},
      {"ratio", "number"},
      {"eta", "number | null"},
      {"counted", "map<number>"},
      {"latest", "map<number>"},
      {"parts", "Part[]"},
      {"part", "Part | null"},
      {"pair", "json"},
      {"value", "json"},
      {"twice", "number"},
      {"main_label", "string"},
  };
  EXPECT_EQ(declared(record.fields), want);
  // The same member has two declared types: raw is "string" in Sample but "Shade" here, because
  // Wider redeclares it.
  EXPECT_EQ(declared(declare<Wider>().fields),
            (std::vector<std::pair<std::string_view, std::string_view>>{
                {"id", "number"}, {"raw", "Shade"}, {"extra", "boolean"}}));
}

TEST(PageRecord, WritesTheTableInOrderWithEveryKindOfValue) {
  Sample s;
  s.id = -7;
  // The literal is split because a hex escape takes every hex digit that follows: "\x82A" would be
  // read as one escape and swallow the A. E2 82 are the first two bytes of a three-byte character.
  s.raw = "\xE2\x82" "A";    // a cut-off character: the shell's writer makes it one U+FFFD
  s.shown = "\xE2\x82" "A";  // lossy_utf8: one U+FFFD per invalid byte
  s.tags = {"ok", "b\xFF"};
  s.colour = Colour::green;
  // JSON has no number for NaN, so a plain double that is declared "number" can still be written
  // as null.
  s.ratio = std::numeric_limits<double>::quiet_NaN();
  s.eta = 1.5;
  // Both bad bytes become U+FFFD, so the two keys turn into one and their values add: 1 + 2 = 3.
  s.counted = {{"p\xFE", 1}, {"p\xFF", 2}, {"q", 4}};  // two keys that read alike add up
  // The map orders its keys by unsigned byte, FE before FF, so the value that stays is 2.
  s.latest = {{"p\xFE", 1}, {"p\xFF", 2}};             // the later one stays
  s.parts = {{"one", 1}, {"two", 2}};
  s.main = {"main", 0};
  s.pair = {"key", {"three", 3}};
  // An ordered value keeps z before a. The braces make an object of the pairs, but an array of
  // {true, nullptr}, whose first item is no key.
  s.value = nlohmann::ordered_json{{"z", 1}, {"a", {true, nullptr}}};

  const shell::Json j = app::page_json(s);
  const std::string fffd = "\xEF\xBF\xBD";
  // The same bytes give one U+FFFD in raw and two in shown. raw still holds its invalid bytes
  // inside j, which the library's own dump() refuses by default, hence dump_json.
  EXPECT_EQ(shell::dump_json(j),
            R"({"id":-7,"maybe":null,"raw":")" + fffd + R"(A","shown":")" + fffd + fffd + R"(A","tags":["ok","b)" +
                fffd + R"("],"word":null,"colour":"green","other":null,"ratio":null,"eta":1.5,"counted":{"p)" + fffd +
                R"(":3,"q":4},"latest":{"p)" + fffd +
                R"(":2},"parts":[{"label":"one","count":1},{"label":"two","count":2}],"part":null,)"
                R"("pair":["key",{"label":"three","count":3}],"value":{"z":1,"a":[true,null]},"twice":-14,)"
                R"("main_label":"main"})");
}

TEST(PageRecord, KeepsTheNumberKindsAndWritesWhatIsSet) {
  Sample s;
  s.id = 5;
  // Zero is a value: only an empty optional is written as null.
  s.maybe = 0;
  s.word = "dark";
  s.other = Colour::red;
  // The optional is set, yet infinity is not finite, so this still comes out as null.
  s.eta = std::numeric_limits<double>::infinity();
  s.part = Part{"only", 9};
  const shell::Json j = app::page_json(s);
  // is_number_integer() is also true for unsigned numbers, so the second check is what proves that
  // a positive int64 stays signed.
  EXPECT_TRUE(j["id"].is_number_integer() && !j["id"].is_number_unsigned());
  EXPECT_TRUE(j["part"]["count"].is_number_unsigned());
  EXPECT_EQ(j["maybe"], 0);
  EXPECT_EQ(j["word"], "dark");
  EXPECT_EQ(j["other"], "red");
  EXPECT_TRUE(j["eta"].is_null());
  // An empty map is written as {} and an empty vector as [], never as null.
  EXPECT_TRUE(j["counted"].is_object() && j["counted"].empty());
  EXPECT_EQ(j["parts"], shell::Json::array());
  EXPECT_EQ(j["part"].dump(), R"({"label":"only","count":9})");

  // w only points at s, so the text put into raw on the next line is what gets written.
  const Wider w{&s, true};
  s.raw = "\xE2\x82" "A";
  // Two U+FFFD here, where Sample's own table would give one, because Wider shows raw as lossy
  // text. The bytes stand in an ordinary literal between the raw ones, since raw literals do not
  // read escapes.
  EXPECT_EQ(shell::dump_json(app::page_json(w)), R"({"id":5,"raw":")" "\xEF\xBF\xBD\xEF\xBF\xBD" R"(A","extra":true})");
  // A list of records can also be written on its own, without a record around it.
  EXPECT_EQ(app::page_json(std::vector<Part>{{"x", 1}}).dump(), R"([{"label":"x","count":1}])");
}

}  // namespace
}  // namespace lu::test_records
