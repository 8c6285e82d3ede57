// The composer on the test display: a request typed into the real program goes to the model and
// lands in the thread file, and a running turn stops from the Stop button clicked with the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "agent/run_wait.h"
#include "agent/turn_loop.h"
#include "agent/turn_script.h"
#include "agent/turn_start.h"
#include "app/app.h"
#include "base/json.h"
#include "base/text.h"
#include "model/account.h"
#include "os/process.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "toolkit/gui/x11_window_support.h"
#include "toolkit/ui/window_state.h"
#include "app/gui/program_run.h"

namespace qelt::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using program::last_user_texts;
using program::xdotool;

using program::MESSAGES;

// Gives every character of `text` outside ASCII a key of its own on keycodes nobody uses, so
// xdotool finds each one in the keymap and types it without binding a scratch key for the moment
// of the press. A scratch binding is undone as soon as the key is sent, and a program that reads
// the press only after the undo (a loaded machine) looks it up in the restored map and gets no text.
bool bind_keys_for(Display* d, std::string_view text) {
  int lo = 0, hi = 0;
  XDisplayKeycodes(d, &lo, &hi);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  if (!map) return false;
  std::vector<int> free;
  for (int k = lo; k <= hi; ++k) {
    bool empty = true;
    for (int j = 0; j < per; ++j) empty = empty && map[(k - lo) * per + j] == NoSymbol;
    if (empty) free.push_back(k);
  }
  XFree(map);
  std::size_t i = 0, used = 0;
  while (i < text.size()) {
    const char32_t c = qelt::text::next_code_point(text, i);
    if (c < 0x80) continue;
    if (used == free.size()) return false;
    // Latin-1 characters are their own keysyms; the rest use the Unicode keysym range.
    const KeySym ks = c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x1000000 + c);
    if (XKeysymToKeycode(d, ks) != 0) continue;
    KeySym both[2] = {ks, ks};
    XChangeKeyboardMapping(d, free[used++], 2, both, 1);
  }
  XSync(d, False);
  return true;
}

bool has(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

using ComposerProgram = test::DisplayTest;

TEST_F(ComposerProgram, ATypedRequestReachesTheModelAndTheThreadFile) {
  test::FakeService svc;
  svc.enqueue(MESSAGES, test::text_reply("Hello to you."));
  svc.enqueue(MESSAGES, test::text_reply("Next done."));
  const fs::path data = test::make_temp_dir("data");
  test::set_env("QELT_DATA_DIR", data.string());
  test::unset_env("ANTHROPIC_API_KEY");
  account::reset_cache_for_tests();
  ASSERT_TRUE(account::save_account({svc.base_url(), "Pat", "pat@example.test", "tok"}));

  auto env = program::display_env(*display);
  env.emplace_back("QELT_DATA_DIR", data.string());
  program::Screen screen;
  ASSERT_TRUE(screen.d);
  auto run = program::start(env);
  ASSERT_TRUE(run);
  std::vector<Window> mine;
  ASSERT_TRUE(program::eventually([&] { return (mine = screen.windows_of(run->child->pid())).size() == 1; }));
  const std::string w = std::to_string(mine[0]);
  ASSERT_TRUE(xdotool(*display, {"windowactivate", "--sync", w}));

  // The composer has the keys from the first frame.
  const std::string typed = "Hello é€✓";
  ASSERT_TRUE(bind_keys_for(screen.d, typed));
  ASSERT_TRUE(xdotool(*display, {"type", "--delay", "30", typed}));
  ASSERT_TRUE(xdotool(*display, {"key", "Return"}));
  ASSERT_TRUE(svc.wait_for_requests(1, 30s));
  ASSERT_TRUE(program::eventually([&] { return svc.requests_to(MESSAGES).size() == 1; }));
  EXPECT_TRUE(has(last_user_texts(svc.requests_to(MESSAGES)[0]), typed));

  // The thread file holds the request and the reply.
  fs::path file;
  ASSERT_TRUE(program::eventually([&] {
    if (!fs::exists(data / "threads")) return false;
    for (const auto& e : fs::directory_iterator(data / "threads")) {
      const std::string text = test::read_text(e.path());
      if (text.find("Hello to you.") != std::string::npos) {
        file = e.path();
        return true;
      }
    }
    return false;
  }));
  const std::string saved = test::read_text(file);
  EXPECT_NE(saved.find(typed), std::string::npos);

  // The field was emptied: the next request carries only what is typed next.
  ASSERT_TRUE(xdotool(*display, {"type", "--delay", "30", "Next"}));
  ASSERT_TRUE(xdotool(*display, {"key", "Return"}));
  ASSERT_TRUE(program::eventually([&] { return svc.requests_to(MESSAGES).size() == 2; }));
  const std::vector<std::string> second = last_user_texts(svc.requests_to(MESSAGES)[1]);
  EXPECT_TRUE(has(second, "Next"));
  for (const std::string& t : second) EXPECT_EQ(t.find("Hello"), std::string::npos) << t;
}

class ComposerWindow : public ui::testing::X11Test {};

TEST_F(ComposerWindow, ClickingStopEndsASlowTurn) {
  test::FakeService svc;
  // A reply that starts and then takes its time.
  test::Reply slow = test::text_reply("Thinking it over");
  slow.parts.at(2).pause = 60s;
  svc.enqueue("/v1/messages", slow);
  test::use_fake_model(svc);
  test::set_env("QELT_REVIEW_VIEW", "");
  std::unique_ptr<App> app = App::create(MainWindow{});
  app->composer_text = "Take your time";

  // Each frame notes the Stop button's rectangle of the frame before.
  std::mutex seen;
  std::optional<ui::gfx::Rect> rect;
  ui::testing::LiveWindow w(ui::testing::window_options(1000, 700), [&](ui::Ui& ui) {
    app->frame(ui);
    std::lock_guard lock(seen);
    rect.reset();
    for (const ui::A11yNode& e : ui.a11y)
      if (e.name == "Stop")
        if (auto it = ui.window->rects.find(e.id); it != ui.window->rects.end()) rect = it->second;
  });
  ui::testing::Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  ui::testing::settle(w);
  // Enter in the focused composer sends.
  drv.tap(0xff0d);  // Return
  drv.sync();
  ASSERT_TRUE(ui::testing::eventually([&] { return svc.requests_to("/v1/messages").size() == 1; }));
  ASSERT_TRUE(agent::is_run_active(*app->shared));

  // Stop at its rectangle of the last frame.
  ASSERT_TRUE(ui::testing::eventually([&] {
    std::lock_guard lock(seen);
    return rect.has_value();
  }));
  std::unique_lock lock(seen);
  const ui::gfx::Rect stop = *rect;
  lock.unlock();
  const auto at = drv.geometry(w.xid);
  const int x = at[0] + static_cast<int>(stop.x + stop.w / 2), y = at[1] + static_cast<int>(stop.y + stop.h / 2);
  ASSERT_TRUE(xdotool(*display, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}));
  program::expect_turn_stopped(*app->shared);
}

}  // namespace
}  // namespace qelt::app
