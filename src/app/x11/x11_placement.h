// The forms' placement on an X display: the main window seen and moved through the window
// manager (EWMH), on the calling thread's own connection.
#pragma once

#include "app/forms.h"

struct _XDisplay;

namespace qelt::winctl::x11 {

class X11Placement final : public Placement {
 public:
  X11Placement(_XDisplay* d, unsigned long window) : d_(d), win_(window) {}

  bool visible() override;
  bool minimized() override;
  bool maximized() override;
  bool in_front() override;
  float dpi() override;
  Rect outer() override;
  Rect work_area() override;
  void restore() override;
  void unminimize() override;
  void place(const Rect& outer, bool topmost) override;
  void show_in_place() override;
  void bring_to_front() override;
  void hide() override;
  void minimize() override;

  // Maps the window again without giving it the focus (the compact guard's show).
  void show_without_activating();

 private:
  long wm_state();
  bool viewable();
  void set_above(bool above);
  void set_maximized(bool on);
  void map_and_wait();
  void send_to_root(unsigned long type, long a, long b, long c, long d);

  _XDisplay* d_;
  unsigned long win_;  // the main window
};

}  // namespace qelt::winctl::x11
