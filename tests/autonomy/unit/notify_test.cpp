// The notification reader on fixture databases, the names and texts it reads, the watch filter,
// and the monitor's recording (without the bus).
#include "autonomy/notify.h"

#include <gtest/gtest.h>

#include "autonomy/notify_monitor.h"
#include "autonomy/watch.h"
#include "os/files.h"
#include "support/notify_fixture.h"
#include "support/sandbox.h"

namespace qelt::notify {
namespace {

using test::Blob;
using test::NotificationRow;
using test::toast_row;

TEST(NotifyNames, AppNamesOfPrimaryIds) {
  struct Case {
    std::string primary, name;
  };
  const Case cases[] = {
      {"Vendor.Mail_1a2b3c!App", "Mail_1a2b3c"},
      {"Vendor.Shell.Explorer", "Explorer"},
      {"C:\\Program Files\\Tools\\builder.exe", "builder"},
      {"tool.exe.exe", "tool"},
      {"Tool.EXE", "EXE"},                // only the lower-case ending is removed
      {"a.b!c.d", "b"},                   // the part after "!" is dropped first
      {"Vendor.", "Vendor."},             // nothing after the dot: the whole id
      {"!App", "!App"},
      {"", ""},
      {"Mail", "Mail"},
  };
  for (const Case& c : cases) EXPECT_EQ(app_name(c.primary), c.name) << c.primary;
}

TEST(NotifyNames, TextsOfPayloads) {
  struct Case {
    std::string payload, text;
  };
  const Case cases[] = {
      {"<toast><text>Build failed</text><text>main &amp; dev</text></toast>", "Build failed\nmain & dev"},
      {"<text>&amp;lt;</text>", "&lt;"},
      {"<text>&lt;b&gt; &quot;q&quot; &apos;a&apos; &#39;b&#39;</text>", "<b> \"q\" 'a' 'b'"},
      {"<toast><text/></toast>", ""},
      {"<text id=\"1\"/><text id=\"2\">  second \n</text>", "second"},
      {"<text>   </text><text>kept</text>", "kept"},
      {"<text>one</text><text>unclosed", "one"},
      {"<text>one</text><text", "one"},  // a "<text" with no ">" after it ends the scan
      {"no elements", ""},
      {"<text hint-style=\"title\">Title</text>", "Title"},
  };
  for (const Case& c : cases) EXPECT_EQ(toast_text(c.payload), c.text) << c.payload;
}

TEST(NotifyWatchFilter, PassesOverBlankOwnAndMuted) {
  const std::vector<Toast> toasts = {
      {1, "Mail", "  \n ", 0},     {2, "QELT", "done", 0},   {3, "my-Qelt-helper", "x", 0},
      {4, "Slack", "hi", 0},       {5, "Mail", "Build failed", 0}, {6, "SLACK", "again", 0},
  };
  const std::vector<std::string> muted = {"slack"};
  std::vector<std::int64_t> passed;
  std::size_t pos = 0;
  while (const Toast* t = next_watched(toasts, pos, muted)) passed.push_back(t->id);
  EXPECT_EQ(passed, std::vector<std::int64_t>{5});
  EXPECT_EQ(pos, toasts.size());
}

TEST(NotifyTriage, PromptNamesThePlatformsNotifications) {
  const std::string windows = autonomy::triage_prompt(os::WINDOWS_TEXTS);
  EXPECT_EQ(windows.size(), 835u);
  EXPECT_TRUE(windows.starts_with("You triage Windows notifications for QELT, an AI agent that works on this "));
  EXPECT_TRUE(windows.ends_with(
      "one object per notification: {\"id\": <id>, \"act\": true|false, \"task\": \"what QELT should do, if act\"}."));
  EXPECT_TRUE(autonomy::triage_prompt(os::LINUX_TEXTS).starts_with("You triage desktop notifications for QELT,"));
}

class NotifyReader : public test::DataDirTest {
 protected:
  std::filesystem::path db() const { return data_dir / "notifications.db"; }
};

TEST_F(NotifyReader, RowsInQueryOrderWithTheirTimesAndWrongTypesSkipped) {
  const std::int64_t t1 = 1'800'000'000'000;
  std::vector<NotificationRow> rows = {
      toast_row(1, "Vendor.Mail_1a2b3c!App", {"Build failed", "main &amp; dev"}, t1),
      toast_row(2, "C:\\Tools\\builder.exe", {"Done"}, t1 + 60'000),
      {3, std::string("Vendor.Shell.Explorer"), test::payload_of({"No time"}), nullptr, "toast"},
      {4, std::string("Before1970"), test::payload_of({"Old"}), std::int64_t{5}, "toast"},
      {5, std::string("Mail"), nullptr, test::filetime_of(t1), "toast"},  // NULL payload: empty text
      {6, Blob{"Vendor.Blob"}, test::payload_of({"bad id type"}), test::filetime_of(t1), "toast"},
      {7, std::string("Mail"), std::string("<text>payload as text</text>"), test::filetime_of(t1), "toast"},
      {8, std::string("Mail"), test::payload_of({"time as text"}), std::string("soon"), "toast"},
      {9, std::string("Mail"), test::payload_of({"time as real"}), 1.5, "toast"},
      {10, std::string("Mail"), Blob{"<text>bad \xff byte</text>"}, test::filetime_of(t1), "toast"},
      {11, std::string("Mail"), test::payload_of({"a tile"}), test::filetime_of(t1), "tile"},
      {12, std::string("Bad\xff"), test::payload_of({"bad name"}), test::filetime_of(t1), "toast"},
  };
  test::write_notifications(db(), rows);

  auto toasts = query_toasts(WATCH_TAIL, 0);
  ASSERT_TRUE(toasts) << toasts.error();
  const std::vector<Toast> expected = {
      {1, "Mail_1a2b3c", "Build failed\nmain & dev", t1},
      {2, "builder", "Done", t1 + 60'000},
      {3, "Explorer", "No time", 0},
      {4, "Before1970", "Old", 0},
      {5, "Mail", "", t1},
      {10, "Mail", "bad \xEF\xBF\xBD byte", t1},
  };
  EXPECT_EQ(*toasts, expected);

  auto newest = query_toasts(RECENT_TAIL, 2);
  ASSERT_TRUE(newest) << newest.error();
  ASSERT_EQ(newest->size(), 1u);  // the two newest toast rows: 12 skipped, 10 read
  EXPECT_EQ(newest->at(0).id, 10);
  EXPECT_EQ(max_id(), 12);
}

TEST_F(NotifyReader, ReadingNeverChangesTheFile) {
  test::write_notifications(db(), {toast_row(1, "Mail", {"a"}), toast_row(2, "Mail", {"b"})});
  const std::string before = test::read_text(db());
  ASSERT_TRUE(query_toasts(WATCH_TAIL, 0));
  ASSERT_TRUE(query_toasts(RECENT_TAIL, 50));
  EXPECT_EQ(max_id(), 2);
  EXPECT_EQ(test::read_text(db()), before);
}

TEST_F(NotifyReader, OpenErrorsAndAnEmptyTable) {
  auto missing = query_toasts(RECENT_TAIL, 15);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Couldn't open the notification database: unable to open database file");
  EXPECT_FALSE(max_id());
  EXPECT_FALSE(std::filesystem::exists(db()));  // never created by a read

  test::write_notifications(db(), {});
  EXPECT_FALSE(max_id());
  auto none = query_toasts(RECENT_TAIL, 15);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  test::write_text(db(), "not a database, just text");
  auto garbage = query_toasts(RECENT_TAIL, 15);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "file is not a database");
}

TEST_F(NotifyReader, ALockedDatabaseIsAnErrorAtOnce) {
  test::write_notifications(db(), {toast_row(1, "Mail", {"a"})}, schema::Journal::rollback);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
  auto locked = query_toasts(RECENT_TAIL, 15);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "database is locked");
  EXPECT_FALSE(max_id());
  sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(query_toasts(RECENT_TAIL, 15));
}

TEST_F(NotifyReader, WindowsPlaceNeedsLocalAppData) {
  test::unset_env("LOCALAPPDATA");
  auto unset = database_path(os::WINDOWS_NOTIFICATION_DATABASE);
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error(), "No LOCALAPPDATA.");
  test::set_env("LOCALAPPDATA", "/base");
  EXPECT_EQ(database_path(os::WINDOWS_NOTIFICATION_DATABASE).value(),
            std::filesystem::path("/base") / "Microsoft\\Windows\\Notifications\\wpndatabase.db");
  EXPECT_EQ(database_path(os::LINUX_NOTIFICATION_DATABASE).value(), data_dir / "notifications.db");
}

// The monitor's recording, straight into the database: names and texts come back as sent.
TEST_F(NotifyReader, RecordedNotificationsReadBackAsSent) {
  struct Case {
    std::string app, entry, summary, body, name, text;
  };
  const Case cases[] = {
      {"Mail", "", "Build failed", "main & dev", "Mail", "Build failed\nmain & dev"},
      {"", "org.example.Builder", "Done", "", "org_example_Builder", "Done"},
      {"my.app!x\\y", "ignored", "<b>&lt;</b>", "'q' \"r\"", "my_app_x_y", "<b>&lt;</b>\n'q' \"r\""},
      {"Tool.exe", "", " </text> ", "two\nlines", "Tool_exe", "</text>\ntwo\nlines"},
  };
  std::uint64_t now = 1'800'000'000'000;
  for (const Case& c : cases) ASSERT_TRUE(record_notification(db(), c.app, c.entry, c.summary, c.body, now++));
  auto toasts = query_toasts(WATCH_TAIL, 0);
  ASSERT_TRUE(toasts) << toasts.error();
  ASSERT_EQ(toasts->size(), std::size(cases));
  for (std::size_t i = 0; i < toasts->size(); ++i) {
    EXPECT_EQ(toasts->at(i).app, cases[i].name) << i;
    EXPECT_EQ(toasts->at(i).text, cases[i].text) << i;
    EXPECT_EQ(toasts->at(i).arrived, static_cast<std::int64_t>(1'800'000'000'000 + i));
  }
  EXPECT_EQ(os::get_mode(db()).value() & 0777, 0600u);
}

TEST_F(NotifyReader, RecordingKeepsTheNewestThousandAndNeverReusesIds) {
  std::vector<NotificationRow> seeded;
  for (int id = 1; id <= KEPT_ROWS - 2; ++id) seeded.push_back(toast_row(id, "Mail", {"n"}));
  test::write_notifications(db(), seeded);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(record_notification(db(), "Mail", "", "n", "", 1));
  auto toasts = query_toasts("where n.Id > ?1 order by n.Id asc", 0);
  ASSERT_TRUE(toasts) << toasts.error();
  ASSERT_EQ(toasts->size(), static_cast<std::size_t>(KEPT_ROWS));
  EXPECT_EQ(toasts->front().id, 6);
  EXPECT_EQ(toasts->back().id, KEPT_ROWS + 5);

  // Emptied by hand, the table still counts on.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
  sqlite3_exec(other, "delete from Notification", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(record_notification(db(), "Mail", "", "next", "", 1));
  EXPECT_EQ(max_id(), KEPT_ROWS + 6);
}

TEST_F(NotifyReader, AFailedRecordingSaysWhyAndKeepsNothing) {
  test::write_notifications(db(), {toast_row(1, "Mail", {"a"})});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "create trigger refuse before insert on Notification begin select raise(abort, 'refused'); end;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  auto r = record_notification(db(), "Chat", "", "hi", "", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  auto toasts = query_toasts("where n.Id > ?1 order by n.Id asc", 0);
  ASSERT_TRUE(toasts) << toasts.error();
  ASSERT_EQ(toasts->size(), 1u);
  EXPECT_EQ(toasts->front().app, "Mail");
  // The next recording is not held up by a transaction left open.
  sqlite3* cleanup = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &cleanup), SQLITE_OK);
  sqlite3_exec(cleanup, "drop trigger refuse", nullptr, nullptr, nullptr);
  sqlite3_close(cleanup);
  EXPECT_TRUE(record_notification(db(), "Chat", "", "hi", "", 1));
}

TEST_F(NotifyReader, TheTailMustHoldExactlyOneParameter) {
  test::write_notifications(db(), {toast_row(1, "Mail", {"a"})});
  struct Case {
    std::string tail, error;
  };
  const Case cases[] = {
      {"where n.Id > ?1 and n.Id < ?2", "The notification query has 2 parameters instead of 1."},
      {"order by n.Id", "The notification query has 0 parameters instead of 1."},
      {"where n.Nope = ?1", "no such column: n.Nope"},
  };
  for (const Case& c : cases) {
    auto r = query_toasts(c.tail, 1);
    ASSERT_FALSE(r) << c.tail;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace qelt::notify
