/*
 * Runs the code that finds and starts the naming tool against small shell scripts that take the
 * tool's place. find_cli chooses the executable and passes over files and folders that group or
 * others can write, child_path builds the tool's PATH, and run_cli starts it with limits on time
 * and output. ask_tool makes a whole call: it checks the given path, runs the tool in a temporary
 * folder and reads the answer. Scripts leave what they received, or their process ids, in a rec
 * folder that the tests read afterwards. Two tests also change the environment of the test process
 * and restore it at their end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/ai_names/ai_names_cli.hpp"
#include "core/ai_names/ai_names_run.hpp"
#include "support/fake_tool.hpp"
#include "support/tempdir.hpp"

extern char** environ;

namespace lu::ai_names {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied first, because the text getenv
  // returns may be overwritten by the setenv that follows.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The text is not copied, so the name has to outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The name goes in without escaping, into JSON and then into single quotes in a shell script, so
// it must hold no quotes of either kind and no backslash.
std::string result_line(const std::string& what) {
  return R"({"type":"result","subtype":"success","is_error":false,"result":"","structured_output":{"what":")" + what +
         R"("}})";
}

TEST(AiNamesCli, NamingCallGetsTheTwentyArgumentsTheAllowedEnvironmentAndOneInputLine) {
  test::TempDir dir;
  const fs::path rec = dir / "rec", tool = dir / "bin" / "claude";
  test::write_tool(tool, test::recording_tool(rec, "echo '" + result_line("beach day") + "'"));
  // Names are matched with regard to case: this one differs from HOME only in its letters and must
  // not get through, and neither must the secret that follows.
  ScopedEnv home_lower("Home", "/lower/case");
  ScopedEnv secret("LU_TEST_SECRET", "token");
  ScopedEnv config("CLAUDE_CONFIG_DIR", "/cfg");
  ScopedEnv path("PATH", "/usr/bin::relative/bin:/opt/homebrew/bin/");

  const std::vector<std::uint8_t> sheet{0xFF, 0xD8, 0xFF, 0xD9};
  std::atomic<bool> stop{false};
  auto answer = ask_tool(CliSettings{tool, 60s}, build_prompt(), answer_schema(), sheet, &stop);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "Beach day");

  const std::vector<std::string> expected_args{"-p",
                                               "--tools",
                                               "",
                                               "--restricted",
                                               "--strict-mcp-config",
                                               "--mcp-config",
                                               R"({"mcpServers":{}})",
                                               "--disable-slash-commands",
                                               "--setting-sources",
                                               "",
                                               "--no-session-persistence",
                                               "--max-budget-usd",
                                               "0.50",
                                               "--input-format",
                                               "stream-json",
                                               "--output-format",
                                               "stream-json",
                                               "--verbose",
                                               "--json-schema",
                                               std::string(answer_schema())};
  std::string args = test::read_file(rec / "args");
  // Empty arguments are kept: count the NULs, then compare entry by entry.
  ASSERT_EQ(std::count(args.begin(), args.end(), '\0'), 20);
  std::vector<std::string> got;
  std::size_t start = 0;
  // After "--tools" two NULs stand in a row, so start equals z and an empty entry is added. This
  // keeps the positions in step with the expected list.
  for (std::size_t z; (z = args.find('\0', start)) != std::string::npos; start = z + 1) got.push_back(args.substr(start, z - start));
  EXPECT_EQ(got, expected_args);

  // Only the allowed names reach the tool, with a PATH of absolute folders only.
  static const std::vector<std::string> allowed{"HOME", "USER", "LOGNAME", "SHELL", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR",
                                                "TMP", "TEMP", "CLAUDE_CONFIG_DIR", "APPDATA", "LOCALAPPDATA",
                                                "USERPROFILE", "SYSTEMROOT"};
  std::vector<std::string> want_env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) want_env.push_back(entry);
  }
  // PATH is built rather than copied: the empty entry and relative/bin are dropped, then the
  // tool's folder, /usr/local/bin and /bin are added. /opt/homebrew/bin is not added again, as it
  // is there already despite its trailing slash.
  want_env.push_back("PATH=/usr/bin:/opt/homebrew/bin/:" + (dir / "bin").string() + ":/usr/local/bin:/bin");
  std::vector<std::string> env = test::nul_split(test::read_file(rec / "environ"));
  std::sort(env.begin(), env.end());
  std::sort(want_env.begin(), want_env.end());
  EXPECT_EQ(env, want_env);
  EXPECT_TRUE(std::find(env.begin(), env.end(), "CLAUDE_CONFIG_DIR=/cfg") != env.end());

  // One line: the request, the sheet only inside it.
  const std::string input = test::read_file(rec / "stdin");
  EXPECT_EQ(input, request_line(sheet, build_prompt()));
  EXPECT_EQ(std::count(input.begin(), input.end(), '\n'), 1);
  EXPECT_TRUE(input.starts_with(R"({"message":{"content":[{"source":{"data":"/9j/2Q==","media_type":"image/jpeg","type":"base64"},"type":"image"},{"text":"This image)"));
  EXPECT_TRUE(input.ends_with(R"(use \"Everyday moments\".","type":"text"}],"role":"user"},"type":"user"})"
                              "\n"));

  // The tool worked in a fresh private folder, removed afterwards.
  std::string cwd = test::read_file(rec / "cwd");
  // Drops the line break after the recorded path. With it the path would name a folder that never
  // existed, and the check for removal would pass without proving anything.
  cwd.pop_back();
  EXPECT_TRUE(fs::path(cwd).filename().string().starts_with("lu-ai-" + std::to_string(::getpid()) + "-")) << cwd;
  EXPECT_FALSE(fs::exists(cwd));
}

TEST(AiNamesCli, ChildPathKeepsAbsoluteEntriesAndAddsTheToolsFolderAndTheFixedOnes) {
  struct Case {
    std::optional<std::string> parent;
    std::string program;
    std::optional<std::string> want;
  };
  // Entries count as the same folder when they differ only in extra slashes, so /usr//bin/ keeps
  // /usr/bin from being added again. A program given without a folder adds none, and one in the
  // root adds "/". A folder with a colon in its name has no result, because a colon separates the
  // entries of PATH and cannot be escaped.
  const Case cases[] = {
      // The empty entry would run programs from the working folder: dropped.
      {"/usr/bin::/opt/homebrew/bin/", "/Users/u/.local/bin/claude",
       "/usr/bin:/opt/homebrew/bin/:/Users/u/.local/bin:/usr/local/bin:/bin"},
      {std::nullopt, "/usr/local/bin/claude", "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin"},
      {"bin:.:/usr//bin/", "/x/claude", "/usr//bin/:/x:/opt/homebrew/bin:/usr/local/bin:/bin"},
      {"/a", "claude", "/a:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
      {"/a", "/claude", "/a:/:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
      {"", "/bin/claude", "/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin"},
      {"/a", "/we:ird/claude", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_path(c.parent, c.program), c.want) << c.program << " with " << c.parent.value_or("(none)");
  }
}

TEST(AiNamesCli, FindCliTakesTheFirstSafeExecutableAndRefusesOnesOthersCouldReplace) {
  test::TempDir dir;
  const fs::path root = dir.path();
  auto tool = [&](const std::string& folder, mode_t file_mode, mode_t folder_mode) {
    fs::path p = root / folder / "claude";
    test::write_tool(p, "exit 0\n");
    ::chmod(p.c_str(), file_mode);
    ::chmod(p.parent_path().c_str(), folder_mode);
    return p;
  };
  const fs::path good = tool("good", 0755, 0755);
  const fs::path noexec = tool("noexec", 0644, 0755);
  tool("groupdir", 0755, 0775);
  tool("otherdir", 0755, 01777);  // sticky but open to all, as /tmp is
  tool("groupfile", 0775, 0755);
  const fs::path foreign = tool("foreign", 0755, 0755);
  // Giving a file to another user needs root or the matching capability, so the test ends here
  // when run as an ordinary user.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  fs::create_directories(root / "link");
  // The folder open to the group is the one that holds the link's target, so a check of the link's
  // own folder alone would miss it.
  fs::create_symlink(root / "groupdir" / "claude", root / "link" / "claude");
  const fs::path home_tool = tool("home/.local/bin", 0755, 0755);
  auto in = [&](const std::string& f) { return (root / f).string(); };

  struct Case {
    std::string name;
    std::optional<std::string> explicit_path;
    std::optional<std::string> path_env;
    std::optional<std::string> home;
    std::optional<fs::path> want;
  };
  // An explicit path is final: when it cannot be used the result is empty, even with a good tool
  // on PATH, and a leading blank is taken as part of the path. PATH entries that fail are passed
  // over in favour of the next. The rows with such an entry put it first, so a lookup that
  // accepted it would return the wrong path.
  const Case cases[] = {
      {"explicit without execute bits, tool on PATH", noexec.string(), in("good"), std::nullopt, std::nullopt},
      {"explicit good", good.string(), std::nullopt, std::nullopt, good},
      {"explicit folder", in("good"), std::nullopt, std::nullopt, std::nullopt},
      {"explicit with a leading blank", " " + good.string(), in("good"), std::nullopt, std::nullopt},
      {"relative PATH entry skipped", std::nullopt, "good:" + in("good"), std::nullopt, good},
      {"HOME's .local/bin", std::nullopt, "", in("home"), home_tool},
      {"group-writable folder", std::nullopt, in("groupdir") + ":" + in("good"), std::nullopt, good},
      {"world-writable folder", std::nullopt, in("otherdir") + ":" + in("good"), std::nullopt, good},
      {"group-writable file", std::nullopt, in("groupfile") + ":" + in("good"), std::nullopt, good},
      {"owned by another user", std::nullopt, in("foreign") + ":" + in("good"), std::nullopt, good},
      {"link into a group-writable folder", std::nullopt, in("link") + ":" + in("good"), std::nullopt, good},
      {"explicit link into a group-writable folder", (root / "link" / "claude").string(), std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_cli(c.explicit_path, CliLookup{c.path_env, c.home}), c.want) << c.name;
  }
  EXPECT_EQ(executable_problem(root / "groupdir" / "claude"), "its folder is writable by group or others");
  EXPECT_EQ(executable_problem(root / "groupfile" / "claude"), "the file is writable by group or others");
  EXPECT_EQ(executable_problem(foreign), "the file is owned by another user");
  EXPECT_EQ(executable_problem(noexec), "not an executable file");
}

TEST(AiNamesCli, AnUnsafeToolPathIsRefusedBeforeTheCall) {
  test::TempDir dir;
  const fs::path rec = dir / "rec", tool = dir / "open" / "claude";
  test::write_tool(tool, test::recording_tool(rec, "exit 0"));
  ::chmod(tool.parent_path().c_str(), 0777);
  auto answer = ask_tool(CliSettings{tool, 60s}, build_prompt(), answer_schema(), {}, nullptr);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::cli_missing);
  EXPECT_EQ(answer.error().message,
            "unsafe executable file: " + tool.string() + " (its folder is writable by group or others)");
  // The script records its runs, so a count of 0 shows that the refusal came before the start.
  EXPECT_EQ(test::calls(rec), 0);

  auto missing = ask_tool(CliSettings{dir / "nothing", 60s}, build_prompt(), answer_schema(), {}, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (AiNamesError{ErrorCode::cli_missing, "not an executable file: " + (dir / "nothing").string()}));
}

TEST(AiNamesCli, OutputsAreCappedAndExitStatusesKept) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::string body;
    std::size_t input_bytes;
    std::size_t want_out;
    std::size_t want_err;
    // Empty where the output goes past its cap: the exit status is left open there, and the test
    // fixes only how much was kept.
    std::optional<bool> success;
  };
  // 4u << 20 is 4 MiB of input for a tool that exits without reading it. The write then meets a
  // closed pipe, which must neither count as a failed call nor end the test process through
  // SIGPIPE.
  const Case cases[] = {
      {"silent exit 1", "exit 1", 0, 0, 0, false},
      {"20 MiB on stdout", "head -c 20971520 /dev/zero", 0, kMaxStdout, 0, std::nullopt},
      {"3 MiB on stderr", "head -c 3145728 /dev/zero >&2; exit 0", 0, 0, kMaxStderr, std::nullopt},
      {"exits at once without reading 4 MiB of input", "exit 0", 4u << 20, 0, 0, true},
      {"echoes its input", "cat", 100000, 100000, 0, true},
  };
  for (const Case& c : cases) {
    const fs::path tool = dir / c.name / "claude";
    test::write_tool(tool, c.body + "\n");
    const std::string input(c.input_bytes, 'x');
    auto out = run_cli(tool, {}, dir.path(), input, 60s, nullptr);
    ASSERT_TRUE(out) << c.name << ": " << out.error().message;
    EXPECT_EQ(out->out.size(), c.want_out) << c.name;
    EXPECT_EQ(out->err.size(), c.want_err) << c.name;
    if (c.success) {
      EXPECT_EQ(out->success, *c.success) << c.name;
    }
  }
  auto missing = run_cli(dir / "none", {}, dir.path(), "", 60s, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::cli_missing);
}

TEST(AiNamesCli, TimeOutAndCancelKillTheWholeProcessGroup) {
  test::TempDir dir;
  const fs::path rec = dir / "rec";
  fs::create_directories(rec);
  const fs::path tool = dir / "bin" / "claude";
  // The script writes its own process id last, so once that file has content the grandchild's id
  // is there as well.
  test::write_tool(tool, "sleep 300 &\necho $! > '" + (rec / "grandchild").string() + "'\necho $$ > '" +
                             (rec / "pid").string() + "'\nsleep 300\n");
  auto pid_in = [&](const char* name) { return static_cast<pid_t>(std::stol(test::read_file(rec / name))); };
  auto both_gone = [&] { return test::process_gone(pid_in("pid")) && test::process_gone(pid_in("grandchild")); };

  auto timed_out = run_cli(tool, {}, dir.path(), "", 1s, nullptr);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), (AiNamesError{ErrorCode::timeout, "no answer within 1 s"}));
  EXPECT_TRUE(test::wait_until(both_gone));

  // The ids of the first run would make the thread raise the flag at once, perhaps before the
  // second tool has started.
  fs::remove(rec / "grandchild");
  fs::remove(rec / "pid");
  std::atomic<bool> stop{false};
  std::thread raise([&] {
    // The shell creates the file before echo fills it, so its existence alone is not enough.
    test::wait_until([&] { return fs::exists(rec / "pid") && fs::file_size(rec / "pid") > 0; });
    stop = true;
  });
  auto cancelled = run_cli(tool, {}, dir.path(), "", 120s, &stop);
  // Joined before the assertions, because an ASSERT that returns with the thread still joinable
  // would end the program through std::terminate.
  raise.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), (AiNamesError{ErrorCode::cancelled, "cancelled"}));
  EXPECT_TRUE(test::wait_until(both_gone));
}

TEST(AiNamesCli, AGrandchildHoldingStdoutDoesNotHangTheCall) {
  test::TempDir dir;
  const fs::path rec = dir / "rec";
  fs::create_directories(rec);
  const fs::path tool = dir / "bin" / "claude";
  // The background sleep keeps the tool's stdout and stderr open after the tool exits.
  test::write_tool(tool, "sleep 300 &\necho $! > '" + (rec / "grandchild").string() + "'\necho '" +
                             result_line("Picnic") + "'\nexit 0\n");
  // stdout gives no end of file while the background sleep lives, up to 300 seconds, so a reader
  // that waited for it would run into the 120 second limit. The call has to end on the tool's own
  // exit.
  auto out = run_cli(tool, {}, dir.path(), "", 120s, nullptr);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->success);
  EXPECT_EQ(out->out, result_line("Picnic") + "\n");
  const auto grandchild = static_cast<pid_t>(std::stol(test::read_file(rec / "grandchild")));
  EXPECT_TRUE(test::wait_until([&] { return test::process_gone(grandchild); }));
}

TEST(AiNamesCli, VersionIsTheFirstPlainWord) {
  // The word may have 40 characters, and 41 are refused rather than cut. Leading white space is
  // skipped. An underscore or a letter outside ASCII makes the whole word unfit, so "v1_2" does
  // not become "v1".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2.0.14 (Claude Code)\n", "2.0.14"},
      {"claude version 2", "claude"},
      {"", std::nullopt},
      {" \n\t 1.0.3-beta+7 x", "1.0.3-beta+7"},
      {std::string(41, '1'), std::nullopt},
      {std::string(40, '1'), std::string(40, '1')},
      {"v1_2", std::nullopt},
      {"\xC3\xA9t\xC3\xA9", std::nullopt},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(version_word(out), want) << out;

  test::TempDir dir;
  const fs::path tool = dir / "bin" / "claude", failing = dir / "bad" / "claude";
  test::write_tool(tool, "[ \"$1\" = --version ] && echo '2.0.14 (Claude Code)'\n");
  // Prints a valid version but exits with 3, so the output alone must not decide.
  test::write_tool(failing, "echo 2.0.14; exit 3\n");
  EXPECT_EQ(cli_version(tool), "2.0.14");
  EXPECT_EQ(cli_version(failing), std::nullopt);
}

TEST(AiNamesCli, TemporaryFoldersArePrivateFreshAndRemovedWithoutFollowingLinks) {
  test::TempDir dir;
  // Puts the new folders inside dir. Being declared after dir, it is undone first, so TMPDIR does
  // not name a folder that is already gone.
  ScopedEnv tmp("TMPDIR", dir.path().c_str());
  auto a = fresh_temp_dir();
  auto b = fresh_temp_dir();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir.path());
  EXPECT_TRUE(a->filename().string().starts_with("lu-ai-" + std::to_string(::getpid()) + "-"));
  struct stat st{};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits as well, so the mode has to be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  test::write_file(dir / "outside" / "keep.txt", "mine");
  test::write_file(*a / "deep" / "er" / "f.txt", "x");
  // Removal has to delete the link itself; following it would empty the folder outside, and
  // keep.txt would be lost.
  fs::create_directory_symlink(dir / "outside", *a / "deep" / "link");
  remove_temp_dir(*a);
  EXPECT_FALSE(fs::exists(*a));
  EXPECT_EQ(test::read_file(dir / "outside" / "keep.txt"), "mine");
  remove_temp_dir(*b);
}

}  // namespace
}  // namespace lu::ai_names
