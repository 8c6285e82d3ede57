/*
 * Runs the test side of the X window tests: LiveWindow starts a toolkit window and its message
 * loop on a thread of its own, with a Recorder that collects events and runs queued tasks inside
 * frames. Driver is a separate Xlib connection that fakes input with XTest and reads window
 * properties back. run_in_frame, settle and taken_in work across the two threads through the
 * Recorder's lock, its atomics and the window's stats. Driver records the keys, buttons and key
 * codes it leaves changed so its destructor can undo them on the shared display, and XclipOwner
 * follows the clipboard's owner through the XRes extension.
 */
#include "x11_window_support.h"

#include "support/sandbox.h"

#include <algorithm>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace qelt::ui::testing {

// XInitThreads comes after the display setup but before the case opens any connection, as the
// window's thread and the test thread both call Xlib.
void X11Test::SetUp() {
  DisplayTest::SetUp();
  XInitThreads();
}

platform::WindowOptions window_options(std::uint32_t width, std::uint32_t height, bool placed, int x, int y,
                                       std::string title) {
  platform::WindowOptions o;
  o.title = std::move(title);
  o.x = x;
  o.y = y;
  o.width = width;
  o.height = height;
  o.placed = placed;
  return o;
}

LiveWindow::LiveWindow(platform::WindowOptions options, std::function<void(Ui&)> every_frame,
                       std::function<void(WindowState&)> setup) {
  // Once moved into state.app the Recorder is owned by the state; app keeps a raw pointer that
  // lives as long as this LiveWindow.
  auto a = std::make_unique<Recorder>();
  app = a.get();
  app->every_frame = [this, every_frame](Ui& ui) {
    if (every_frame) every_frame(ui);
  };
  state.app = std::move(a);
  // These are DIPs: at 144 DPI (a factor of 1.5) the window's minimum becomes 630 x 90 pixels, as
  // the DPI test expects.
  state.min_size = {420, 60};
  state.needs_frame = true;
  std::promise<bool> ready;
  auto made = ready.get_future();
  // The thread takes `ready` by reference; that holds because the constructor blocks on
  // made.wait() until set_value, and every path sets it once.
  thread_ = std::thread([this, options, setup, &ready] {
    auto w = platform::x11::X11Window::create(state, options);
    // On failure ended is set before ready, so the destructor skips the close request and only
    // joins; window, signal and xid stay empty.
    if (!w) {
      ADD_FAILURE() << w.error();
      ended = true;
      ready.set_value(false);
      return;
    }
    window = w->get();
    signal = window->signal();
    xid = window->xid();
    if (setup) setup(state);
    ready.set_value(true);
    run_message_loop(state);
    // window is cleared before the X11Window is destroyed, then ended is set last, so a test that
    // sees ended no longer finds a window pointer.
    window = nullptr;
    w->reset();
    ended = true;
  });
  made.wait();
}

LiveWindow::~LiveWindow() {
  // allow_close is set first: a Recorder left refusing, as a close test may leave it, would keep
  // the loop running and join would never return.
  if (!ended && signal) {
    app->allow_close = true;
    signal->request_close();
  }
  thread_.join();
}

bool LiveWindow::run_in_frame(std::function<void(Ui&)> fn, std::chrono::milliseconds limit) {
  // Shared, because on a timeout the task still sits in the queue and may run later; the promise
  // must outlive this call for its set_value.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  {
    // Recorder::frame swaps the queue out under this lock and runs the tasks on the window's
    // thread; the wake after it is what gets that frame drawn from an idle loop.
    std::lock_guard g(app->lock);
    app->tasks.push_back([fn = std::move(fn), done](Ui& ui) {
      fn(ui);
      done->set_value();
    });
  }
  signal->wake();
  return f.wait_for(limit) == std::future_status::ready;
}

// Every 50 ms the frame and sleep counts are compared, and any change restarts the quiet period:
// with quiet at 1 s, a change at 0.4 s means no return before about 1.4 s. Reaching the limit
// returns without a failure.
void settle(LiveWindow& w, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int frames = w.app->frames;
  std::uint64_t sleeps = w.window->stats().sleeps;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    if (frames != w.app->frames || sleeps != w.window->stats().sleeps) {
      frames = w.app->frames;
      sleeps = w.window->stats().sleeps;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= quiet) {
      return;
    }
  }
}

