// The tray's portable parts: closing to the tray, the notice queue, notify_person's answer, the
// tray log, the notice as shown with and without an icon, and the icon's picture.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "agent/app_cells.h"
#include "agent/tray_link.h"
#include "app/app.h"
#include "app/linux/tray_bus.h"
#include "app/winctl.h"
#include "base/json.h"
#include "os/env.h"
#include "support/sandbox.h"
#include "tools/dispatch/arms.h"

namespace qelt::winctl {
namespace {

// Records the requests posted to a published tray thread.
struct Posts {
  // Each posted request with its numeric argument, in posting order.
  std::vector<std::pair<TrayMessage, std::uint32_t>> got;
  void install() {
    // Returning true reports each post as delivered.
    install_tray_post([this](TrayMessage m, std::uint32_t w) {
      got.emplace_back(m, w);
      return true;
    });
  }
};

// Each test starts with no tray hook, no pending notice, and QUITTING and STILL_RUNNING_SHOWN both
// cleared, so a close behaves as the first.
class TrayTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    install_tray_post(nullptr);
    // Taking the pending notice and discarding it empties what an earlier test left.
    with_pending_notice([](std::optional<Notice>) {});
    app::QUITTING.store(false);
    app::STILL_RUNNING_SHOWN.store(false);
  }
  void TearDown() override { install_tray_post(nullptr); }
  // An App that starts no thread of its own.
  std::unique_ptr<app::App> review_app() {
    test::set_env("QELT_REVIEW_VIEW", "bare");
    return app::App::create(app::MainWindow{});
  }
  // Hands out the pending notice and leaves none behind.
  std::optional<Notice> take() {
    std::optional<Notice> out;
    with_pending_notice([&](std::optional<Notice> n) { out = std::move(n); });
    return out;
  }
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// close_requested answers false both times and saves the settings. The first close queues the
// still-running notice and posts Hide then Balloon; the second posts only Hide and queues nothing.
TEST_F(TrayTest, FirstCloseHidesAndNotifiesTheSecondOnlyHides) {
  auto app = review_app();
  Posts posts;
  posts.install();
  app->settings.model = "claude-test-model";
  EXPECT_FALSE(app->close_requested());
  EXPECT_TRUE(std::filesystem::exists(data_dir / "settings.json"));
  auto first = take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "QELT is still running");
  EXPECT_EQ(first->body,
            "It keeps its wakeups, webhooks and notifications going. Open it from the tray, or quit from the tray menu.");
  EXPECT_EQ(first->kind, NoticeKind::StillRunning);

  EXPECT_FALSE(app->close_requested());
  EXPECT_FALSE(take().has_value());
  const std::vector<std::pair<TrayMessage, std::uint32_t>> want = {
      {TrayMessage::Hide, 0}, {TrayMessage::Balloon, 0}, {TrayMessage::Hide, 0}};
  EXPECT_EQ(posts.got, want);
}

TEST_F(TrayTest, WithoutATrayThreadACloseOnlySavesTheSettings) {
  auto app = review_app();
  EXPECT_FALSE(app->close_requested());
  EXPECT_TRUE(std::filesystem::exists(data_dir / "settings.json"));
  // The notice waits, never shown, and nothing was posted anywhere.
  EXPECT_TRUE(take().has_value());
  EXPECT_FALSE(tray_published());
}

// Titles are cut to 63 characters and bodies to 255, counted in characters, not bytes. 70 two-byte
// characters (140 bytes) become 63 (126 bytes), and a four-byte character counts as one, leaving
// room for 62 x's.
TEST_F(TrayTest, NoticeTextsAreCutByCharacters) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  struct Case {
    std::string title, body, want_title, want_body;
  };
  const Case cases[] = {
      {repeat("t", 70), repeat("b", 255), repeat("t", 63), repeat("b", 255)},
      {repeat(e, 70), repeat(e, 256), repeat(e, 63), repeat(e, 255)},
      {"\xF0\x9F\x99\x82" + repeat("x", 70), repeat("\xF0\x9F\x99\x82", 300), "\xF0\x9F\x99\x82" + repeat("x", 62),
       repeat("\xF0\x9F\x99\x82", 255)},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    notify(c.title, c.body);
    auto n = take();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, c.want_title);
    EXPECT_EQ(n->body, c.want_body);
  }
}

// A newer notice replaces a waiting one. The first resolves to true at once, as if shown, while
// the second has no outcome yet. Each notify posts, so two requests are recorded.
TEST_F(TrayTest, OfTwoNoticesOnlyTheSecondShowsAndTheFirstCountsAsShown) {
  Posts posts;
  posts.install();
  auto first = notify("one", "1");
  auto second = notify("two", "2");
  EXPECT_EQ(first->wait(std::chrono::milliseconds(0)), true);
  EXPECT_FALSE(second->wait(std::chrono::milliseconds(0)).has_value());
  // The tray thread takes the second on the first request and nothing on the next.
  std::vector<std::string> shown;
  for (int i = 0; i < 2; ++i)
    with_pending_notice([&](std::optional<Notice> n) {
      if (n) shown.push_back(n->title);
    });
  EXPECT_EQ(shown, std::vector<std::string>{"two"});
  EXPECT_EQ(posts.got.size(), 2u);
}

