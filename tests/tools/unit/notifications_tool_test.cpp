// recent_notifications over fixture databases.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "state/clock.h"
#include "support/notify_fixture.h"
#include "support/sandbox.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

using test::toast_row;

// Runs recent_notifications with the fixture's data folder and stop flag. db() is the file the
// tests fill with fixture rows.
class RecentNotifications : public test::DataDirTest {
 protected:
  ToolResult run(std::string_view input) {
    return run_tool("recent_notifications", json::parse(input).value(), data_dir, stop, std::nullopt);
  }
  std::filesystem::path db() const { return data_dir / "notifications.db"; }
  std::atomic<bool> stop{false};
};

TEST_F(RecentNotifications, NewestFirstOnOneLineEach) {
  // Times are in milliseconds, as passed to format_local_time. The second row is 3,600,000 ms, one
  // hour, later.
  const std::int64_t t = 1'800'000'000'000;
  test::write_notifications(db(), {toast_row(1, "Vendor.Mail_1a2b3c!App", {"Build failed", "main &amp; dev"}, t),
                                   toast_row(2, "C:\\Tools\\builder.exe", {"Done"}, t + 3'600'000)});
  // The newer row comes first. "C:\Tools\builder.exe" is shown as "builder", and
  // "Vendor.Mail_1a2b3c!App" as "Mail_1a2b3c". Text parts are joined by " / ", and "&amp;" becomes
  // "&".
  ToolResult r = run("{}");
  ASSERT_FALSE(r.is_error) << r.first_text();
  EXPECT_EQ(r.summary, "2 notifications");
  EXPECT_EQ(r.first_text(), fmt::format("{}  builder: Done\n{}  Mail_1a2b3c: Build failed / main & dev",
                                        clock::format_local_time(t + 3'600'000), clock::format_local_time(t)));
}

TEST_F(RecentNotifications, LimitIsKeptBetweenOneAndFifty) {
  std::vector<test::NotificationRow> rows;
  for (std::int64_t id = 1; id <= 60; ++id) rows.push_back(toast_row(id, "Mail", {fmt::format("n{}", id)}));
  test::write_notifications(db(), rows);
  struct Case {
    std::string input;
    std::string summary;
  };
  // With no limit the tool returns 15 rows. An integer limit is clamped to 1..50, so 0 and -3 give
  // 1 and 500 gives 50. A fraction, a string, or a number beyond the signed 64-bit range falls
  // back to 15.
  const Case cases[] = {
      {"{}", "15 notifications"},
      {R"({"limit": 0})", "1 notifications"},
      {R"({"limit": -3})", "1 notifications"},
      {R"({"limit": 2})", "2 notifications"},
      {R"({"limit": 500})", "50 notifications"},
      {R"({"limit": 2.5})", "15 notifications"},
      {R"({"limit": "3"})", "15 notifications"},
      {R"({"limit": 18446744073709551615})", "15 notifications"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.input).summary, c.summary) << c.input;
  // With a limit of 1, the single line kept is n60, the last row written.
  EXPECT_TRUE(run(R"({"limit": 1})").first_text().ends_with("  Mail: n60"));
}

TEST_F(RecentNotifications, NoRowsIsNotAnErrorButNoDatabaseIs) {
  // No file has been written yet, so the open fails and SQLite's own message is passed on after
  // the tool's prefix.
  ToolResult missing = run("{}");
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.first_text(), "Couldn't open the notification database: unable to open database file");

  // This row is built by hand and marked "tile", unlike the toast_row rows. The database opens but
  // none of its rows is listed, which gives an empty success rather than an error.
  test::write_notifications(db(), {{1, std::string("Mail"), test::payload_of({"a tile"}), nullptr, "tile"}});
  ToolResult none = run("{}");
  EXPECT_FALSE(none.is_error);
  EXPECT_EQ(none.summary, "0 notifications");
  EXPECT_EQ(none.first_text(), "No notifications.");
}

}  // namespace
}  // namespace qelt::tools
