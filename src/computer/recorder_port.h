// What the recorder polls of the desktop on every tick: the pointer's two buttons, the watched
// keys, and the window in front. The platform's poller is the default; tests install a
// scripted one.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qelt::recorder {

// Key numbers as the recorder names keys (the Windows virtual-key numbers): Enter 13, Esc 27,
// Delete 46, Tab 9, F2 113, F5 116, A-Z 65-90, 0-9 48-57, Shift 16, Ctrl 17, Alt 18, the
// left and right Win (Super) keys 91 and 92.
using KeyStates = std::bitset<256>;

struct PointerNow {
  bool left = false;
  bool right = false;
  std::int32_t x = 0, y = 0;  // screen pixels
};

struct ForegroundNow {
  std::uint64_t handle = 0;  // 0: no window in front
  std::int32_t pid = 0;      // 0 when unknown
};

struct WindowNames {
  std::string title;
  std::string app;  // the file name of the window's program; empty when unreadable
};

class PollPort {
 public:
  virtual ~PollPort() = default;
  // The buttons and the pointer's place; nothing when they can't be read.
  virtual std::optional<PointerNow> pointer() = 0;
  // Which of the recorder's keys are down now (all up when the keyboard can't be read).
  virtual KeyStates keys() = 0;
  // The window in front and its process.
  virtual ForegroundNow foreground() = 0;
  // A window's title and program.
  virtual WindowNames names(std::uint64_t handle) = 0;
};

// The platform's poller (the X display named by DISPLAY; one connection per calling thread).
std::shared_ptr<PollPort> platform_poller();

}  // namespace qelt::recorder
