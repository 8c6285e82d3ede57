// The CLIPBOARD selection between the X window and another program (xclip).
#include "x11_window_support.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace {

using namespace qelt;
using namespace qelt::ui;
using namespace qelt::ui::testing;

class X11Clipboard : public X11Test {};

TEST_F(X11Clipboard, OursIsReadByOthersAndGoneWhenTheyTakeIt) {
  LiveWindow w(window_options());
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  std::string big;
  // Builds a text of at least 1 MiB (1u << 20 bytes) from numbered lines with non-ASCII characters
  // and CRLF endings, so the loop checks a short and a large transfer and the CR bytes would show
  // any line-ending change.
  for (int i = 0; big.size() < (1u << 20); ++i) big += "line " + std::to_string(i) + " – ünïcode ✓\r\n";
  for (const std::string& text : {std::string("héllo – wörld ✓ 🙂\r\nsecond line"), big}) {
    bool taken = false;
    // The clipboard is set inside a frame, on the window's own thread; the returned flag says
    // whether the window took the selection.
    ASSERT_TRUE(w.run_in_frame([&](Ui&) { taken = w.window->set_clipboard_text(text); }));
    EXPECT_TRUE(taken);
    // xclip reads the selection as another program, so the window has to serve it as owner; the
    // size check catches a cut-off transfer before the full comparison.
    auto got = xclip_out();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), text.size());
    EXPECT_TRUE(*got == text);  // no line-ending conversion
    std::optional<std::string> own;
    // While it still owns the selection, the window's own read has to give back the same text.
    ASSERT_TRUE(w.run_in_frame([&](Ui&) { own = w.window->clipboard_text(); }));
    EXPECT_TRUE(own == text);
  }
  // Once another program takes the clipboard, the window's read must go to the new owner and
  // return its text, not the window's last text.
  XclipOwner other("theirs");
  ASSERT_TRUE(other.owns);
  std::optional<std::string> now;
  ASSERT_TRUE(w.run_in_frame([&](Ui&) { now = w.window->clipboard_text(); }));
  EXPECT_EQ(now, "theirs");
}

TEST_F(X11Clipboard, ReadsAnotherProgramsTextSmallAndLarge) {
  LiveWindow w(window_options());
  Driver drv;
  std::string big;
  // Here the large text has LF endings and multibyte characters, at least 1 MiB long.
  for (int i = 0; big.size() < (1u << 20); ++i) big += "Zeile " + std::to_string(i) + " — 東京 ✓\n";
  // An owner from before that no longer answers (a program just killed, not yet let go by the
  // server): the text is read from the new owner only, once it has taken the clipboard.
  ::Window gone = XCreateSimpleWindow(drv.d, DefaultRootWindow(drv.d), 0, 0, 1, 1, 0, 0, 0);
  // The stale owner is a window on the driver's connection that never answers a request, so a read
  // aimed at it could only time out.
  XSetSelectionOwner(drv.d, drv.atom("CLIPBOARD"), gone, CurrentTime);
  drv.sync();
  for (const std::string& text : {std::string("äöü – 🙂\ttab"), big}) {
    SCOPED_TRACE(text.size());
    XclipOwner other(text);
    ASSERT_TRUE(other.owns);
    std::optional<std::string> got;
    // The frame gets a 10 s limit because reading about 1 MiB from another program can take longer
    // than the default.
    ASSERT_TRUE(w.run_in_frame([&](Ui&) { got = w.window->clipboard_text(); }, 10s));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), text.size());
    EXPECT_TRUE(*got == text);
  }
}

TEST_F(X11Clipboard, NoOwnerGivesNoneAtOnce) {
  LiveWindow w(window_options());
  Driver drv;
  // The test needs the CLIPBOARD to have no owner at all; otherwise the quick answer below would
  // prove nothing.
  ASSERT_EQ(XGetSelectionOwner(drv.d, drv.atom("CLIPBOARD")), static_cast<::Window>(None));
  std::optional<std::string> got = "x";
  std::chrono::steady_clock::duration took{};
  ASSERT_TRUE(w.run_in_frame([&](Ui&) {
    auto t0 = std::chrono::steady_clock::now();
    got = w.window->clipboard_text();
    took = std::chrono::steady_clock::now() - t0;
  }));
  EXPECT_EQ(got, std::nullopt);
  // With no owner, the read returns at once instead of waiting for a reply: well under 100 ms.
  EXPECT_LT(took, 100ms);
}

TEST_F(X11Clipboard, ASilentOwnerGivesNoneAfterTheTimeOutAndKeysTypedMeanwhileArrive) {
  LiveWindow w(window_options());
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  // An owner that never answers.
  ::Window silent = XCreateSimpleWindow(drv.d, DefaultRootWindow(drv.d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(drv.d, drv.atom("CLIPBOARD"), silent, CurrentTime);
  drv.sync();
  std::optional<std::string> got = "x";
  std::chrono::steady_clock::duration took{};
  std::atomic<bool> asking{false};
  // The typist waits until the frame has started the read, then after 200 ms taps q on its own
  // connection, so the key arrives while clipboard_text is blocked waiting for the silent owner.
  std::thread typist([&] {
    while (!asking) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    Driver other;
    other.tap(XK_q);
  });
  ASSERT_TRUE(w.run_in_frame([&](Ui&) {
    asking = true;
    auto t0 = std::chrono::steady_clock::now();
    got = w.window->clipboard_text();
    took = std::chrono::steady_clock::now() - t0;
  }));
  typist.join();
  EXPECT_EQ(got, std::nullopt);
  // The read gives up after its time-out, which must fall between 900 ms and 2.5 s.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
  std::vector<InputEvent> events;
  // A key typed during the wait must not be lost: events are gathered across repeated take_events
  // calls until a Text event for 'q' shows up.
  ASSERT_TRUE(eventually([&] {
    auto more = w.app->take_events();
    events.insert(events.end(), more.begin(), more.end());
    for (const auto& e : events)
      if (auto* t = std::get_if<event::Text>(&e); t && t->ch == 'q') return true;
    return false;
  }));
  XDestroyWindow(drv.d, silent);
}

}  // namespace
