// Queued input, key codes, and the window and shell requests views queue during a frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/id/id.h"

namespace qelt::ui {

enum class KeyKind : std::uint32_t {
  Enter = 0,
  Escape = 1,
  Tab = 2,
  Backspace = 3,
  Delete = 4,
  Space = 5,
  Left = 6,
  Right = 7,
  Up = 8,
  Down = 9,
  Home = 10,
  End = 11,
  PageUp = 12,
  PageDown = 13,
  F2 = 14,
  F5 = 15,
  Char = 16,   // A-Z and 0-9; the payload is the upper-case letter or the digit
  Other = 17,  // any other key; the payload is the platform's key code
};

struct Key {
  KeyKind kind = KeyKind::Other;
  std::uint32_t payload = 0;  // meaningful for Char and Other only
  bool operator==(const Key&) const = default;
};

struct Modifiers {
  std::uint8_t ctrl = 0, shift = 0, alt = 0;
  bool operator==(const Modifiers&) const = default;
};

// Pointer buttons.
inline constexpr std::uint8_t kButtonLeft = 0;
inline constexpr std::uint8_t kButtonRight = 1;
inline constexpr std::uint8_t kButtonMiddle = 2;
inline constexpr std::uint8_t kButtonExtra1 = 3;
inline constexpr std::uint8_t kButtonExtra2 = 4;

// The variants of one input event.
namespace event {

struct Key {
  ui::Key key;
  Modifiers mods;
  std::uint8_t repeat = 0;  // the key was already down
};

// One Unicode scalar value typed.
struct Text {
  std::uint32_t ch = 0;
};

struct PointerDown {
  std::array<float, 2> pos{0, 0};  // window DIPs
  std::uint8_t button = kButtonLeft;
};

struct PointerUp {
  std::array<float, 2> pos{0, 0};
  std::uint8_t button = kButtonLeft;
};

// DIPs to scroll; positive dy scrolls down, towards later content.
struct Scroll {
  float dx = 0, dy = 0;
};

// Files dropped on a drop zone.
struct FilesDropped {
  std::vector<std::string> paths;
  Id target = 0;                // the drop zone's node
  std::uint8_t from_self = 0;   // the drag began in this window
  std::uint8_t effect = 0;      // never 0 for a drop
};

}  // namespace event

using InputEvent = std::variant<event::Key, event::Text, event::PointerDown, event::PointerUp, event::Scroll,
                                event::FilesDropped>;

// Files being dragged over the window from outside.
struct FileDragHover {
  std::vector<std::string> paths;
  std::array<float, 2> position{0, 0};  // window DIPs
  std::uint8_t from_self = 0;
  std::uint8_t effect = 0;              // what a drop here would do (0 none)
};

// The variants of a window or shell request, carried out after the frame.
namespace request {

struct Minimize {};
struct ToggleMaximize {};
struct Close {};  // asks the application first
struct SetTitle {
  std::string title;
};
struct DragFiles {
  std::vector<std::string> paths;
};
struct FileMenu {
  std::vector<std::string> paths;
  std::optional<std::string> folder;
  float x = 0, y = 0;  // window DIPs
  bool extended = false;
};

}  // namespace request

using ShellRequest = std::variant<request::Minimize, request::ToggleMaximize, request::Close, request::SetTitle,
                                  request::DragFiles, request::FileMenu>;

}  // namespace qelt::ui
