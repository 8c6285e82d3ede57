// Files dragged onto the window by another program over XDND: a scripted source on the test's
// own connection, and a real drag from a GTK program moved by XTest.
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/process.h"
#include "support/sandbox.h"
#include "toolkit/platform/drop.h"
#include "x11_window_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace {

using namespace qelt;
using namespace qelt::ui;
using namespace qelt::ui::testing;

class X11Drop : public X11Test {};

// Zones, in DIPs of a 400 x 300 window at 96 DPI: tag 1 everywhere below a caption strip
// (y < 20), a refusing zone (tag 0) at (0, 40, 100, 40), a blocker at (200, 40, 100, 40) and a
// caption at (0, 100, 400, 20) lying over the tag-1 zone.
void zones(Ui& ui) {
  // The base node fills the window with drop tag 1, so any point not covered by a child that says
  // otherwise resolves to target 0x100.
  NodeStyle base;
  base.id = 0x100;
  base.width = SizeMode{SizeKind::Fill, 1};
  base.height = SizeMode{SizeKind::Fill, 1};
  base.hit = HitKind::Normal;
  base.drop = 1;
  ui.node(base, [](Ui& ui) {
    // Adds an absolutely placed child of fixed size with the given hit kind and drop tag, inside
    // the base node.
    auto place = [&](Id id, float x, float y, float w, float h, HitKind kind, std::uint8_t drop) {
      NodeStyle s;
      s.id = id;
      s.width = SizeMode{SizeKind::Fixed, w};
      s.height = SizeMode{SizeKind::Fixed, h};
      s.position = Position::absolute(0, 0, 0, 0, x, y);
      s.hit = kind;
      s.drop = drop;
      ui.add_node(s);
    };
    // Tag 0 marks a zone that refuses drops: the hover is answered with no accept and no action.
    place(0x200, 0, 40, 100, 40, HitKind::Normal, 0);
    // A blocker with kNoDrop hides the tag-1 zone beneath it, so a drop there has no target.
    place(0x300, 200, 40, 100, 40, HitKind::Blocker, kNoDrop);
    // A caption with kNoDrop does not hide the zone; the table expects drops over it to reach
    // 0x100.
    place(0x400, 0, 100, 400, 20, HitKind::Caption, kNoDrop);
  });
}

