// The page calls only declared commands and hears only declared events: every
// invoke('name' ...) and listen('name' ...) in ui/src is read and looked up in the
// declarations. The page's own build checks the same through the typed invoke and
// listen; this test says it without npm, and names the file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/contract/contract.hpp"

namespace lu::contract {
namespace {

namespace fs = std::filesystem;

// One call of invoke or listen: the callee, its first argument and whether that is a
// plain string literal (then `name` is the text inside the quotes).
struct PageCall {
  std::string callee;
  std::string name;
  bool literal = false;
  int line = 0;
};

// A source file with its comments blanked out (newlines kept, so lines still count),
// and for each character whether it lies inside a string.
struct Code {
  std::string text;
  std::vector<bool> quoted;
};

Code scan_code(std::string_view source) {
  Code out{std::string(source), std::vector<bool>(source.size(), false)};
  std::string& t = out.text;
  char quote = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (quote) {
      out.quoted[i] = true;
      if (c == '\\' && i + 1 < t.size()) out.quoted[++i] = true;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      for (; i < t.size() && t[i] != '\n'; ++i) t[i] = ' ';
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      std::size_t end = t.find("*/", i + 2);
      end = end == std::string::npos ? t.size() : end + 2;
      for (; i < end; ++i) {
        if (t[i] != '\n') t[i] = ' ';
      }
      --i;
    }
  }
  return out;
}

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Every call of `callee` in the code: `callee(...)`, `x.callee(...)` and `callee<T>(...)`
// with any type arguments, across lines. A declaration (`function callee(`) is no call.
std::vector<PageCall> calls_of(const Code& code, std::string_view callee) {
  const std::string& text = code.text;
  std::vector<PageCall> out;
  for (auto at = text.find(callee); at != std::string::npos; at = text.find(callee, at + 1)) {
    if (code.quoted[at]) continue;
    std::size_t end = at + callee.size();
    if ((at > 0 && ident_char(text[at - 1])) || (end < text.size() && ident_char(text[end]))) continue;
    std::size_t before = text.find_last_not_of(" \t\n", at == 0 ? 0 : at - 1);
    if (at > 0 && before != std::string::npos && before >= 7 && text.compare(before - 7, 8, "function") == 0) continue;
    std::size_t i = text.find_first_not_of(" \t\n", end);
    if (i != std::string::npos && text[i] == '<') {  // type arguments, nested or not
      int depth = 0;
      for (; i < text.size(); ++i) {
        if (text[i] == '<') ++depth;
        if (text[i] == '>' && text[i - 1] != '=' && --depth == 0) break;
      }
      i = text.find_first_not_of(" \t\n", i + 1);
    }
    if (i == std::string::npos || text[i] != '(') continue;
    i = text.find_first_not_of(" \t\n", i + 1);
    if (i == std::string::npos) continue;
    PageCall call{std::string(callee), "", false, 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'))};
    char q = text[i];
    std::size_t close = (q == '\'' || q == '"' || q == '`') ? text.find(q, i + 1) : std::string::npos;
    if (close != std::string::npos) {
      call.name = text.substr(i + 1, close - i - 1);
      call.literal = call.name.find_first_of("\\$\n") == std::string::npos;
    } else {
      call.name = text.substr(i, text.find_first_of(",)", i) - i);
    }
    out.push_back(std::move(call));
  }
  return out;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PageContract, TheScanFindsEveryFormOfCall) {
  struct Case {
    std::string_view source;
    std::vector<std::pair<std::string, bool>> found;  // name, literal
  };
  const Case cases[] = {
      {"invoke('add_source', { path })", {{"add_source", true}}},
      {"invoke<SourceEntry[]>(\"list_sources\")", {{"list_sources", true}}},
      {"invoke<{ files: number; ok: Array<Map<string, number>> }>(\n  'run_verify'\n)", {{"run_verify", true}}},
      {"invoke<(p: X) => void>('a_b')", {{"a_b", true}}},
      {"api.invoke('x_y'); listen('scan-done', (s) => s)", {{"x_y", true}, {"scan-done", true}}},
      {"invoke(name, args)", {{"name", false}}},
      {"invoke(`gate_${kind}`)", {{"gate_${kind}", false}}},
      {"// invoke('in_a_comment')\n/* listen('in-a-block') */ listen('real')", {{"real", true}}},
      {"const url = 'https://x//invoke(';", {}},
      {"export function invoke<K extends CommandName>(command: K) {}", {}},
      {"import { invoke, listen } from '../api'; reinvoke('no'); invoked('no')", {}},
  };
  for (const Case& c : cases) {
    Code code = scan_code(c.source);
    std::vector<std::pair<std::string, bool>> found;
    for (std::string_view callee : {"invoke", "listen"}) {
      for (const PageCall& call : calls_of(code, callee)) found.emplace_back(call.name, call.literal);
    }
    std::sort(found.begin(), found.end());
    auto expected = c.found;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << c.source;
  }
}

TEST(PageContract, ThePageCallsOnlyDeclaredCommandsAndHearsOnlyDeclaredEvents) {
  const char* root = std::getenv("LU_SOURCE_DIR");  // set by ctest
  ASSERT_TRUE(root) << "LU_SOURCE_DIR is not set";
  fs::path src = fs::path(root) / "ui/src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  int invokes = 0, listens = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    fs::path path = entry.path();
    if (path.extension() != ".ts" && path.extension() != ".tsx") continue;
    if (path.parent_path().filename() == "generated") continue;  // the declarations themselves
    std::string where = fs::relative(path, root).string();
    Code code = scan_code(read(path));
    for (const PageCall& call : calls_of(code, "invoke")) {
      ++invokes;
      EXPECT_TRUE(call.literal) << where << ":" << call.line << ": name the command as a string literal, not "
                                << call.name;
      if (call.literal) EXPECT_TRUE(find_command(call.name)) << where << ":" << call.line << ": " << call.name
                                                             << " is not a declared command";
    }
    for (const PageCall& call : calls_of(code, "listen")) {
      ++listens;
      EXPECT_TRUE(call.literal) << where << ":" << call.line << ": name the event as a string literal, not "
                                << call.name;
      if (call.literal) EXPECT_TRUE(find_event(call.name)) << where << ":" << call.line << ": " << call.name
                                                           << " is not a declared event";
    }
  }
  // A scan that sees nothing proves nothing.
  EXPECT_GE(invokes, 29);
  EXPECT_GE(listens, 9);
}

}  // namespace
}  // namespace lu::contract
