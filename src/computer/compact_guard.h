// The compact-window guard: while the program's own window is showing in its compact form
// (always on top), pointer actions that could land on it hide it first and show it again,
// without activating it, afterwards. The App installs the window's hooks at start; until then
// the guard finds no window and runs every action alone.
#pragma once

#include <cstdint>
#include <functional>

namespace qelt::computer {

struct CompactWindow {
  std::function<std::uint64_t()> window;             // the own window's handle; 0 when none
  std::function<bool()> compact;                     // the window is in its compact form
  std::function<bool(std::uint64_t)> visible;        // the window is mapped
  std::function<void(std::uint64_t)> hide;           // withdraws it
  std::function<void(std::uint64_t)> show_no_activate;  // maps it again without taking the focus
};

// Replaces the process-wide hooks; empty members do nothing (no window, not compact).
void install_compact_window(CompactWindow hooks);

// Runs the action inside the guard: with the own window set, compact and visible: hide, 120 ms,
// the action, 60 ms, show without activating (also when the action failed); otherwise the
// action alone. The pauses go through the ports' sleep.
void with_compact_guard(const std::function<void()>& action);

}  // namespace qelt::computer