bool taken_in(LiveWindow& w, Driver& drv, int x, int y) {
  int polls = 0;
  const bool in = eventually([&] {
    // A window manager just started may sit on the map request until some event wakes it: a
    // property changed on the root window now and then is such an event.
    if (polls++ % 20 == 0) {
      // n is the poll count after the increment (1, 21, 41...), so at 10 ms polls the root gets a
      // fresh property change about every 200 ms.
      const long n = polls;
      XChangeProperty(drv.d, DefaultRootWindow(drv.d), static_cast<Atom>(drv.atom("QELT_TEST_NUDGE")), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&n), 1);
      XSync(drv.d, False);
    }
    XWindowAttributes a{};
    // A failed attribute query, or a window not yet viewable, counts as not taken in, whatever its
    // position.
    if (!XGetWindowAttributes(drv.d, w.xid, &a) || a.map_state != IsViewable) return false;
    const auto g = drv.geometry(w.xid);
    return g[0] == x && g[1] == y;
  });
  if (!in) {
    const auto g = drv.geometry(w.xid);
    XWindowAttributes a{};
    XGetWindowAttributes(drv.d, w.xid, &a);
    ADD_FAILURE() << "the window manager did not take the window in: at " << g[0] << "," << g[1] << ", map state "
                  << a.map_state;
    return false;
  }
  settle(w);
  return true;
}

Driver::Driver() {
  d = XOpenDisplay(nullptr);
  // EXPECT rather than ASSERT: a failed open records the failure and leaves d null, and the
  // destructor then returns at once.
  EXPECT_NE(d, nullptr);
}

Driver::~Driver() {
  if (!d) return;
  // What a case left pressed (it ended early) is released: the display outlives the case.
  for (unsigned b : held_buttons_) XTestFakeButtonEvent(d, b, False, 0);
  for (int kc : held_keys_) XTestFakeKeyEvent(d, static_cast<unsigned>(kc), False, 0);
  // Both columns of each borrowed code go back to NoSymbol, so the code is spare again for a later
  // case.
  for (auto [ks, kc] : borrowed_) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, kc, 2, none, 1);
  }
  XCloseDisplay(d);
}

void Driver::sync() { XSync(d, False); }

RootDpi::RootDpi(Driver& driver, const char* dpi) : drv(driver) {
  const std::string db = std::string("Xft.dpi:\t") + dpi + "\n";
  XChangeProperty(drv.d, DefaultRootWindow(drv.d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(db.data()), static_cast<int>(db.size()));
  drv.sync();
}

RootDpi::~RootDpi() {
  XDeleteProperty(drv.d, DefaultRootWindow(drv.d), XA_RESOURCE_MANAGER);
  drv.sync();
}

// Scans from the highest key code down and returns the first whose every column is NoSymbol; with
// none empty it returns 0.
int Driver::spare_keycode() {
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  int found = 0;
  for (int kc = max; kc >= min && !found; --kc) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty &= map[(kc - min) * per + i] == NoSymbol;
    if (empty) found = kc;
  }
  XFree(map);
  return found;
}

void Driver::key(unsigned long keysym, bool down) {
  const KeyCode kc = XKeysymToKeycode(d, keysym);
  XTestFakeKeyEvent(d, kc, down ? True : False, 0);
  XSync(d, False);
  // Erasing first keeps each code in held_keys_ at most once; a release leaves it out, a press
  // puts it back at the end.
  std::erase(held_keys_, kc);
  if (down) held_keys_.push_back(kc);
}

void Driver::tap(unsigned long keysym) {
  // Nothing goes into held_keys_: the release is in the same batch, so nothing stays pressed.
  const KeyCode kc = XKeysymToKeycode(d, keysym);
  XTestFakeKeyEvent(d, kc, True, 0);
  XTestFakeKeyEvent(d, kc, False, 0);
  XSync(d, False);
}

namespace {
KeySym keysym_of(char32_t c) {
  // Printable Latin-1 keysyms equal the code point; everything else uses the Unicode keysym range,
  // e.g. é U+E9 gives 0xE9 and € U+20AC gives 0x10020AC.
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF) ? c : 0x1000000 + c;
}
}  // namespace

