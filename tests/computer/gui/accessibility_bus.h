// The accessibility bus on the process display, started once by the tests that need it and
// stopped with the process.
#pragma once

#include <memory>

#include "computer/gui/gui_wait.h"
#include "os/process.h"

// Xlib last: its macros (Status, None) clash with names above.
#include <X11/Xlib.h>

#include "computer/x11/x_display.h"

namespace qelt::test {

struct AccessibilityBus {
  std::unique_ptr<os::Child> launcher;
  bool up = false;
  AccessibilityBus() {
    auto child = os::Child::spawn({.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, .null_output = true});
    if (!child) return;
    launcher = std::move(*child);
    up = eventually([] {
      Display* d = computer::x11::thread_display();
      if (!d) return false;
      auto bus = computer::x11::text_property(d, DefaultRootWindow(d), computer::x11::atom(d, "AT_SPI_BUS"));
      return bus && !bus->empty();
    });
  }
  ~AccessibilityBus() {
    if (launcher) launcher->kill_tree();
  }
};

}  // namespace qelt::test