// A drag source scripted on the test's own connection: it owns the drag selection, answers
// requests for its lists, and sends the protocol's messages to the target.
class ScriptedSource {
 public:
  // Creates a 1 x 1 window on the driver's connection and makes it owner of XdndSelection, where a
  // target asks for the dragged data; XSync makes the ownership take effect before any message is
  // sent.
  ScriptedSource(Driver& drv, std::vector<std::string> types, std::string uri_list)
      : drv_(drv), types_(std::move(types)), data_(std::move(uri_list)) {
    d_ = drv.d;
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d_, atom("XdndSelection"), win_, CurrentTime);
    XSync(d_, False);
  }
  // Destroying the window also ends its ownership of XdndSelection, so each case starts without a
  // leftover source.
  ~ScriptedSource() { XDestroyWindow(d_, win_); XSync(d_, False); }

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  // Every XDND client message is format 32 and carries the source window in l[0]; XSync pushes it
  // out before the caller waits for an answer.
  void send(::Window target, const char* type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = atom(type);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(win_);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d_, target, False, NoEventMask, &ev);
    XSync(d_, False);
  }

  // Up to three type atoms go in l[2..4] of the Enter, padded with zeros by resize; more than
  // three go in the XdndTypeList property with bit 0 of l[1] set and l[2..4] left zero, as in the
  // table's four-type case.
  void enter(::Window target) {
    std::vector<long> atoms;
    for (const auto& t : types_) atoms.push_back(static_cast<long>(atom(t.c_str())));
    const bool many = atoms.size() > 3;
    if (many)
      XChangeProperty(d_, win_, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    atoms.resize(3, 0);
    // The top byte of l[1] carries the protocol version, 5.
    send(target, "XdndEnter", (5L << 24) | (many ? 1 : 0), many ? 0 : atoms[0], many ? 0 : atoms[1],
         many ? 0 : atoms[2]);
  }
  // Moves over the root point; the answer's accept bit and action.
  std::pair<bool, std::string> position(::Window target, int x, int y) {
    // The root point is packed as x in the high 16 bits and y in the low ones: (250, 300) becomes
    // (250 << 16) | 300; the action asked for is always copy.
    send(target, "XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime,
         static_cast<long>(atom("XdndActionCopy")));
    auto m = wait_message("XdndStatus");
    if (!m) return {false, "no answer"};
    // In XdndStatus, bit 0 of l[1] is the accept flag and l[4] the action the target will take.
    return {(m->data.l[1] & 1) != 0, action_name(m->data.l[4])};
  }
  void leave(::Window target) { send(target, "XdndLeave", 0, 0, 0, 0); }
  // Drops; the finish's accepted flag and action.
  std::pair<bool, std::string> drop(::Window target) {
    // A drop carries only a time; the target must answer with XdndFinished.
    send(target, "XdndDrop", 0, CurrentTime, 0, 0);
    auto m = wait_message("XdndFinished");
    if (!m) return {false, "no answer"};
    // In XdndFinished, bit 0 of l[1] says the drop was accepted and l[2] names the action
    // performed.
    return {(m->data.l[1] & 1) != 0, action_name(m->data.l[2])};
  }

 private:
  // Action 0 maps to "none"; any other atom maps to its name, or to an empty string if the server
  // gives none.
  std::string action_name(long a) {
    if (a == 0) return "none";
    char* n = XGetAtomName(d_, static_cast<Atom>(a));
    std::string s = n ? n : "";
    if (n) XFree(n);
    return s;
  }

  // Waits for a message of the type, answering requests for the data meanwhile.
  std::optional<XClientMessageEvent> wait_message(const char* type) {
    // Waits up to 30 s for a message of the type addressed to the source window, polling the
    // connection every 50 ms.
    const Atom want = atom(type);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d_)) {
        XEvent ev;
        XNextEvent(d_, &ev);
        // Requests are answered as they come, before the type check, because a target fetches the
        // list before it sends XdndFinished and would otherwise stall the wait.
        if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
        if (ev.type == ClientMessage && ev.xclient.window == win_ && ev.xclient.message_type == want)
          return ev.xclient;
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
    return std::nullopt;
  }

  // Only a request for text/uri-list gets the stored list, written as 8-bit data to the
  // requestor's property; any other target is answered with property None, which tells the
  // requestor the conversion failed.
  void answer(XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    if (req.target == atom("text/uri-list")) {
      XChangeProperty(d_, req.requestor, req.property, req.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data_.data()), static_cast<int>(data_.size()));
      reply.property = req.property;
    }
    XSendEvent(d_, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XSync(d_, False);
  }

  Driver& drv_;
  // The source shares the driver's connection, so its events and the driver's arrive on the same
  // queue.
  _XDisplay* d_;
  ::Window win_;
  std::vector<std::string> types_;
  std::string data_;
};

// Presses or releases a modifier with XTest and waits until the server's modifier state, the one
// a drop target reads with XQueryPointer, says so.
bool modifier(Driver& drv, unsigned long keysym, unsigned mask, bool down) {
  // Presses the key with XTest, then polls the server's pointer state until the mask bit matches
  // down; a drop target reads that state, so a case must not start before it changes.
  drv.key(keysym, down);
  return eventually([&] {
    ::Window r = 0, c = 0;
    int rx = 0, ry = 0, x = 0, y = 0;
    unsigned state = 0;
    XQueryPointer(drv.d, DefaultRootWindow(drv.d), &r, &c, &rx, &ry, &x, &y, &state);
    return ((state & mask) != 0) == down;
  });
}

