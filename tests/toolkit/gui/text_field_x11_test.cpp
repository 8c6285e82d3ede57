// A text field in a real X window: typed into with XTest, selected with the pointer, copied to
// and pasted from the X clipboard as another program sees it.
#include "x11_window_support.h"
#include "toolkit/widgets/text_field.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace {

using namespace qelt;
using namespace qelt::ui;
using namespace qelt::ui::testing;

constexpr Id kField = 0x7f2e;
constexpr float kLeft = 20, kTop = 20;  // the field's corner; its text starts 11 further right

// A 400 x 36 field that keeps the focus. Runs on the window's thread; the test reads and sets
// the text through run_in_frame.
struct FieldView {
  std::string text;
  void operator()(Ui& ui) {
    ui.window->focus = kField;
    NodeStyle place = NodeStyle::row();
    place.position = Position::absolute(0, 0, 0, 0, kLeft, kTop);
    TextFieldOptions o;
    o.placeholder = "Ask anything";
    o.width = SizeMode::fixed(400);
    o.height = 36;
    ui.node(place, [&](Ui& u) { (void)text_field(u, kField, text, o); });
  }
};

class TextFieldOnX11 : public X11Test {
 protected:
  std::string text_of(LiveWindow& w) {
    std::string t;
    EXPECT_TRUE(w.run_in_frame([&](Ui&) { t = view->text; }));
    return t;
  }
  bool text_becomes(LiveWindow& w, const std::string& want) {
    return eventually([&] { return text_of(w) == want; });
  }
  void set_text(LiveWindow& w, std::string t) {
    ASSERT_TRUE(w.run_in_frame([&](Ui&) { view->text = std::move(t); }));
  }
  static void ctrl(Driver& drv, unsigned long keysym) {
    drv.key(XK_Control_L, true);
    drv.tap(keysym);
    drv.key(XK_Control_L, false);
  }

  std::shared_ptr<FieldView> view = std::make_shared<FieldView>();
};

TEST_F(TextFieldOnX11, TypedCharactersArriveExactly) {
  const std::u32string typed = U"Hello, wörld é€✓";
  Driver drv;
  drv.borrow_keys(typed);
  LiveWindow w(window_options(600, 200), [v = view](Ui& ui) { (*v)(ui); });
  ASSERT_TRUE(drv.activate(w.xid));
  for (char32_t c : typed) drv.type_char(c);
  EXPECT_TRUE(text_becomes(w, "Hello, wörld é€✓")) << text_of(w);
  drv.key(XK_Control_L, true);
  drv.tap(XK_BackSpace);
  drv.key(XK_Control_L, false);
  drv.tap(XK_BackSpace);
  EXPECT_TRUE(text_becomes(w, "Hello, wörld")) << text_of(w);
}

TEST_F(TextFieldOnX11, CopyAndPasteGoThroughTheXClipboard) {
  LiveWindow w(window_options(600, 200), [v = view](Ui& ui) { (*v)(ui); });
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  set_text(w, "copied — ✓ text");
  ctrl(drv, XK_a);
  ctrl(drv, XK_c);
  EXPECT_TRUE(eventually([&] { return xclip_out() == std::optional<std::string>("copied — ✓ text"); }))
      << xclip_out().value_or("(none)");

  XclipOwner other("pasted\r\nfrom\tthere");
  ASSERT_TRUE(other.owns);
  ctrl(drv, XK_a);
  ctrl(drv, XK_v);
  EXPECT_TRUE(text_becomes(w, "pastedfromthere")) << text_of(w);
}

TEST_F(TextFieldOnX11, ADragSelectsAndTypingReplacesTheSelection) {
  LiveWindow w(window_options(600, 200), [v = view](Ui& ui) { (*v)(ui); });
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  set_text(w, "drag across me");
  settle(w);
  const auto g = drv.geometry(w.xid);
  const int y = g[1] + static_cast<int>(kTop) + 18;
  drv.move(g[0] + static_cast<int>(kLeft) + 12, y);
  drv.button(1, true);
  // Past the end of the text, still inside the field.
  for (int x = 40; x <= 380; x += 40) drv.move(g[0] + static_cast<int>(kLeft) + x, y);
  TextFieldState s;
  ASSERT_TRUE(eventually([&] {
    EXPECT_TRUE(w.run_in_frame([&](Ui& ui) { s = ui.window->widget_memory<TextFieldState>(kField); }));
    return s.anchor == 0 && s.cursor == 14;
  })) << s.anchor << " " << s.cursor << " " << s.selecting;
  drv.button(1, false);
  ctrl(drv, XK_c);
  EXPECT_TRUE(eventually([&] { return xclip_out() == std::optional<std::string>("drag across me"); }));
  drv.type_char(U'Z');
  EXPECT_TRUE(text_becomes(w, "Z")) << text_of(w);
}

}  // namespace
