// Process entry: runs the application and ends the process with its exit code without
// unwinding anything (running jobs end with the process; the application has moved the
// database's log into its file on a clean end).
#include <cstdio>
#include <unistd.h>

#include "shell/assets.hpp"
#include "src/lib.hpp"

int main(int argc, char** argv) {
  int code = lu::app::run(argc, argv, lu::shell::embedded_assets());
  std::fflush(nullptr);
  _exit(code);
}
