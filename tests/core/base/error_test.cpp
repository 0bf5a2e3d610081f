/*
 * Checks the error type at its borders: cleaning up text that is not valid UTF-8, passing results
 * to and from std::expected, and mapping errno values to error kinds.
 */
#include "core/base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <expected>
#include <type_traits>

namespace lu {
namespace {

// A cut-off sequence yields one replacement character, while an encoded surrogate yields one for
// each of its three bytes. The literal before "b" is split because a hex escape would otherwise
// take the b as another digit.
TEST(Error, LossyUtf8ReplacesOnlyInvalidSequences) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                       // truncated two-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},       // camera emoji
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

// Result is std::expected under another name that may not be dropped: values and errors
// cross between the two unchanged, and fail() converts to any Result.
TEST(Error, ResultConvertsBothWaysWithStdExpected) {
  // Checked at compile time, so a lost conversion breaks the build instead of failing a test.
  static_assert(std::is_convertible_v<std::expected<int, Error>, Result<int>>);
  static_assert(std::is_convertible_v<Result<int>, std::expected<int, Error>>);
  static_assert(std::is_convertible_v<std::unexpected<Error>, Status>);

  std::expected<int, Error> plain = 7;
  Result<int> value = plain;
  EXPECT_EQ(value.value(), 7);
  Result<int> failed = fail(Error::invalid_data("bad"));
  std::expected<int, Error> back = failed;
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().kind, ErrorKind::invalid_data);
  EXPECT_EQ(back.error().text, "bad");

  Status ok = {};
  EXPECT_TRUE(ok);
  ok = fail_errno(ENOENT);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().kind, ErrorKind::not_found);
}

TEST(Error, ErrnoKinds) {
  EXPECT_EQ(Error::from_errno(EEXIST).kind, ErrorKind::already_exists);
  EXPECT_EQ(Error::from_errno(ENOENT).kind, ErrorKind::not_found);
  EXPECT_EQ(Error::from_errno(EACCES).kind, ErrorKind::permission_denied);
  // An errno without a kind of its own falls back to `other`.
  EXPECT_EQ(Error::from_errno(EIO).kind, ErrorKind::other);
  // The text joins the system's message with the number, so the code stays readable whatever the
  // kind.
  EXPECT_EQ(Error::from_errno(ENOENT).text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lu
