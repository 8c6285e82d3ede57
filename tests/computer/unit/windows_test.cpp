// The window list's filters, focus_window's choice and its check that the window came
// forward, and the argument words of open, on a fake window manager.
#include "computer/windows.h"

#include <gtest/gtest.h>

#include "computer/fake_ports.h"
#include "tools/dispatch/tools.h"

namespace {

using namespace qelt;
using Log = std::vector<std::string>;

// Builds a window with only handle, title, app and process id set, so each test states just the
// fields it cares about; pid defaults to 0.
computer::DesktopWindow win(std::uint64_t handle, std::string title, std::string app, std::int32_t pid = 0) {
  computer::DesktopWindow w;
  w.info.handle = handle;
  w.info.title = std::move(title);
  w.info.app = std::move(app);
  w.pid = pid;
  return w;
}

// The fixture supplies `desk`, a fake desktop whose windows, active handle, log and activation
// switch the tests set directly.
class Windows : public test::FakeDesktopTest {};

TEST_F(Windows, ListingLeavesOutOwnHelperDesktopAndUntitledWindows) {
  auto tool = win(4, "Panel", "tint2");
  tool.tool = true;
  auto desktop = win(5, "Desktop", "pcmanfm");
  desktop.desktop = true;
  auto minimized = win(9, "Notes", "mousepad");
  minimized.info.minimized = true;
  // Windows 1 and 2 have app "qelt" and "QELT" and drop out, while 3 ("myqelt") and 8 ("qelt.bin")
  // only contain the name and stay; 4 is a tool window, 5 the desktop and 6 has no title.
  desk.windows = {win(1, "QELT", "qelt"), win(2, "Other", "QELT"),  win(3, "Mine", "myqelt"), tool, desktop,
                  win(6, "", "xterm"),    win(7, "Term", ""),      win(8, "Q", "qelt.bin"),  minimized};
  std::vector<std::uint64_t> handles;
  for (const auto& w : computer::list_windows()) handles.push_back(w.handle);
  // Window 7 stays with an empty app and window 9 stays though minimized, so only a missing title
  // drops a window; list order is kept.
  EXPECT_EQ(handles, (std::vector<std::uint64_t>{3, 7, 8, 9}));

  std::atomic<bool> stop{false};
  ToolResult r = tools::run_tool("list_windows", json::Value::object(), "/", stop, std::nullopt);
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.summary, "4 windows");
  // Each line is "title — app  [x, y, w×h]"; an empty app leaves two spaces after the dash, and a
  // minimized window gains " minimized".
  EXPECT_EQ(r.first_text(),
            "Mine — myqelt  [0, 0, 0×0]\nTerm —   [0, 0, 0×0]\nQ — qelt.bin  [0, 0, 0×0]\nNotes — mousepad  [0, 0, 0×0] "
            "minimized");
  desk.windows.clear();
  // An empty list gives the tool's placeholder text rather than an empty string.
  EXPECT_EQ(tools::run_tool("list_windows", json::Value::object(), "/", stop, std::nullopt).first_text(), "(no output)");
}

// Matching ignores case, and among several matches the one earliest in `desk.windows` wins.
TEST_F(Windows, FocusChoosesTheFrontMostMatchByTitleOrApp) {
  desk.windows = {win(1, "QELT", "qelt"), win(2, "Terminal", "notepad"), win(3, "My notes", "editor"),
                  win(4, "Ünïcode Window", "app")};
  struct Case {
    std::string query;
    std::string answer;
    std::uint64_t activated;
  };
  const Case cases[] = {
      {"NOTE", "Brought \"Terminal\" (notepad) to the front.", 2},  // the front window, by its app
      {"my", "Brought \"My notes\" (editor) to the front.", 3},
      {"", "Brought \"Terminal\" (notepad) to the front.", 2},
      {"ÜNÏ", "Brought \"Ünïcode Window\" (app) to the front.", 4},
      {"qelt", "No open window matches \"qelt\".", 0},
      {"NoPe", "No open window matches \"NoPe\".", 0},
  };
  for (const auto& c : cases) {
    desk.log.clear();
    desk.active = 0;
    auto r = computer::focus_window(c.query);
    // The result holds the success sentence, or the failure sentence as its error.
    EXPECT_EQ(r ? *r : r.error(), c.answer) << c.query;
    // A match is activated exactly once; with no match nothing is activated.
    EXPECT_EQ(desk.log, c.activated ? Log{"activate " + std::to_string(c.activated)} : Log{}) << c.query;
  }
}

TEST_F(Windows, FocusSaysSoWhenTheWindowDidNotComeForward) {
  desk.windows = {win(2, "Editor", "gedit", 40), win(3, "Save as", "gedit", 40), win(5, "Other", "x", 41)};
  // Activation leaves the active window at 5, so the check that the window came forward must fail.
  desk.activation_works = false;
  desk.active = 5;
  auto r = computer::focus_window("editor");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't bring \"Editor\" (gedit) to the front.");
  // The check polls every 10 ms for up to 50 polls before giving up.
  EXPECT_EQ(std::count(desk.log.begin(), desk.log.end(), "sleep 10"), 50) << "it waited 500 ms";

  // A dialog of the same program in front counts as the program having come forward.
  desk.active = 3;
  // Window 3 shares process 40 with window 2, which is enough for success.
  EXPECT_EQ(computer::focus_window("editor"), "Brought \"Editor\" (gedit) to the front.");
}

TEST(SplitWords, QuotesGroupAndBackslashesKeep) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"  -a  b ", {"-a", "b"}},
      {"--name \"two words\" 'and more'", {"--name", "two words", "and more"}},
      {R"(a\ b "q\"x" '$HOME;rm')", {"a b", "q\"x", "$HOME;rm"}},
      {"x\"\"", {"x"}},
      {"\"\"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(computer::split_words(c.text), c.words) << c.text;
}

}  // namespace
