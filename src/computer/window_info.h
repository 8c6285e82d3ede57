// One visible top-level window as the window tools list it.
#pragma once

#include <cstdint>
#include <string>

namespace qelt::computer {

struct WindowInfo {
  std::string title;
  std::string app;            // the file name of the window's program
  std::uint64_t handle = 0;   // the platform's window handle
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // screen pixels
  bool minimized = false;
};

}  // namespace qelt::computer
