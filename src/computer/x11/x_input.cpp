// Synthetic input through XTest. Keys go by keysym: a keysym that no key carries, or one to be
// typed without the modifiers its key needs, is put on a spare keycode for the batch, with a
// short settle on both sides of the events so clients translate with the changed map.
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <map>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "computer/ports.h"
#include "computer/x11/x_display.h"

namespace qelt::computer {
namespace {

constexpr auto SETTLE = std::chrono::milliseconds(20);
// A wheel turn is this many clicks at most: each notch is one press and release.
constexpr std::int64_t MAX_WHEEL_CLICKS = 1000;

// Keycodes that carry no keysym at all, free to borrow.
std::vector<KeyCode> spare_keycodes(Display* d) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeyCode> out;
  if (!map) return out;
  for (int kc = min; kc <= max; ++kc) {
    bool empty = true;
    for (int i = 0; i < per && empty; ++i) empty = map[(kc - min) * per + i] == NoSymbol;
    if (empty) out.push_back(static_cast<KeyCode>(kc));
  }
  XFree(map);
  return out;
}

void set_keycode(Display* d, KeyCode kc, KeySym ks) {
  KeySym both[2] = {ks, ks};
  XChangeKeyboardMapping(d, kc, 2, both, 1);
}

class XInput final : public InputPort {
 public:
  std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) override {
    Display* d = x11::thread_display();
    if (!d) return std::unexpected(std::string("There's no X display to move the pointer on."));
    x11::Deadline deadline(d);
    x11::ErrorTrap trap(d);
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    if (trap.failed()) return std::unexpected(std::string("The X server refused to move the pointer."));
    return {};
  }

  std::size_t send(std::span<const InputRecord> records) override {
    Display* d = x11::thread_display();
    if (!d) return 0;
    x11::Deadline deadline(d);
    x11::ErrorTrap trap(d);
    // Keysyms that need a borrowed keycode, each its own.
    std::map<std::uint32_t, KeyCode> borrowed;
    for (const InputRecord& r : records)
      if (r.kind == InputRecord::Kind::Key && (r.spare || XKeysymToKeycode(d, r.keysym) == 0))
        borrowed.emplace(r.keysym, 0);
    if (!borrowed.empty()) {
      std::vector<KeyCode> spares = spare_keycodes(d);
      if (spares.size() < borrowed.size()) return 0;
      std::size_t i = 0;
      for (auto& [keysym, kc] : borrowed) {
        kc = spares[i++];
        set_keycode(d, kc, keysym);
      }
      XSync(d, False);
      std::this_thread::sleep_for(SETTLE);
    }
    for (const InputRecord& r : records) {
      switch (r.kind) {
        case InputRecord::Kind::Key: {
          auto b = borrowed.find(r.keysym);
          const KeyCode kc = b != borrowed.end() ? b->second : XKeysymToKeycode(d, r.keysym);
          XTestFakeKeyEvent(d, kc, r.down ? True : False, CurrentTime);
          break;
        }
        case InputRecord::Kind::Button: {
          const unsigned button = r.button == Button::Left ? 1 : r.button == Button::Middle ? 2 : 3;
          XTestFakeButtonEvent(d, button, r.down ? True : False, CurrentTime);
          break;
        }
        case InputRecord::Kind::Wheel: {
          const unsigned button = r.notches > 0 ? 5 : 4;
          const std::int64_t clicks = std::min(std::abs(std::int64_t{r.notches}), MAX_WHEEL_CLICKS);
          for (std::int64_t i = 0; i < clicks; ++i) {
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XTestFakeButtonEvent(d, button, False, CurrentTime);
          }
          break;
        }
      }
    }
    XSync(d, False);
    if (!borrowed.empty()) {
      std::this_thread::sleep_for(SETTLE);
      for (const auto& [keysym, kc] : borrowed) set_keycode(d, kc, NoSymbol);
      XSync(d, False);
    }
    return trap.failed() ? 0 : records.size();
  }

  std::optional<KeyLevel> locate(std::uint32_t keysym) override {
    Display* d = x11::thread_display();
    if (!d) return std::nullopt;
    x11::Deadline deadline(d);
    const KeyCode kc = XKeysymToKeycode(d, keysym);
    if (kc == 0) return std::nullopt;
    if (XkbKeycodeToKeysym(d, kc, 0, 0) == keysym) return KeyLevel::Plain;
    if (XkbKeycodeToKeysym(d, kc, 0, 1) == keysym) return KeyLevel::Shifted;
    return KeyLevel::Other;
  }

  std::vector<std::uint32_t> held(std::span<const std::uint32_t> keysyms) override {
    std::vector<std::uint32_t> out;
    Display* d = x11::thread_display();
    if (!d) return out;
    x11::Deadline deadline(d);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (std::uint32_t ks : keysyms) {
      const KeyCode kc = XKeysymToKeycode(d, ks);
      if (kc != 0 && (keys[kc / 8] & (1 << (kc % 8)))) out.push_back(ks);
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<InputPort> platform_input() {
  static auto port = std::make_shared<XInput>();
  return port;
}

}  // namespace qelt::computer
