/*
 * Checks that event_name turns free text into a single usable folder name.
 */
#include "core/organize/organize_event_name.hpp"

#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lu::organize {
namespace {

// Underscores and hyphens become spaces, separators vanish and control characters turn into
// underscores. Input with nothing usable left gives "_".
TEST(OrganizeEventName, TidiedCutAndSafe) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"summer_in-lisbon", "summer in lisbon"},
      {"  Trip to: Rome?  ", "Trip to Rome"},
      {"..", "_"},
      {"a/../b", "a..b"},  // one component, not ".."
      {"con", "_con"},
      {"", "_"},
      {"x\x01y", "x_y"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_name(c.in), c.want) << c.in;
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\xC3\xA9";  // 100 characters
  // The limit counts characters, not bytes: 80 of these take 160 bytes.
  EXPECT_EQ(text::scalar_count(event_name(hundred)), 80u);
}

}  // namespace
}  // namespace lu::organize