void Driver::borrow_keys(std::u32string_view chars) {
  for (char32_t c : chars) {
    const KeySym ks = keysym_of(c);
    const KeyCode given = XKeysymToKeycode(d, ks);
    // A keysym already on a key, plain or shifted, needs no borrowed code, and one borrowed before
    // is not borrowed twice.
    if (given && (XkbKeycodeToKeysym(d, given, 0, 0) == ks || XkbKeycodeToKeysym(d, given, 0, 1) == ks)) continue;
    if (std::any_of(borrowed_.begin(), borrowed_.end(), [&](auto& b) { return b.first == ks; })) continue;
    const int kc = spare_keycode();
    // The same keysym in both columns gives the character with or without Shift.
    KeySym both[2] = {ks, ks};
    XChangeKeyboardMapping(d, kc, 2, both, 1);
    borrowed_.emplace_back(ks, kc);
  }
  XSync(d, False);
}

void Driver::type_char(char32_t c) {
  const KeySym ks = keysym_of(c);
  KeyCode kc = 0;
  bool shift = false;
  // A borrowed code comes first; otherwise the key's own code, with Shift held when the keysym
  // sits only in the second column, e.g. 'A' on the 'a' key.
  for (auto [b, code] : borrowed_)
    if (b == ks) kc = static_cast<KeyCode>(code);
  if (!kc) {
    kc = XKeysymToKeycode(d, ks);
    EXPECT_NE(kc, 0) << "no key gives U+" << std::hex << static_cast<unsigned>(c) << "; borrow one first";
    if (kc && XkbKeycodeToKeysym(d, kc, 0, 0) != ks) shift = XkbKeycodeToKeysym(d, kc, 0, 1) == ks;
  }
  const KeyCode sh = XKeysymToKeycode(d, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(d, sh, True, 0);
  XTestFakeKeyEvent(d, kc, True, 0);
  XTestFakeKeyEvent(d, kc, False, 0);
  if (shift) XTestFakeKeyEvent(d, sh, False, 0);
  XSync(d, False);
}

std::optional<std::string> xclip_out() {
  auto r = os::run_captured({{"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}, test::sandbox_root(), {}},
                            20s);
  // Failing to run xclip and a nonzero exit both give nullopt, so an empty clipboard read and a
  // failed read look alike.
  if (!r || r->exit_code != 0) return std::nullopt;
  return r->out;
}

namespace {

// The process id of the program whose window owns the CLIPBOARD selection; 0 when none does.
int clipboard_owner_pid(Display* d) {
  const ::Window owner = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
  if (owner == None) return 0;
  XResClientIdSpec spec{owner, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  // The server is asked which client's process owns the window; a failed query or no pid entry
  // gives 0, and with several pid entries the last wins.
  if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success) return 0;
  int pid = 0;
  for (long i = 0; i < count; ++i)
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = static_cast<int>(XResGetClientPid(&values[i]));
  XResClientIdsDestroy(count, values);
  return pid;
}

}  // namespace

// The clipboard may still name the window of a program just killed: only a window of this
// xclip counts as its taking over, and it counts as gone once the server has let its window go.
XclipOwner::XclipOwner(const std::string& text) {
  auto file = test::make_temp_dir("clip") / "in";
  test::write_text(file, text);
  // -quiet keeps xclip in the foreground, so the spawned process is the one serving the selection
  // and its pid is what the server reports.
  auto c = os::Child::spawn({{"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()}, test::sandbox_root(), {}});
  EXPECT_TRUE(c) << c.error();
  if (!c) return;
  child = std::move(*c);
  Driver drv;
  // Only this child's pid counts; a window left behind by an earlier xclip does not match.
  owns = eventually([&] { return clipboard_owner_pid(drv.d) == child->pid(); });
  EXPECT_TRUE(owns) << "xclip did not take the clipboard";
}

XclipOwner::~XclipOwner() {
  if (!child) return;
  child->kill_tree();
  // After the kill the child gets up to 5 s to exit, then the server has up to 30 s to stop naming
  // that pid.
  child->wait_exit(5s);
  Driver drv;
  EXPECT_TRUE(eventually([&] { return clipboard_owner_pid(drv.d) != child->pid(); }))
      << "the server still names the ended xclip the clipboard's owner";
}

void Driver::move(int x, int y) {
  // Screen -1 moves the pointer on the screen it is on now; the coordinates are root coordinates.
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XSync(d, False);
}

void Driver::button(unsigned b, bool down) {
  XTestFakeButtonEvent(d, b, down ? True : False, 0);
  XSync(d, False);
  std::erase(held_buttons_, b);
  if (down) held_buttons_.push_back(b);
}

std::array<int, 4> Driver::geometry(unsigned long w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return {0, 0, 0, 0};
  int x = 0, y = 0;
  ::Window child = 0;
  // Translating the window's origin to the root gives its position on screen, inside any frame the
  // manager adds; a failed attribute query gives all zeros.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

unsigned long Driver::atom(const char* name) { return XInternAtom(d, name, False); }

std::vector<unsigned long> Driver::atoms_of(unsigned long w, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Up to 1024 items, and only 32-bit data is kept; Xlib hands such data back as an array of
  // longs, so the items are copied as unsigned long.
  if (XGetWindowProperty(d, w, atom(property), 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
          Success &&
      data && format == 32) {
    auto* v = reinterpret_cast<unsigned long*>(data);
    out.assign(v, v + n);
  }
  if (data) XFree(data);
  return out;
}

unsigned long Driver::active_window() {
  auto v = atoms_of(DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
  return v.empty() ? 0 : v[0];
}

std::string Driver::utf8_property(unsigned long w, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 32-bit units (256 KiB); n counts items, which are bytes for an 8-bit
  // property such as a UTF-8 string.
  if (XGetWindowProperty(d, w, atom(property), 0, 1 << 16, False, AnyPropertyType, &type, &format, &n, &after,
                         &data) == Success &&
      data)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

bool Driver::activate(unsigned long w, std::chrono::milliseconds limit) {
  // The server gives a new window the identifier of one just gone, and the root may still name
  // that one active: only once the manager has taken this window in (its WM_STATE is set, after
  // it let the old one go) does the root's active window speak of this one.
  const auto end = std::chrono::steady_clock::now() + limit;
  // This wait takes from the same limit, so the resends below get only what remains of it.
  if (!eventually([&] { return !atoms_of(w, "WM_STATE").empty(); }, limit)) return false;
  // Sent again until it takes: a window the manager has not taken in yet ignores it.
  while (std::chrono::steady_clock::now() < end) {
    send_activate(w);
    // Each send gets 200 ms for both the root's active window and the focus to name this window
    // before it is sent again.
    if (eventually([&] { return active_window() == w && focus_within(w); }, 200ms)) return true;
  }
  return false;
}

bool Driver::focus_within(unsigned long w) {
  ::Window f = 0;
  int revert = 0;
  XGetInputFocus(d, &f, &revert);
  const ::Window root = DefaultRootWindow(d);
  // Walks up the parents from the focus window; None, PointerRoot or the root ends the walk with
  // false.
  while (f != None && f != PointerRoot && f != root) {
    if (f == w) return true;
    ::Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, f, &r, &parent, &kids, &n)) return false;
    if (kids) XFree(kids);
    f = parent;
  }
  return false;
}

void Driver::send_activate(unsigned long w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.format = 32;
  ev.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  // EWMH source indication 2 is a pager, and CurrentTime is given as the timestamp.
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = CurrentTime;
  // Sent to the root with the substructure masks, where the window manager listens for EWMH client
  // messages.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(d, False);
}

void drag(Driver& drv, unsigned long xid, int x0, int y0, int x1, int y1) {
  // No drag still held by the window manager: the pointer can be grabbed.
  EXPECT_TRUE(eventually([&] {
    // A successful grab is dropped at once; it only shows that no other client holds the pointer.
    const bool free = XGrabPointer(drv.d, DefaultRootWindow(drv.d), False, ButtonPressMask, GrabModeAsync,
                                   GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    if (free) XUngrabPointer(drv.d, CurrentTime);
    drv.sync();
    return free;
  })) << "the pointer stays grabbed";
  const auto before = drv.geometry(xid);
  drv.move(x0, y0);
  drv.button(1, true);
  // sx and sy are the signs of the direction: x0 100 and x1 300 give sx 1 and sy 0 when y0 equals
  // y1.
  const int sx = (x1 > x0) - (x1 < x0), sy = (y1 > y0) - (y1 < y0);
  int nudge = 0;
  EXPECT_TRUE(eventually([&] {
    ++nudge;
    // The step alternates between 5 and 4 pixels (nudge 1 gives 5, nudge 2 gives 4), so every poll
    // is a real motion.
    drv.move(x0 + sx * (4 + nudge % 2), y0 + sy * (4 + nudge % 2));  // past the caption's drag threshold
    return drv.geometry(xid) != before;
  })) << "the window manager never took the drag";
  // Ten steps with integer division; the tenth lands exactly on (x1, y1) before the release.
  for (int i = 1; i <= 10; ++i) drv.move(x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
  drv.button(1, false);
}

}  // namespace qelt::ui::testing