// Takes every queued event from the recorder and keeps only FilesDropped, so a call also empties
// the queue of anything else.
std::vector<event::FilesDropped> drops(Recorder& app) {
  std::vector<event::FilesDropped> out;
  for (auto& e : app.take_events())
    if (auto* f = std::get_if<event::FilesDropped>(&e)) out.push_back(*f);
  return out;
}

TEST_F(X11Drop, ScriptedSourcesTable) {
  const auto file = test::sandbox_root() / "keep me.txt";
  { std::ofstream(file) << "data"; }
  const std::string list = platform::uri_list({file.string()});
  // The window sits at root (100, 100), 400 x 300; at 96 DPI a DIP is one pixel, so window points
  // map to root by adding 100.
  LiveWindow w(window_options(400, 300, true, 100, 100, "Drop"), zones);
  Driver drv;
  ASSERT_TRUE(taken_in(w, drv, 100, 100));
  // Registering as drop target runs inside a frame, on the window's thread; the next frame lets it
  // take effect before XdndAware is read.
  ASSERT_TRUE(w.run_in_frame([&](Ui&) { platform::register_drop_target(w.state); }));
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  EXPECT_EQ(drv.atoms_of(w.xid, "XdndAware"), std::vector<unsigned long>{5});

  // Each case sets the source's types and data, the window point, the modifiers held, the expected
  // Status and Finished answers, and the FilesDropped target and effect: 1 for copy, 2 for shift
  // (move), 0 when refused.
  struct Case {
    const char* what;
    std::vector<std::string> types;
    std::string data;
    int x, y;  // DIPs in the window
    bool shift, ctrl;
    bool hover_accepts;
    std::string hover_action;
    bool finish_accepted;
    std::optional<Id> target;
    std::uint8_t effect;
  } cases[] = {
      {"tag 1 copies", {"text/uri-list"}, list, 150, 200, false, false, true, "XdndActionCopy", true, 0x100, 1},
      {"shift moves, answered as not done", {"text/uri-list"}, list, 150, 200, true, false, true, "XdndActionMove",
       false, 0x100, 2},
      {"ctrl copies", {"text/uri-list"}, list, 150, 200, false, true, true, "XdndActionCopy", true, 0x100, 1},
      {"tag 0 refuses", {"text/uri-list"}, list, 50, 60, false, false, false, "none", false, std::nullopt, 0},
      {"a blocker hides the zone", {"text/uri-list"}, list, 250, 60, false, false, false, "none", false, std::nullopt,
       0},
      {"a caption does not", {"text/uri-list"}, list, 150, 110, false, false, true, "XdndActionCopy", true, 0x100, 1},
      {"many types through the list", {"text/plain", "UTF8_STRING", "STRING", "text/uri-list"}, list, 150, 200, false,
       false, true, "XdndActionCopy", true, 0x100, 1},
      {"text only", {"text/plain", "UTF8_STRING"}, "file:///etc/passwd", 150, 200, false, false, false, "none", false,
       std::nullopt, 0},
      {"http", {"text/uri-list"}, "http://example.com/a.txt\r\n", 150, 200, false, false, false, "none", false,
       std::nullopt, 0},
      {"another host", {"text/uri-list"}, "file://elsewhere.example/tmp/a\r\n", 150, 200, false, false, false, "none",
       false, std::nullopt, 0},
      {"NUL", {"text/uri-list"}, "file:///tmp/a%00b\r\n", 150, 200, false, false, false, "none", false, std::nullopt,
       0},
      {"relative", {"text/uri-list"}, "file:tmp/a\r\nrelative\r\n", 150, 200, false, false, false, "none", false,
       std::nullopt, 0},
      {"empty", {"text/uri-list"}, "", 150, 200, false, false, false, "none", false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Any events left from the previous case are discarded so the count below sees only this
    // case's drop.
    drops(*w.app);
    if (c.shift) ASSERT_TRUE(modifier(drv, XK_Shift_L, ShiftMask, true));
    if (c.ctrl) ASSERT_TRUE(modifier(drv, XK_Control_L, ControlMask, true));
    ScriptedSource src(drv, c.types, c.data);
    src.enter(w.xid);
    // Window point plus origin gives the root point: the tag-0 case at (50, 60) is sent as (150,
    // 160).
    auto [accepts, action] = src.position(w.xid, 100 + c.x, 100 + c.y);
    EXPECT_EQ(accepts, c.hover_accepts);
    EXPECT_EQ(action, c.hover_action);
    // The hover reaches the frames.
    ASSERT_TRUE(w.run_in_frame([&](Ui& ui) {
      ASSERT_TRUE(ui.file_drag.has_value());
      EXPECT_EQ(ui.file_drag->effect, c.effect);
    }));
    auto [accepted, done_action] = src.drop(w.xid);
    EXPECT_EQ(accepted, c.finish_accepted);
    // The finish names copy only when accepted; the shift case expects a FilesDropped with effect
    // 2 yet a finish of not accepted with no action.
    EXPECT_EQ(done_action, c.finish_accepted ? "XdndActionCopy" : "none");
    // Modifiers are released before the next case so one case's shift or ctrl cannot leak into the
    // following one.
    if (c.shift) ASSERT_TRUE(modifier(drv, XK_Shift_L, ShiftMask, false));
    if (c.ctrl) ASSERT_TRUE(modifier(drv, XK_Control_L, ControlMask, false));
    // One frame lets the drop reach the recorder before the events are read.
    ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
    auto got = drops(*w.app);
    if (c.target) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].target, *c.target);
      EXPECT_EQ(got[0].effect, c.effect);
      EXPECT_EQ(got[0].from_self, 0);
      // The scripted source is not the window's own drag, so from_self is 0; the percent-encoded
      // list decodes back to the path with its space.
      EXPECT_EQ(got[0].paths, std::vector<std::string>{file.string()});
    } else {
      EXPECT_TRUE(got.empty());
    }
    EXPECT_TRUE(std::filesystem::exists(file));  // nothing here ever moves the file
  }

  // Leave drops the hover.
  ScriptedSource src(drv, {"text/uri-list"}, list);
  src.enter(w.xid);
  // Root (250, 300) is window point (150, 200), inside the tag-1 zone, so the hover exists before
  // the leave.
  src.position(w.xid, 250, 300);
  ASSERT_TRUE(w.run_in_frame([](Ui& ui) { EXPECT_TRUE(ui.file_drag.has_value()); }));
  src.leave(w.xid);
  drv.sync();
  // The leave is handled by the window's loop, so the test polls frames until file_drag is gone.
  ASSERT_TRUE(eventually([&] {
    bool gone = false;
    w.run_in_frame([&](Ui& ui) { gone = !ui.file_drag.has_value(); });
    return gone;
  }));
}

