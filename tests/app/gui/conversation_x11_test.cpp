// The conversation in a real window on the test display: "Copy" under a finished reply, clicked
// with the pointer, puts the reply's Markdown source on the CLIPBOARD for other programs.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/conversation.h"
#include "support/sandbox.h"
#include "toolkit/gui/x11_window_support.h"
#include "toolkit/ui/window_state.h"

namespace qelt::app {
namespace {

using namespace std::chrono_literals;
using namespace qelt::ui::testing;

class ConversationWindow : public X11Test {};

TEST_F(ConversationWindow, ClickingCopyPutsTheReplysSourceOnTheClipboard) {
  const std::string source = "Here it is, é€✓:\n\n```cpp\nint main() { return 0; }\n```\n\n**Done.**";
  test::set_env("QELT_REVIEW_VIEW", "");
  std::unique_ptr<App> app = App::create(MainWindow{});
  Thread t;
  t.id = "t-copy";
  t.items = {item::User{"Show me a program"}, item::Text{source}};
  app->shared->add_thread_in_front(std::move(t), 0);
  app->current_thread = "t-copy";

  LiveWindow w(window_options(800, 600), [&](ui::Ui& ui) { app->frame(ui); });
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  settle(w);
  std::optional<ui::gfx::Rect> rect;
  ASSERT_TRUE(w.run_in_frame([&](ui::Ui& ui) {
    auto it = ui.window->rects.find(item_id("copy", "t-copy", 1));
    if (it != ui.window->rects.end()) rect = it->second;
  }));
  ASSERT_TRUE(rect) << "Copy was drawn";
  const auto at = drv.geometry(w.xid);
  drv.move(at[0] + static_cast<int>(rect->x + rect->w / 2), at[1] + static_cast<int>(rect->y + rect->h / 2));
  drv.button(1, true);
  drv.button(1, false);
  drv.sync();
  std::optional<std::string> got;
  EXPECT_TRUE(eventually([&] {
    got = xclip_out();
    return got == source;
  })) << (got ? *got : std::string("(nothing)"));
}

}  // namespace
}  // namespace qelt::app
