/*
 * Works out the cards folder's path from the environment and inspects what stands there, without
 * creating or changing anything.
 */
#include "core/cards/sharecard_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/platform/fs_calls.hpp"

namespace lu::sharecard {

std::filesystem::path cards_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  return base / "lumbra-cards";
}

Status check_cards_dir(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat looks at the name itself, so a link fails S_ISDIR below even when it points at a folder
  // of this user.
  if (platform::sys::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(Error::from_errno(errno));
  }
  bool ours = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!ours) return fail(Error::denied("the cards folder " + folder.string() + " is not yours alone"));
  return {};
}

}  // namespace lu::sharecard