// A source the window has not taken in (no Enter, or a protocol version too old) is answered with
// a refusal at once, never left waiting; a message naming a window that does not exist is dropped.
TEST_F(X11Drop, AnUnknownSourceIsRefused) {
  const auto file = test::sandbox_root() / "refused.txt";
  { std::ofstream(file) << "data"; }
  const std::string list = platform::uri_list({file.string()});
  LiveWindow w(window_options(400, 300, true, 100, 100, "Drop"), zones);
  Driver drv;
  ASSERT_TRUE(taken_in(w, drv, 100, 100));
  ASSERT_TRUE(w.run_in_frame([&](Ui&) { platform::register_drop_target(w.state); }));
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  drops(*w.app);
  for (bool old_version : {false, true}) {
    SCOPED_TRACE(old_version ? "an Enter of version 2" : "no Enter");
    ScriptedSource src(drv, {"text/uri-list"}, list);
    // An Enter whose top byte gives version 2 is too old to be taken in, so the source stays
    // unknown.
    if (old_version) src.send(w.xid, "XdndEnter", 2L << 24, static_cast<long>(src.atom("text/uri-list")), 0, 0);
    // Both answers must come at once as refusals; without any, wait_message would run its full 30
    // s.
    EXPECT_EQ(src.position(w.xid, 250, 300), (std::pair<bool, std::string>{false, "none"}));
    EXPECT_EQ(src.drop(w.xid), (std::pair<bool, std::string>{false, "none"}));
  }
  // A drop and a move from a window id nobody has: the window goes on.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w.xid;
  ev.xclient.format = 32;
  // The source id in l[0] is, per the comment above, one that no window has, so any answer the
  // window sends goes nowhere.
  ev.xclient.data.l[0] = 0x3fffff00;
  for (const char* type : {"XdndPosition", "XdndDrop"}) {
    ev.xclient.message_type = XInternAtom(drv.d, type, False);
    XSendEvent(drv.d, w.xid, False, NoEventMask, &ev);
  }
  drv.sync();
  // Two frames run after the messages, showing the loop goes on and no drop was recorded.
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  EXPECT_TRUE(drops(*w.app).empty());
}

