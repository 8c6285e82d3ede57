// The file menu on a headless window, with a recording opener first on the search path.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "toolkit/platform/file_menu.h"
#include "toolkit/platform/headless/headless_window.h"
#include "toolkit/ui/message_loop.h"
#include "toolkit/ui/ui.h"

namespace {

using namespace qelt;
using namespace qelt::ui;
using namespace std::chrono_literals;

// The folders to reveal are kept in first-seen order without repeats, so "/a/one.txt" and
// "/a/three.txt" give "/a" once, ahead of "/b". With no items, the folder alone is opened and its
// parent is revealed. A trailing slash is dropped before the parent is taken, so "/a/dir/" reveals
// "/a". A file at the root reveals "/".
TEST(FileMenuTargets, EachItemKeepsItsOwnFolder) {
  using platform::file_menu_targets;
  auto t = file_menu_targets({"/a/one.txt", "/b/two.txt", "/a/three.txt"}, std::nullopt);
  EXPECT_EQ(t.open, (std::vector<std::string>{"/a/one.txt", "/b/two.txt", "/a/three.txt"}));
  EXPECT_EQ(t.reveal, (std::vector<std::string>{"/a", "/b"}));
  t = file_menu_targets({}, std::string("/a/dir"));
  EXPECT_EQ(t.open, std::vector<std::string>{"/a/dir"});
  EXPECT_EQ(t.reveal, std::vector<std::string>{"/a"});
  t = file_menu_targets({"/top.txt", "/a/dir/"}, std::string("/ignored"));
  EXPECT_EQ(t.reveal, (std::vector<std::string>{"/", "/a"}));
  EXPECT_TRUE(file_menu_targets({}, std::nullopt).open.empty());
}

// frame hands a pending request to the UI once: std::exchange empties ask, so later frames push
// nothing until the test sets another request.
struct AskingApp final : AppHandler {
  std::optional<request::FileMenu> ask;
  void frame(Ui& ui) override {
    if (ask) ui.requests.push_back(*std::exchange(ask, std::nullopt));
  }
  bool close_requested() override { return true; }
};

// A missing file reads as an empty string, which opened() relies on after the log has been
// removed.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FileMenu : public ::testing::Test {
 protected:
  // The script appends its first argument to the log as one line. Owner rights make it runnable,
  // and its folder goes first on PATH, so an xdg-open found through the search path runs it. When
  // PATH is unset, "/usr/bin:/bin" follows it.
  void SetUp() override {
    bin = test::sandbox_root() / "opener-bin";
    std::filesystem::create_directories(bin);
    log = test::sandbox_root() / "opened.log";
    {
      std::ofstream s(bin / "xdg-open");
      s << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    // The raw pointer is taken before ownership moves into the state, so tests can set app->ask
    // later; it stays valid while state holds the app.
    auto a = std::make_unique<AskingApp>();
    app = a.get();
    state.app = std::move(a);
    window = std::make_unique<platform::headless::HeadlessWindow>(state, std::array<std::uint32_t, 2>{800, 600}, 96.0f);
  }

  // Marking a frame as needed before each turn makes the turn run the app's frame, which is where
  // a pending request is pushed.
  void turns(int n) {
    for (int i = 0; i < n; ++i) {
      state.needs_frame = true;
      ASSERT_TRUE(run_message_loop_turn(state));
    }
  }
  void key(KeyKind k) { state.push_event(event::Key{Key{k, 0}, Modifiers{}, 0}); }

  // Opens the menu, then chooses with the keys given.
  void choose(request::FileMenu ask, std::vector<KeyKind> keys) {
    app->ask = std::move(ask);
    // The first turns let the request be pushed and the overlay open before any key arrives; each
    // key then gets its own turn, and the last two let the choice take effect.
    turns(3);
    ASSERT_TRUE(state.shell_overlay != nullptr);
    for (KeyKind k : keys) {
      key(k);
      turns(1);
    }
    turns(2);
    EXPECT_TRUE(state.shell_overlay == nullptr);  // closed by the choice or by Escape
  }

  // The log is polled every 10 ms for up to 30 s and reread whole each time, because the script
  // may write after the choice has been made. Fewer lines than wanted are returned as they are, so
  // the caller's comparison fails instead of hanging.
  std::vector<std::string> opened(std::size_t want) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < end) {
      lines.clear();
      std::istringstream in(read_all(log));
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= want) break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }

  // window is declared last so it is destroyed first, before the state it was built with.
  std::filesystem::path bin, log;
  WindowState state;
  AskingApp* app = nullptr;
  std::unique_ptr<platform::headless::HeadlessWindow> window;
};

TEST_F(FileMenu, OpenShowInFolderAndEscape) {
  const std::string a = "/data/one/a.txt", b = "/data/two/b.txt";
  // Escape runs nothing; the Open that follows is the only thing recorded.
  choose(request::FileMenu{{a}, std::nullopt, 100, 100, false}, {KeyKind::Escape});
  // One Down then Enter picks Open; two Downs pick Show in folder below.
  choose(request::FileMenu{{a}, std::nullopt, 100, 100, false}, {KeyKind::Down, KeyKind::Enter});
  EXPECT_EQ(opened(1), std::vector<std::string>{a});
  // Show in folder with items from two folders opens both folders.
  std::filesystem::remove(log);
  choose(request::FileMenu{{a, b}, std::nullopt, 200, 50, true}, {KeyKind::Down, KeyKind::Down, KeyKind::Enter});
  EXPECT_EQ(opened(2), (std::vector<std::string>{"/data/one", "/data/two"}));
  // A folder alone: Open opens the folder.
  std::filesystem::remove(log);
  choose(request::FileMenu{{}, std::string("/data/one"), 10, 10, false}, {KeyKind::Down, KeyKind::Enter});
  EXPECT_EQ(opened(1), std::vector<std::string>{"/data/one"});
}

}  // namespace
