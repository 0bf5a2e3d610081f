#include "core/cards/sharecard_dir.hpp"

#include <cstdlib>

namespace lu::sharecard {

std::filesystem::path cards_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  return base / "lumbra-cards";
}

}  // namespace lu::sharecard