TEST_F(X11Drop, RealDragFromAGtkProgram) {
  const auto a = test::sandbox_root() / "first file.txt";
  const auto b = test::sandbox_root() / "été.md";
  { std::ofstream(a) << "1"; }
  { std::ofstream(b) << "2"; }
  LiveWindow w(window_options(400, 300, true, 600, 100, "Drop here"), zones);
  Driver drv;
  ASSERT_TRUE(taken_in(w, drv, 600, 100));
  ASSERT_TRUE(w.run_in_frame([&](Ui&) { platform::register_drop_target(w.state); }));
  // The helper writes "ready x y w h" to this log once its drag source is on screen; that
  // rectangle is where the press goes.
  const auto log = test::make_temp_dir("gtk") / "gtk-source.log";
  auto child = os::Child::spawn({{"/usr/bin/python3", std::string(QELT_SOURCE_DIR) + "/tests/toolkit/gui/dnd_peer.py",
                                  "source", log.string(), a.string(), b.string()},
                                 test::sandbox_root(), {}, true});
  ASSERT_TRUE(child.has_value()) << child.error();
  std::array<int, 4> at{};
  // Polls the log until its first word is ready, reading the source's root rectangle into at.
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(log);
    std::string word;
    in >> word >> at[0] >> at[1] >> at[2] >> at[3];
    return word == "ready";
  }));
  // Press on the source, move in steps past GTK's threshold and over the zone, release there.
  drv.move(at[0] + at[2] / 2, at[1] + at[3] / 2);
  drv.button(1, true);
  // Twenty moves of (3, 2) pixels, 10 ms apart, travel (60, 40) from the press point.
  for (int i = 1; i <= 20; ++i) {
    drv.move(at[0] + at[2] / 2 + i * 3, at[1] + at[3] / 2 + i * 2);
    std::this_thread::sleep_for(10ms);
  }
  int nudge = 0;
  ASSERT_TRUE(eventually([&] {
    // The pointer is nudged by 0 to 2 pixels each try because the target only hears a position
    // when the pointer moves; the point is window (150, 200) in the tag-1 zone.
    drv.move(600 + 150 + (++nudge % 3), 100 + 200);
    bool over = false;
    w.run_in_frame([&](Ui& ui) { over = ui.file_drag && ui.file_drag->effect == 1; });
    return over;
  }));
  drv.button(1, false);
  std::vector<event::FilesDropped> got;
  ASSERT_TRUE(eventually([&] {
    auto more = drops(*w.app);
    got.insert(got.end(), more.begin(), more.end());
    // A frame is run while nothing has arrived, since the drop reaches the recorder through the
    // window's loop.
    if (got.empty()) w.run_in_frame([](Ui&) {});
    return !got.empty();
  }));
  // Both files arrive in the order the helper was given them, their names with spaces and accents
  // decoded.
  EXPECT_EQ(got[0].paths, (std::vector<std::string>{a.string(), b.string()}));
  EXPECT_EQ(got[0].target, 0x100u);
  EXPECT_EQ(got[0].effect, 1);
  (*child)->kill_tree();
}

