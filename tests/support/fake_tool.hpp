// A stand-in for the outside AI tool: a small shell script that the test writes, which
// records what it was given (arguments, environment, working folder, input) in a folder
// of the test and then answers as the case needs. Test use only: failures throw.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lu::test {

// Writes "#!/bin/sh" and `body` to `path` with mode 0755 (its folder made 0755 too).
void write_tool(const std::filesystem::path& path, const std::string& body);

// Shell lines that record into `rec`: the call count (one line per call in "calls"),
// the arguments NUL-separated ("args"), the environment as the tool received it
// ("environ", NUL-separated), the working folder ("cwd") and the whole input ("stdin").
std::string recording(const std::filesystem::path& rec);

// A tool that records and then runs `answer` (shell lines).
std::string recording_tool(const std::filesystem::path& rec, const std::string& answer);

// The NUL-separated entries of a recorded file.
std::vector<std::string> nul_split(const std::string& bytes);

// How many times a recording tool was called.
int calls(const std::filesystem::path& rec);

// Waits for `done` (checked every 10 ms) up to `limit`; answers whether it came true.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

// The process is gone (or a zombie nobody reaped yet).
bool process_gone(pid_t pid);

// Standard base64 decoding of `text` (test use: valid input only).
std::string base64_decode(const std::string& text);

}  // namespace lu::test
