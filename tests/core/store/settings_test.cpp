/*
 * Checks the key and value settings kept per job, and the dates revision counter stored among
 * them. Setting a key replaces its row, and reading one tells an absent key from an empty value.
 * The counter is read, raised by one and stored as text, and it starts again at 1 when the stored
 * text is no usable number.
 */
#include "core/store/settings.hpp"

#include <gtest/gtest.h>

#include "core/repair/repair_dates_rev.hpp"
#include "support/jobdb.hpp"

namespace lu::settings {
namespace {

TEST(Settings, AbsentUntilSetAndOneRowPerKey) {
  test::JobDb t;
  // The star unwraps the call's result; what is left is an optional that is empty for an absent
  // key.
  EXPECT_EQ(*get(t.conn, t.job, "layout"), std::nullopt);
  ASSERT_TRUE(set(t.conn, t.job, "layout", ""));
  EXPECT_EQ(*get(t.conn, t.job, "layout"), "");  // an empty value is a value
  ASSERT_TRUE(set(t.conn, t.job, "layout", "month"));
  EXPECT_EQ(*get(t.conn, t.job, "layout"), "month");
  EXPECT_EQ(t.scalar("SELECT count(*) FROM settings WHERE key='layout'"), 1);
  // Keys are per job; a value with quotes is stored as it is.
  EXPECT_EQ(*get(t.conn, t.job + 1, "layout"), std::nullopt);
  ASSERT_TRUE(set(t.conn, t.job, "library", "/x/it's \"here\""));
  EXPECT_EQ(*get(t.conn, t.job, "library"), "/x/it's \"here\"");
}

TEST(Settings, ApplicationWideKeysAreSeenFromEveryJob) {
  test::JobDb t;
  ASSERT_TRUE(set(t.conn, kAppWide, "onboarded", "1"));
  auto second = db::create_job(t.conn);
  ASSERT_TRUE(second);
  auto current = t.scalar("SELECT max(id) FROM jobs");
  EXPECT_EQ(current, *second);
  EXPECT_EQ(*get(t.conn, kAppWide, "onboarded"), "1");
  // A job's lookup does not fall back to the application-wide value; the caller has to ask with
  // kAppWide.
  EXPECT_EQ(*get(t.conn, current, "onboarded"), std::nullopt);
}

TEST(Settings, SetJoinsTheCallersTransaction) {
  test::JobDb t;
  {
    auto tx = db::begin_transaction(t.conn);
    // The write must not commit by itself, or the rollback below could not undo it.
    ASSERT_TRUE(set(t.conn, t.job, "k", "v"));
  }  // dropped: rolled back
  EXPECT_EQ(*get(t.conn, t.job, "k"), std::nullopt);
}

TEST(RepairDatesRev, CountsUpFromWhatIsStored) {
  test::JobDb t;
  struct Case {
    std::optional<const char*> stored;
    const char* after;
  };
  const Case cases[] = {
      {std::nullopt, "1"}, {"5", "6"},   {"+7", "8"}, {"-3", "-2"}, {"-1", "0"},
      {"abc", "1"},        {" 5", "1"},  {"5 ", "1"}, {"", "1"},     {"+", "1"},
      {"+-4", "1"},        {"99999999999999999999", "1"},  // out of range
      {"9223372036854775807", "1"},                      // no successor
      {"-9223372036854775808", "-9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    // Without this the absent case and the others could see an earlier row's value.
    t.exec("DELETE FROM settings");
    if (c.stored) ASSERT_TRUE(set(t.conn, t.job, "dates_rev", *c.stored));
    ASSERT_TRUE(repair::bump_dates_rev(t.conn, t.job));
    EXPECT_EQ(*get(t.conn, t.job, "dates_rev"), c.after);
  }
  // Goes on from the last case, so -9223372036854775807 becomes -9223372036854775806.
  ASSERT_TRUE(repair::bump_dates_rev(t.conn, t.job));
  EXPECT_EQ(*get(t.conn, t.job, "dates_rev"), "-9223372036854775806");
  EXPECT_EQ(*get(t.conn, t.job + 1, "dates_rev"), std::nullopt);
}

}  // namespace
}  // namespace lu::settings
