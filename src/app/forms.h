// The main window's forms as the tray thread drives them: full, compact (the mini bar or the tall
// mini form) and hidden, over a small placement interface so the rules run without a screen.
#pragma once

#include <cstdint>
#include <optional>

namespace qelt::winctl {

// A screen rectangle in pixels: left and top inclusive, right and bottom exclusive.
struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// What the forms need of the main window and its screen. Failures are ignored by the caller.
class Placement {
 public:
  virtual ~Placement() = default;
  // Shown or minimised (not hidden).
  virtual bool visible() = 0;
  virtual bool minimized() = 0;
  virtual bool maximized() = 0;
  // The window is the active window of the desktop.
  virtual bool in_front() = 0;
  // Dots per inch of the window (96 at 100 %).
  virtual float dpi() = 0;
  // The window's outer rectangle, its frame included.
  virtual Rect outer() = 0;
  // The work area of the monitor nearest the window.
  virtual Rect work_area() = 0;
  // Out of the minimised and the maximised state.
  virtual void restore() = 0;
  // Out of the minimised state only; a maximised window stays maximised.
  virtual void unminimize() = 0;
  // Gives the window that outer rectangle, always on top or not, and shows it.
  virtual void place(const Rect& outer, bool topmost) = 0;
  // Shows the window where it is, not on top of others.
  virtual void show_in_place() = 0;
  // Makes it the active window.
  virtual void bring_to_front() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
};

// The default placement of the full form: 1320 × 860 DIPs at the DPI, limited to the work area and
// centred in it.
Rect default_placement(float dpi, const Rect& work);
// The compact form: 760 DIPs wide, 440 (tall) or 64 high, centred across the work area at 16 % of
// its height from its top.
Rect compact_placement(float dpi, const Rect& work, bool tall);

// The form rules. One instance lives on the tray thread; it keeps the saved full-form placement.
class Forms {
 public:
  // `saved`: the placement kept by the forms this one replaces.
  explicit Forms(Placement& window, std::optional<Rect> saved = std::nullopt) : window_(window), saved_(saved) {}

  // The full form at the saved placement (used once) or the default one, not on top, shown and in
  // front. A minimised window is brought back first; a maximised one stays maximised where it is.
  void full();
  // The compact form; leaving the full form saves its rectangle.
  void mini(bool tall);
  // Hidden; the form and the saved placement stay.
  void hide();
  // The hot key: summons the bar when the window is hidden, minimised or behind another window,
  // puts it away (hidden when compact, minimised when full) when it is in front.
  void hot_key();
  // Gives the window the compact form (sets the compact flag, restores, places on top, in front).
  void summon(bool tall);

  const std::optional<Rect>& saved() const { return saved_; }

 private:
  Placement& window_;
  std::optional<Rect> saved_;  // the last full-form rectangle, used by the next full form
};

}  // namespace qelt::winctl
