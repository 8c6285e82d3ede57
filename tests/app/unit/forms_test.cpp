// The window's forms over a fake placement: the default and compact rectangles, the full, mini and
// hide requests, the hot key's table, the saved placement used once, and a minimised or maximised
// window brought back by the full form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/tray_link.h"
#include "app/forms.h"

namespace qelt::winctl {
namespace {

// A window on one screen as the forms see it; every change is recorded.
struct FakeWindow final : Placement {
  bool shown = true, iconic = false, zoomed = false, front = false, above = false;
  float dots = 96;
  Rect rect{100, 100, 900, 700};
  Rect work{0, 0, 1920, 1040};
  std::vector<std::string> log;

  bool visible() override { return shown; }
  bool minimized() override { return shown && iconic; }
  bool maximized() override { return zoomed; }
  bool in_front() override { return shown && !iconic && front; }
  float dpi() override { return dots; }
  Rect outer() override { return rect; }
  Rect work_area() override { return work; }
  void restore() override {
    log.push_back("restore");
    iconic = zoomed = false;
  }
  void unminimize() override {
    log.push_back("unminimize");
    iconic = false;
  }
  void place(const Rect& r, bool topmost) override {
    log.push_back("place");
    rect = r, above = topmost, shown = true;
  }
  void show_in_place() override {
    log.push_back("show_in_place");
    above = false, shown = true;
  }
  void bring_to_front() override {
    log.push_back("front");
    front = true;
  }
  void hide() override {
    log.push_back("hide");
    shown = false, front = false;
  }
  void minimize() override {
    log.push_back("minimize");
    iconic = true, front = false;
  }
};

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override { COMPACT.store(false); }
  FakeWindow w;
  Forms forms{w};
};

Rect sized(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }

TEST(Placements, DefaultAndCompactRectangles) {
  struct Case {
    float dpi;
    Rect work;
    Rect want_default, want_bar, want_tall;
  };
  const Case cases[] = {
      {96, sized(0, 0, 1920, 1040), sized(300, 90, 1320, 860), sized(580, 166, 760, 64), sized(580, 166, 760, 440)},
      // Below 97 counts as 96.
      {96.9f, sized(0, 0, 1920, 1040), sized(300, 90, 1320, 860), sized(580, 166, 760, 64), sized(580, 166, 760, 440)},
      // 144 DPI: 1980 × 1290 before clamping, then the work area filled.
      {144, sized(0, 0, 3840, 2160), sized(930, 435, 1980, 1290), sized(1350, 345, 1140, 96), sized(1350, 345, 1140, 660)},
      {144, sized(0, 0, 1920, 1040), sized(0, 0, 1920, 1040), sized(390, 166, 1140, 96), sized(390, 166, 1140, 660)},
      // A small work area away from the origin is filled exactly.
      {96, sized(50, 30, 1000, 700), sized(50, 30, 1000, 700), sized(170, 142, 760, 64), sized(170, 142, 760, 440)},
      // The full 1080-pixel screen without a panel.
      {96, sized(0, 0, 1920, 1080), sized(300, 110, 1320, 860), sized(580, 172, 760, 64), sized(580, 172, 760, 440)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(default_placement(c.dpi, c.work), c.want_default);
    EXPECT_EQ(compact_placement(c.dpi, c.work, false), c.want_bar);
    EXPECT_EQ(compact_placement(c.dpi, c.work, true), c.want_tall);
  }
}

TEST_F(FormsTest, FullFormTakesTheSavedPlacementOnceThenTheDefault) {
  w.front = false;
  const Rect before = w.rect;
  forms.hot_key();  // full and behind: saved, then the bar
  EXPECT_TRUE(COMPACT.load());
  EXPECT_EQ(forms.saved(), before);
  EXPECT_EQ(w.rect, sized(580, 166, 760, 64));
  EXPECT_TRUE(w.above);

  forms.mini(true);  // the tall form keeps the saved full rectangle
  EXPECT_EQ(w.rect, sized(580, 166, 760, 440));
  EXPECT_EQ(forms.saved(), before);

  forms.full();
  EXPECT_FALSE(COMPACT.load());
  EXPECT_EQ(w.rect, before);
  EXPECT_FALSE(w.above);
  EXPECT_TRUE(w.front);
  EXPECT_FALSE(forms.saved().has_value());

  forms.full();  // used once: now the default
  EXPECT_EQ(w.rect, sized(300, 90, 1320, 860));
}

TEST_F(FormsTest, MiniFromTheFullFormSavesItsRectangle) {
  const Rect before = w.rect;
  forms.mini(false);
  EXPECT_EQ(forms.saved(), before);
  EXPECT_EQ(w.rect, sized(580, 166, 760, 64));
  w.rect = sized(1, 2, 3, 4);
  forms.mini(false);  // already compact: the saved rectangle stays
  EXPECT_EQ(forms.saved(), before);
}

TEST_F(FormsTest, HideChangesNothingElse) {
  forms.mini(false);
  const auto saved = forms.saved();
  forms.hide();
  EXPECT_FALSE(w.shown);
  EXPECT_TRUE(COMPACT.load());
  EXPECT_EQ(forms.saved(), saved);
}

TEST_F(FormsTest, HotKeyTable) {
  struct Case {
    const char* name;
    bool shown, iconic, front, compact;
    const char* want;  // what the window ends as: "bar", "hidden", "minimised"
    bool saves;
  };
  const Case cases[] = {
      {"hidden", false, false, false, false, "bar", false},
      {"hidden compact", false, false, false, true, "bar", false},
      {"front compact", true, false, true, true, "hidden", false},
      {"front full", true, false, true, false, "minimised", false},
      {"behind full", true, false, false, false, "bar", true},
      {"minimised full", true, true, false, false, "bar", false},
      {"minimised compact", true, true, false, true, "bar", false},
      {"behind compact", true, false, false, true, "bar", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow win;
    win.shown = c.shown, win.iconic = c.iconic, win.front = c.front;
    COMPACT.store(c.compact);
    Forms f(win);
    const Rect before = win.rect;
    f.hot_key();
    const std::string want = c.want;
    if (want == "bar") {
      EXPECT_EQ(win.rect, sized(580, 166, 760, 64));
      EXPECT_TRUE(win.shown && !win.iconic && win.above && win.front);
      EXPECT_TRUE(COMPACT.load());
    } else if (want == "hidden") {
      EXPECT_FALSE(win.shown);
      EXPECT_TRUE(COMPACT.load());
    } else {
      EXPECT_TRUE(win.iconic);
      EXPECT_FALSE(COMPACT.load());
    }
    EXPECT_EQ(f.saved().has_value(), c.saves);
    if (c.saves) {
      EXPECT_EQ(*f.saved(), before);
    }
  }
}

TEST_F(FormsTest, SummonRestoresAMaximisedWindowBeforePlacingIt) {
  w.zoomed = true;
  forms.mini(false);
  ASSERT_GE(w.log.size(), 2u);
  EXPECT_EQ(w.log[0], "restore");
  EXPECT_EQ(w.log[1], "place");
  EXPECT_FALSE(w.zoomed);
  EXPECT_EQ(w.rect, sized(580, 166, 760, 64));
}

// The full form brings a minimised window back; a maximised one comes back maximised, unmoved.
TEST_F(FormsTest, FullFormBringsBackMinimisedAndKeepsMaximised) {
  w.iconic = true;
  forms.full();
  EXPECT_FALSE(w.iconic);
  EXPECT_EQ(w.rect, sized(300, 90, 1320, 860));
  EXPECT_TRUE(w.front);

  FakeWindow z;
  z.iconic = true, z.zoomed = true, z.above = true;
  z.rect = sized(0, 0, 1920, 1040);
  Forms f(z);
  f.full();
  EXPECT_FALSE(z.iconic);
  EXPECT_TRUE(z.zoomed);
  EXPECT_EQ(z.rect, sized(0, 0, 1920, 1040));
  EXPECT_FALSE(z.above);
  EXPECT_TRUE(z.front);
  EXPECT_EQ(z.log, (std::vector<std::string>{"unminimize", "show_in_place", "front"}));
}

}  // namespace
}  // namespace qelt::winctl
