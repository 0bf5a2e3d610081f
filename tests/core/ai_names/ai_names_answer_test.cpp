/*
 * Pins how the text a naming tool returns becomes an event name or an error. check_answer takes
 * parsed JSON through rules on shape, length, characters, file names and words, and returns the
 * name in its listed form. read_answer finds the result in the tool's output and holds the answer
 * to the same rules, or turns a failure into a code and a short message; classify_failure and
 * cut_message are also tested on their own. The tables compare codes and messages exactly, so a
 * change of wording or of the order of the rules shows up here.
 */
#include <gtest/gtest.h>

#include "core/ai_names/ai_names_answer.hpp"
#include "core/ai_names/ai_names_run.hpp"

namespace lu::ai_names {
namespace {

AiNamesError invalid(std::string m) { return {ErrorCode::invalid_output, std::move(m)}; }
// Shape errors and refused names share the code invalid_output, so only the message tells them
// apart: rejected("path-like") expects the text rejected "what": path-like.
AiNamesError rejected(std::string reason) { return invalid("rejected \"what\": " + reason); }

// n characters of two bytes each.
std::string accents(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "é";
  return s;
}

// The order of the rules decides which message comes out when a name breaks several. "../etc" has
// a slash and starts with a dot, and the character rule answers first; "..." has no letters
// either, yet is refused as path-like. With the rules in another order these names would still be
// refused, but with other words.
TEST(AiNamesAnswer, EveryCheckRuleInItsOrder) {
  struct Case {
    std::string json;
    std::expected<std::string, AiNamesError> want;
  };
  // 40 characters is the greatest length accepted and 41 the first refused. accents(40) takes 80
  // bytes and passes, so a count in bytes would fail this table.
  const std::string forty(40, 'a'), forty_one(41, 'a');
  const Case cases[] = {
      // 1-3: the shape.
      {R"(["Birthday"])", std::unexpected(invalid("not a JSON object"))},
      {R"("Birthday")", std::unexpected(invalid("not a JSON object"))},
      {R"({})", std::unexpected(invalid("unexpected keys"))},
      {R"({"what":"Birthday","why":"cake"})", std::unexpected(invalid("unexpected keys"))},
      {R"({"When":"Birthday"})", std::unexpected(invalid("missing \"what\" string"))},
      {R"({"what":2023})", std::unexpected(invalid("missing \"what\" string"))},
      {R"({"what":null})", std::unexpected(invalid("missing \"what\" string"))},
      // 5: length after trimming, in characters.
      {R"({"what":""})", std::unexpected(rejected("empty or too long"))},
      {R"({"what":"   "})", std::unexpected(rejected("empty or too long"))},
      {R"({"what":")" + forty_one + R"("})", std::unexpected(rejected("empty or too long"))},
      {R"({"what":")" + forty + R"("})", forty},
      {R"({"what":")" + accents(40) + R"("})", accents(40)},
      {R"({"what":")" + accents(41) + R"("})", std::unexpected(rejected("empty or too long"))},
      // 6: control and path characters, before the path-like rule.
      {R"({"what":"Beach/walk"})", std::unexpected(rejected("control or path characters"))},
      {R"({"what":"../etc"})", std::unexpected(rejected("control or path characters"))},
      {R"({"what":"Beach\twalk"})", std::unexpected(rejected("control or path characters"))},
      {R"({"what":"a\u0085b"})", std::unexpected(rejected("control or path characters"))},
      {R"({"what":"C:drive"})", std::unexpected(rejected("control or path characters"))},
      {R"({"what":"why?"})", std::unexpected(rejected("control or path characters"))},
      {R"({"what":"say \"hi\""})", std::unexpected(rejected("control or path characters"))},
      {R"({"what":"a|b"})", std::unexpected(rejected("control or path characters"))},
      // 7: path-like.
      {R"({"what":"..."})", std::unexpected(rejected("path-like"))},
      {R"({"what":"~home"})", std::unexpected(rejected("path-like"))},
      {R"({"what":"-rf"})", std::unexpected(rejected("path-like"))},
      {R"({"what":".hidden"})", std::unexpected(rejected("path-like"))},
      {R"({"what":"wait.. what"})", std::unexpected(rejected("path-like"))},
      // 8: file names.
      {R"({"what":"IMG_1234.JPG"})", std::unexpected(rejected("looks like a file name"))},
      {R"({"what":"Party 2.0"})", std::unexpected(rejected("looks like a file name"))},
      {R"({"what":"St. Patrick's Day"})", "St. Patrick's Day"},
      {R"({"what":"Trip to St."})", "Trip to St."},
      // 9: letters.
      {R"({"what":"2023"})", std::unexpected(rejected("no letters"))},
      {R"({"what":"!!!"})", std::unexpected(rejected("no letters"))},
      {R"({"what":"日本"})", "日本"},
      // 10: occasions in their listed form, ASCII letters without regard to case.
      {R"({"what":"birthday"})", "Birthday"},
      {R"({"what":"  Birthday  "})", "Birthday"},
      {R"({"what":"BEACH DAY"})", "Beach day"},
      {R"({"what":"valentine's day"})", "Valentine's Day"},
      {R"({"what":"Beach  day"})", "Beach day"},
      // 11-12: words.
      {R"({"what":"Birthday party at the lake"})", std::unexpected(rejected("more than 4 words"))},
      {R"({"what":"Beach   walk"})", "Beach walk"},
      {R"({"what":"Grandma's garden party"})", "Grandma's garden party"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_answer(Json::parse(c.json)), c.want) << c.json;
  }
}

TEST(AiNamesAnswer, EveryOccasionNameIsItsOwnCanonicalForm) {
  // The size and the four positions catch a list that has grown, shrunk or shifted. The loop below
  // would accept that, as it takes the names from the list itself.
  ASSERT_EQ(kOccasions.size(), 62u);
  EXPECT_EQ(kOccasions.front(), "Birthday");
  EXPECT_EQ(kOccasions[5], "Baby's first days");
  EXPECT_EQ(kOccasions[31], "Beach day");
  EXPECT_EQ(kOccasions.back(), "Everyday moments");
  for (std::string_view occasion : kOccasions) {
    std::string lower(occasion), upper(occasion);
    // The casts to unsigned char are needed because tolower and toupper are undefined for negative
    // values other than EOF, and char may be signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each name goes in as listed, in lower case and in upper case, and has to come back as
    // listed: "BABY'S FIRST DAYS" gives "Baby's first days".
    for (const std::string& form : {std::string(occasion), lower, upper}) {
      auto got = check_answer(Json{{"what", form}});
      ASSERT_TRUE(got) << form;
      EXPECT_EQ(*got, occasion);
    }
    // The prompt offers each in its order.
    EXPECT_NE(build_prompt().find(std::string(occasion)), std::string::npos) << occasion;
  }
  // Every name passes the other rules too: at most 4 words, no path characters.
  for (std::string_view occasion : kOccasions) EXPECT_LE(std::count(occasion.begin(), occasion.end(), ' '), 3);
}

TEST(AiNamesAnswer, PromptAndSchemaAreFixedToTheByte) {
  const std::string& prompt = build_prompt();
  // The size catches a change of length in the middle of the text, which the checks of its start
  // and end do not reach. The ASCII check makes the byte count a character count too.
  EXPECT_EQ(prompt.size(), 1054u);
  EXPECT_TRUE(std::all_of(prompt.begin(), prompt.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_TRUE(prompt.starts_with(
      "This image is a contact sheet of photos from one event in a family photo library. Say what the occasion or "
      "activity is. Reply only with JSON {\"what\": \"...\"}. Use exactly one of these when it fits: Birthday, "
      "Wedding, "));
  EXPECT_TRUE(prompt.ends_with(
      "At home, Everyday moments. If none fits, use a short plain phrase of at most 4 words. Never include place "
      "names, dates, people's names or file names. If it is unclear, use \"Everyday moments\"."));
  // The schema asks the tool for what check_answer enforces afterwards: the single key "what" with
  // a string of 1 to 40 characters. A limit changed in one place has to be changed in the other.
  EXPECT_EQ(answer_schema(),
            R"({"additionalProperties":false,"properties":{"what":{"maxLength":40,"minLength":1,"type":"string"}},"required":["what"],"type":"object"})");
  // The schema is the JSON it says, keys sorted.
  EXPECT_EQ(Json::parse(answer_schema()).dump(), answer_schema());
}

TEST(AiNamesAnswer, FailureWordsAndStatuses) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> status;
    std::optional<ErrorCode> want;
  };
  // A telling status beats the words: "please sign in" with 429 is a rate limit. Status 500 does
  // not settle the cause, so the words decide and "rate limit" still counts. Among the words,
  // those about signing in come first, as "error 401 and 429" shows, and case does not matter.
  // With no match in either the result is empty; read_answer reports such failures as cli_failed.
  const Case cases[] = {
      {"Invalid API key · Please run /login", std::nullopt, ErrorCode::not_signed_in},
      {"NOT LOGGED IN", std::nullopt, ErrorCode::not_signed_in},
      {"OAuth token has expired", std::nullopt, ErrorCode::not_signed_in},
      {"error 401 and 429", std::nullopt, ErrorCode::not_signed_in},
      {"Claude AI usage limit reached", std::nullopt, ErrorCode::rate_limited},
      {"Too Many Requests", std::nullopt, ErrorCode::rate_limited},
      {"quota exceeded", std::nullopt, ErrorCode::rate_limited},
      {"something broke", std::nullopt, std::nullopt},
      {"something broke", 403, ErrorCode::not_signed_in},
      {"something broke", 401, ErrorCode::not_signed_in},
      {"please sign in", 429, ErrorCode::rate_limited},
      {"something broke", 500, std::nullopt},
      {"rate limit", 500, ErrorCode::rate_limited},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_failure(c.text, c.status), c.want) << c.text;
}

TEST(AiNamesAnswer, ReadingTheToolsOutput) {
  const std::string thousand(1000, 'e');
  struct Case {
    std::string name;
    CliOutput output;
    std::expected<std::string, AiNamesError> want;
  };
  // The result text "x" differs from the structured answer, so the cases can tell which of the two
  // was used. It also turns up in the message when the exit status is a failure.
  const std::string ok_structured =
      R"({"type":"result","subtype":"success","is_error":false,"result":"x","structured_output":{"what":"beach day"}})";
  // A name needs a result event without error, the subtype success and a good exit status
  // together. Otherwise the message joins the result text, the subtype and stderr with line
  // breaks, leaving out empty parts: "spent", "error_max_budget" and "err text" become three
  // lines. Without a result event, stderr comes before the plain text of stdout. A rejected rate
  // limit event sets the code to rate_limited even when the text does not speak of a limit, as
  // with "slow down".
  const Case cases[] = {
      {"structured output", {"{\"type\":\"system\"}\nnot json\n\n" + ok_structured + "\n", "", true}, "Beach day"},
      {"fenced result text",
       {R"({"type":"result","subtype":"success","is_error":false,"result":"```json\n{\"what\": \"Picnic\"}\n```"})", "",
        true},
       "Picnic"},
      {"null structured output falls back to the text",
       {R"({"type":"result","subtype":"success","result":" {\"what\":\"Zoo\"} ","structured_output":null})", "", true},
       "Zoo"},
      {"words before the object",
       {R"({"type":"result","subtype":"success","result":"Sure! {\"what\":\"Zoo\"}"})", "", true},
       std::unexpected(invalid("the answer is not JSON"))},
      {"the last result event wins",
       {R"({"type":"result","subtype":"success","structured_output":{"what":"Zoo"}})" "\n" +
            std::string(R"({"type":"result","subtype":"success","structured_output":{"what":"Park"}})"),
        "", true},
       "Park"},
      {"no output, failed", {"", "", false}, std::unexpected(AiNamesError{ErrorCode::cli_failed, "no output"})},
      {"no output, success", {"", "", true}, std::unexpected(AiNamesError{ErrorCode::invalid_output, "no output"})},
      {"no result, invalid API key on stderr",
       {"", "  Invalid API key · Please run /login\n", false},
       std::unexpected(AiNamesError{ErrorCode::not_signed_in, "Invalid API key · Please run /login"})},
      {"no result, other text", {"plain words\n", "oops", false},
       std::unexpected(AiNamesError{ErrorCode::cli_failed, "oops\nplain words"})},
      {"no result, rate limit event",
       {R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected"}})", " slow down ", false},
       std::unexpected(AiNamesError{ErrorCode::rate_limited, "slow down"})},
      {"rate limit event then an error result",
       {R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected"}})" "\n" +
            std::string(R"({"type":"result","is_error":true,"result":"  limit hit  "})"),
        "", false},
       std::unexpected(AiNamesError{ErrorCode::rate_limited, "limit hit"})},
      {"allowed rate limit event is no failure",
       {R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed"}})" "\n" + ok_structured, "", true},
       "Beach day"},
      {"api status 403 whatever the text says",
       {R"({"type":"result","is_error":true,"result":"boom","api_error_status":403})", "", false},
       std::unexpected(AiNamesError{ErrorCode::not_signed_in, "boom"})},
      {"subtype other than success",
       {R"({"type":"result","is_error":false,"subtype":"error_max_budget","result":"spent"})", "err text", true},
       std::unexpected(AiNamesError{ErrorCode::cli_failed, "spent\nerror_max_budget\nerr text"})},
      {"good result but the exit failed",
       {ok_structured, "", false},
       std::unexpected(AiNamesError{ErrorCode::cli_failed, "x\nsuccess"})},
      {"a long failure is cut",
       {R"({"type":"result","is_error":true,"result":")" + thousand + R"("})", "", false},
       std::unexpected(AiNamesError{ErrorCode::cli_failed, std::string(300, 'e') + "\u2026"})},
      {"structured output that fails the check",
       {R"({"type":"result","subtype":"success","structured_output":{"what":"IMG_1.JPG"}})", "", true},
       std::unexpected(rejected("looks like a file name"))},
  };
  for (const Case& c : cases) EXPECT_EQ(read_answer(c.output), c.want) << c.name;
}

TEST(AiNamesAnswer, CutCountsCharactersNotBytes) {
  const std::string e300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "é";
    return s;
  }();
  // Exactly 300 characters, 600 bytes here, come back unchanged. With one more, the text is cut to
  // 300 and the ellipsis is added on top, so the result has 301 characters.
  EXPECT_EQ(cut_message(e300), e300);
  EXPECT_EQ(cut_message(e300 + "x"), e300 + "\u2026");
  EXPECT_EQ(cut_message(""), "");
}

}  // namespace
}  // namespace lu::ai_names