// The window's own drag of files out, started the way a view starts it: a press on the window,
// then a DragFiles request.
struct DragOutRig {
  // The window defaults to root (100, 500); the drag starts from window point (150, 200), inside
  // the tag-1 zone.
  explicit DragOutRig(std::vector<std::string> paths, int x = 100, int y = 500)
      : w(window_options(400, 300, true, x, y, "Drag source"), zones), x(x), y(y), paths(std::move(paths)) {}

  bool start(Driver& drv) {
    // The order matters: window taken in, registered, activated, pressed, press seen by the
    // frames, and only then the drag requested.
    if (!taken_in(w, drv, x, y)) return false;
    if (!w.run_in_frame([&](Ui&) { platform::register_drop_target(w.state); })) return false;
    // Focused first: the focus arriving with the press would clear it.
    if (!drv.activate(w.xid)) return false;
    drv.move(x + 150, y + 200);
    drv.button(1, true);
    // The drag is requested only once the frames report the button down, matching the
    // press-then-request order a view follows.
    if (!eventually([&] {
          bool down = false;
          w.run_in_frame([&](Ui& ui) { down = ui.primary_down; });
          return down;
        })) {
      ADD_FAILURE() << "the press never reached the window";
      return false;
    }
    return drag();
  }
  // Asks for the drag as a view does, and waits until it runs.
  bool drag() {
    // The request is queued inside a frame and carried out later by the loop, so dragging is
    // polled until it turns on.
    if (!w.run_in_frame([&](Ui& ui) { ui.requests.push_back(request::DragFiles{paths}); })) return false;
    if (eventually([&] { return dragging(); })) return true;
    ADD_FAILURE() << "the drag did not start";
    return false;
  }
  bool dragging() {
    bool on = false;
    // dragging_out is read inside a frame, on the window's thread that changes it.
    w.run_in_frame([&](Ui&) { on = w.state.dragging_out; });
    return on;
  }
  // Moves the pointer in steps to the root point.
  void glide(Driver& drv, int tx, int ty) {
    // Ten even steps from the press point to the target, 20 ms apart; with x = 100 and tx = 300,
    // step 5 lands at 250 + (300 - 250) * 5 / 10 = 275.
    for (int i = 1; i <= 10; ++i) {
      drv.move(x + 150 + (tx - x - 150) * i / 10, y + 200 + (ty - y - 200) * i / 10);
      std::this_thread::sleep_for(20ms);
    }
  }

  LiveWindow w;
  int x, y;
  std::vector<std::string> paths;
};