TEST_F(TrayTest, NotifyPersonAnswersWhetherTheNoticeCouldShow) {
  // Builds a notify_person call with an empty workdir and an unset stop flag, and returns its
  // result.
  auto run = [](std::string_view input) {
    const json::Value value = json::parse(input).value();
    const std::filesystem::path workdir;
    const std::atomic<bool> stop{false};
    tools::Call call{"notify_person", value, workdir, stop, std::nullopt};
    return tools::arms::notify_person(call);
  };
  // No tray thread yet: queued, and that counts as shown.
  ToolResult queued = run(R"({"title":"Build done","body":"All green"})");
  EXPECT_FALSE(queued.is_error);
  EXPECT_EQ(queued.first_text(), "The notification is showing.");
  EXPECT_EQ(take()->body, "All green");

  // A tray thread that shows, and one whose notification service does not answer.
  for (bool ok : {true, false}) {
    // The fake tray settles the waiting notice's outcome when a Balloon is posted: true for shown,
    // false for a service that did not answer. A false outcome makes the tool result an error.
    install_tray_post([ok](TrayMessage m, std::uint32_t) {
      if (m == TrayMessage::Balloon)
        with_pending_notice([ok](std::optional<Notice> n) {
          if (n) n->outcome->settle(ok);
        });
      return true;
    });
    ToolResult r = run(R"({"title":"Done"})");
    EXPECT_EQ(r.is_error, !ok);
    EXPECT_EQ(r.first_text(), ok ? "The notification is showing."
                                 : "The notification couldn't be shown: no notification service answered.");
  }
}

// shown_notice rewrites the still-running body to point at the notice's buttons, and sets
// open_and_quit, only when there is no icon. A plain notice never gets buttons.
TEST_F(TrayTest, TheShownNoticeTellsOfTheButtonsWhenThereIsNoIcon) {
  const Notice close{std::string(STILL_RUNNING_TITLE), std::string(STILL_RUNNING_BODY), nullptr, NoticeKind::StillRunning};
  ShownNotice with_icon = shown_notice(close, true);
  EXPECT_EQ(with_icon.body, STILL_RUNNING_BODY);
  EXPECT_FALSE(with_icon.open_and_quit);
  ShownNotice without = shown_notice(close, false);
  EXPECT_EQ(without.body,
            "It keeps its wakeups, webhooks and notifications going. Open it or quit it with the buttons of this notice.");
  EXPECT_TRUE(without.open_and_quit);
  // A plain notice keeps its texts; an empty body shows as one blank.
  ShownNotice plain = shown_notice(Notice{"Title", "", nullptr, NoticeKind::Plain}, false);
  EXPECT_EQ(plain.title, "Title");
  EXPECT_EQ(plain.body, " ");
  EXPECT_FALSE(plain.open_and_quit);
}

// Each line starts with digits and a space. tray_add_line writes Absent as "none" and the window
// in hex, so 0 is "0x0".
TEST_F(TrayTest, TrayLogLines) {
  append_tray_log(tray_add_line(true, IconKind::XEmbed, 0x1c00003));
  append_tray_log(tray_add_line(false, IconKind::Absent, 0));
  append_tray_log("balloon: false");
  std::ifstream in(data_dir / "tray.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  const std::regex shape(R"(^\d+ .+$)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, shape)) << l;
  EXPECT_TRUE(lines[0].ends_with(" tray add: true icon XEmbed window 0x1c00003")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" tray add: false icon none window 0x0")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" balloon: false"));
  // No data folder: the line is dropped quietly.
  std::filesystem::remove_all(data_dir);
  append_tray_log("lost");
  EXPECT_FALSE(std::filesystem::exists(data_dir / "tray.log"));
}

// RGBA bytes, four per pixel. An alpha above 200 counts a pixel as opaque, and more than an eighth
// of the 64 by 64 must be.
TEST_F(TrayTest, TheIconPictureAndItsFallback) {
  const std::vector<std::uint8_t> logo = tray_picture(64);
  ASSERT_EQ(logo.size(), 64u * 64 * 4);
  std::size_t opaque = 0;
  for (std::size_t i = 3; i < logo.size(); i += 4) opaque += logo[i] > 200;
  EXPECT_GT(opaque, 64u * 64 / 8);  // the logo covers a good part of the square

  // Input that isn't a PNG gives a fallback: a square from 8 to 23 on each axis in one fixed
  // colour, with transparent pixels just outside it.
  const std::vector<std::uint8_t> fallback = tray_picture_from("not a png", 32);
  ASSERT_EQ(fallback.size(), 32u * 32 * 4);
  auto at = [&](int x, int y) { return &fallback[(static_cast<std::size_t>(y) * 32 + x) * 4]; };
  EXPECT_EQ(std::vector<std::uint8_t>(at(8, 8), at(8, 8) + 4), (std::vector<std::uint8_t>{0x93, 0xA7, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<std::uint8_t>(at(23, 23), at(23, 23) + 4), (std::vector<std::uint8_t>{0x93, 0xA7, 0xFF, 0xFF}));
  EXPECT_EQ(at(7, 8)[3], 0);
  EXPECT_EQ(at(24, 23)[3], 0);
}

// The listening socket accepts but never speaks, standing for a bus that never answers. The
// environment variable points at it for the call and is put back afterwards.
TEST_F(TrayTest, ASessionBusThatNeverAnswersIsGivenUp) {
  // A socket that takes connections and never says a word.
  const std::filesystem::path path = data_dir / "bus";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit sun_path with a byte to spare for the terminating nul, which the zeroed
  // struct supplies.
  ASSERT_LT(path.native().size(), sizeof addr.sun_path);
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // Saved so the old address can be restored, or the variable removed when there was none.
  const auto before = os::get_env("DBUS_SESSION_BUS_ADDRESS");
  test::set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path.string());
  GDBusConnection* bus = linux_tray::open_session_bus();  // returns instead of waiting for good
  EXPECT_EQ(bus, nullptr);
  if (bus) g_object_unref(bus);
  if (before)
    test::set_env("DBUS_SESSION_BUS_ADDRESS", *before);
  else
    test::unset_env("DBUS_SESSION_BUS_ADDRESS");
  ::close(fd);
}

}  // namespace
}  // namespace qelt::winctl
