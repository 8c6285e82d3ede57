/*
 * Computes the full and compact window rectangles and moves the main window between the forms
 * through Placement. The COMPACT flag records the current form: summon sets it and full clears it.
 * The saved full-form rectangle is taken only when leaving the full form (mini, hot_key), and full
 * uses it once before dropping it.
 */
#include "app/forms.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "agent/tray_link.h"

namespace qelt::winctl {
namespace {

// DIPs to pixels at the window's DPI (below 97 counts as 96), truncated, within 32 bits.
std::int32_t pixels(double dips, float dpi) {
  // Any DPI below 97 counts as 96, giving a scale of 1. At 144 DPI the scale is 1.5, so 1320 DIPs
  // become 1980 pixels.
  const double scale = (dpi < 97 ? 96.0 : static_cast<double>(dpi)) / 96.0;
  const double v = std::trunc(dips * scale);
  // A NaN would pass through the clamp, so it is turned into 0 before the cast.
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

Rect sized(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  return {left, top, left + width, top + height};
}

}  // namespace

Rect default_placement(float dpi, const Rect& work) {
  // At 144 DPI on a work area 1920 pixels wide, 1980 is limited to 1920, and the left edge becomes
  // work.left.
  const std::int32_t w = std::min(pixels(1320, dpi), work.width());
  const std::int32_t h = std::min(pixels(860, dpi), work.height());
  return sized(work.left + (work.width() - w) / 2, work.top + (work.height() - h) / 2, w, h);
}

Rect compact_placement(float dpi, const Rect& work, bool tall) {
  const std::int32_t w = pixels(760, dpi);
  const std::int32_t h = pixels(tall ? 440 : 64, dpi);
  // The drop is truncated: a work area 1040 pixels high gives 166.
  const auto drop = static_cast<std::int32_t>(std::trunc(work.height() * 0.16));
  return sized(work.left + (work.width() - w) / 2, work.top + drop, w, h);
}

void Forms::full() {
  COMPACT.store(false);
  const std::optional<Rect> target = saved_;
  // Cleared before placing, so a saved rectangle serves exactly one full() call, even when the
  // window is maximised and does not use it.
  saved_.reset();
  if (window_.minimized()) window_.unminimize();
  if (window_.maximized()) {
    window_.show_in_place();
  } else {
    window_.place(target ? *target : default_placement(window_.dpi(), window_.work_area()), false);
  }
  window_.bring_to_front();
}

void Forms::mini(bool tall) {
  // Calling mini while already compact keeps the earlier full-form rectangle.
  if (!COMPACT.load()) saved_ = window_.outer();
  summon(tall);
}

void Forms::hide() { window_.hide(); }

void Forms::hot_key() {
  // A hidden or minimised window always gets the compact bar, whichever form it had.
  if (!window_.visible() || window_.minimized()) return summon(false);
  const bool compact = COMPACT.load();
  if (window_.in_front()) {
    if (compact)
      window_.hide();
    else
      window_.minimize();
    return;
  }
  // Only a full-form window saves its rectangle before becoming the bar.
  if (!compact) saved_ = window_.outer();
  summon(false);
}

void Forms::summon(bool tall) {
  COMPACT.store(true);
  // Both the minimised and the maximised state are left before the compact rectangle is placed on
  // top.
  if (window_.maximized() || window_.minimized()) window_.restore();
  window_.place(compact_placement(window_.dpi(), window_.work_area(), tall), true);
  window_.bring_to_front();
}

}  // namespace qelt::winctl