// Reads the whole file; while the file does not exist yet, the result is an empty string, so the
// polling loops keep waiting.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(X11Drop, DraggedOutFilesReachAGtkTargetAsCopies) {
  const auto a = test::sandbox_root() / "out one.txt";
  const auto b = test::sandbox_root() / "out#2.txt";
  { std::ofstream(a) << "1"; }
  { std::ofstream(b) << "2"; }
  // The GTK target runs once asking for copy and once for move; both times the log must show a
  // copy and the files must keep their contents.
  for (const char* asks : {"copy", "move"}) {
    SCOPED_TRACE(asks);
    // Each mode has its own log so a "ready" from the earlier round is never read.
    const auto log = test::make_temp_dir("gtk") / (std::string("gtk-target-") + asks + ".log");
    auto child = os::Child::spawn({{"/usr/bin/python3", std::string(QELT_SOURCE_DIR) + "/tests/toolkit/gui/dnd_peer.py",
                                    "target", log.string(), asks},
                                   test::sandbox_root(), {}, true});
    ASSERT_TRUE(child.has_value());
    std::array<int, 4> at{};
    ASSERT_TRUE(eventually([&] {
      std::istringstream in(file_text(log));
      std::string word;
      in >> word >> at[0] >> at[1] >> at[2] >> at[3];
      return word == "ready";
    }));
    Driver drv;
    DragOutRig rig({a.string(), b.string()});
    ASSERT_TRUE(rig.start(drv));
    rig.glide(drv, at[0] + at[2] / 2, at[1] + at[3] / 2);
    int nudge = 0;
    // Wiggle until the target has answered a position, then release over it.
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 5; ++i) {
      drv.move(at[0] + at[2] / 2 + (++nudge % 3), at[1] + at[3] / 2);
      std::this_thread::sleep_for(50ms);
    }
    drv.button(1, false);
    // The helper logs a line starting "drop " followed by the action and the URIs it received.
    ASSERT_TRUE(eventually([&] { return file_text(log).find("drop ") != std::string::npos; })) << file_text(log);
    const std::string got = file_text(log);
    EXPECT_NE(got.find("drop copy file://"), std::string::npos) << got;
    // In the URIs, the space is encoded as %20 and '#' as %23.
    EXPECT_NE(got.find("out%20one.txt"), std::string::npos) << got;
    EXPECT_NE(got.find("out%232.txt"), std::string::npos) << got;
    // The window's drag ends after the target finishes, without waiting for another press.
    EXPECT_TRUE(eventually([&] { return !rig.dragging(); }));
    EXPECT_EQ(file_text(a), "1");
    EXPECT_EQ(file_text(b), "2");
    // The press that started the drag is gone.
    ASSERT_TRUE(rig.w.run_in_frame([&](Ui& ui) {
      EXPECT_FALSE(ui.primary_down);
      EXPECT_FALSE(rig.w.state.press.has_value());
      EXPECT_FALSE(ui.file_drag.has_value());
    }));
    (*child)->kill_tree();
  }
}

TEST_F(X11Drop, DraggedOutAndBackInIsFromSelfAndEscapeCancels) {
  const auto a = test::sandbox_root() / "self.txt";
  { std::ofstream(a) << "s"; }
  Driver drv;
  DragOutRig rig({a.string()});
  ASSERT_TRUE(rig.start(drv));
  // Over our own tag-1 zone, then released there.
  rig.glide(drv, rig.x + 160, rig.y + 210);
  ASSERT_TRUE(eventually([&] {
    // Random 0 to 2 pixel jitter keeps the pointer moving so hover updates keep coming.
    drv.move(rig.x + 160 + std::rand() % 3, rig.y + 210);
    bool over = false;
    rig.w.run_in_frame([&](Ui& ui) { over = ui.file_drag && ui.file_drag->from_self == 1; });
    return over;
  }));
  drv.button(1, false);
  std::vector<event::FilesDropped> got;
  ASSERT_TRUE(eventually([&] {
    auto more = drops(*rig.w.app);
    got.insert(got.end(), more.begin(), more.end());
    if (got.empty()) rig.w.run_in_frame([](Ui&) {});
    return !got.empty();
  }));
  // The drop came from the window's own drag, so from_self is 1; the effect is still copy.
  EXPECT_EQ(got[0].from_self, 1);
  EXPECT_EQ(got[0].paths, std::vector<std::string>{a.string()});
  EXPECT_EQ(got[0].effect, 1);
  ASSERT_TRUE(eventually([&] { return !rig.dragging(); }));

  // A second drag, ended by Escape: no drop, the press cleared.
  drv.move(rig.x + 150, rig.y + 200);
  drv.button(1, true);
  ASSERT_TRUE(rig.drag());
  rig.glide(drv, rig.x + 170, rig.y + 220);
  // Escape ends the drag while the button is still down; the release comes only after dragging is
  // off, so it cannot cause a drop.
  drv.tap(XK_Escape);
  ASSERT_TRUE(eventually([&] { return !rig.dragging(); }));
  drv.button(1, false);
  ASSERT_TRUE(rig.w.run_in_frame([&](Ui& ui) {
    EXPECT_FALSE(ui.file_drag.has_value());
    EXPECT_FALSE(rig.w.state.press.has_value());
  }));
  EXPECT_TRUE(drops(*rig.w.app).empty());
  EXPECT_TRUE(std::filesystem::exists(a));
}

}  // namespace
