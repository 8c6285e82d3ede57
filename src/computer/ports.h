// The small interfaces through which the computer-use tools reach the desktop: reading the
// screen, injecting pointer and key input, and the windows of the window manager. The
// platform's implementations are the default; tests install recording fakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "computer/window_info.h"

namespace qelt::computer {

// A rectangle in desktop pixels (the whole virtual desktop, whose corner is 0, 0).
struct Rect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class ScreenPort {
 public:
  virtual ~ScreenPort() = default;
  // The primary screen on the desktop: its corner is screen point 0, 0. Nothing without a display.
  virtual std::optional<Rect> primary() = 0;
  // Copies the desktop rectangle into `out` (4 bytes a pixel: blue, green, red, anything; rows
  // top to bottom), which holds width × height pixels and comes zero-filled; the part outside
  // the desktop is left as it is. False when the screen could not be read.
  virtual bool read(Rect area, std::span<std::uint8_t> out) = 0;
};

enum class Button : std::uint8_t { Left, Middle, Right };

// One injected event. Keys go by keysym: Latin-1 characters are their own code point, other
// characters 0x1000000 + the code point, named keys their X keysym.
struct InputRecord {
  enum class Kind : std::uint8_t { Key, Button, Wheel };
  Kind kind = Kind::Key;
  std::uint32_t keysym = 0;  // Key
  // Key: typed through a spare key that carries only this keysym, so no modifier state
  // changes what it gives (a character the keyboard reaches only with other modifiers).
  bool spare = false;
  Button button = Button::Left;  // Button
  bool down = false;             // Key, Button
  std::int32_t notches = 0;      // Wheel: positive scrolls down

  static InputRecord key(std::uint32_t keysym, bool down, bool spare = false) {
    return {.kind = Kind::Key, .keysym = keysym, .spare = spare, .down = down};
  }
  static InputRecord press(Button b, bool down) { return {.kind = Kind::Button, .button = b, .down = down}; }
  static InputRecord wheel(std::int32_t notches) { return {.kind = Kind::Wheel, .notches = notches}; }
  bool operator==(const InputRecord&) const = default;
};

// Where a keysym sits on the keyboard.
enum class KeyLevel : std::uint8_t { Plain, Shifted, Other };

class InputPort {
 public:
  virtual ~InputPort() = default;
  // Puts the pointer at a desktop point; the error is the system's text.
  virtual std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) = 0;
  // Injects the records in order as one batch; gives how many were injected.
  virtual std::size_t send(std::span<const InputRecord> records) = 0;
  // The level of the key that carries the keysym; nothing when no key carries it.
  virtual std::optional<KeyLevel> locate(std::uint32_t keysym) = 0;
  // Those of the keysyms whose keys are down now, in the order given.
  virtual std::vector<std::uint32_t> held(std::span<const std::uint32_t> keysyms) = 0;
};

// A top-level window as the window manager knows it, with what the listing filters on.
struct DesktopWindow {
  WindowInfo info;
  std::int32_t pid = 0;   // 0 when unknown
  bool tool = false;      // a panel, dock, menu or other helper, or kept off the task bar
  bool desktop = false;   // the desktop's own background window
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Every managed top-level window, front to back.
  virtual std::vector<DesktopWindow> windows() = 0;
  // The active window; 0 when none.
  virtual std::uint64_t active() = 0;
  // Asks the window manager to bring the window forward (restoring it when minimized).
  virtual void activate(std::uint64_t handle) = 0;
};

using SleepFn = std::function<void(std::chrono::milliseconds)>;

struct Ports {
  std::shared_ptr<ScreenPort> screen;
  std::shared_ptr<InputPort> input;
  std::shared_ptr<WindowPort> windows;
  SleepFn sleep;  // every pause of the tools
};

// Replaces the process-wide ports; a member left empty is the platform's own.
void install_ports(Ports ports);

// The ports in use now.
Ports ports();

// The platform's implementations (the X display named by DISPLAY).
std::shared_ptr<ScreenPort> platform_screen();
std::shared_ptr<InputPort> platform_input();
std::shared_ptr<WindowPort> platform_windows();

}  // namespace qelt::computer
