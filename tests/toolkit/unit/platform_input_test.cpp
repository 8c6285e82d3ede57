// Pure pieces of the platform window: the X key table, the frame zones, surrogate joining.
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include "toolkit/platform/frame_zone.h"
#include "toolkit/platform/text_input.h"
#include "toolkit/platform/x11/keysyms.h"
#include "toolkit/ui/window_state.h"

namespace {

using namespace qelt::ui;
using namespace qelt::ui::platform;

// Each row pairs one X keysym with the Key that key_from_keysym must return; the failure message
// streams the keysym in hex, so a failing row can be found in the table.
TEST(KeyTable, MapsKeysymsToKeys) {
  struct Case {
    unsigned keysym;
    Key key;
  } cases[] = {
      {XK_Return, {KeyKind::Enter, 0}},     {XK_KP_Enter, {KeyKind::Enter, 0}},   {XK_Escape, {KeyKind::Escape, 0}},
      {XK_Tab, {KeyKind::Tab, 0}},          {XK_ISO_Left_Tab, {KeyKind::Tab, 0}}, {XK_BackSpace, {KeyKind::Backspace, 0}},
      {XK_Delete, {KeyKind::Delete, 0}},    {XK_space, {KeyKind::Space, 0}},      {XK_Left, {KeyKind::Left, 0}},
      {XK_Right, {KeyKind::Right, 0}},      {XK_Up, {KeyKind::Up, 0}},            {XK_Down, {KeyKind::Down, 0}},
      {XK_Home, {KeyKind::Home, 0}},        {XK_End, {KeyKind::End, 0}},          {XK_Prior, {KeyKind::PageUp, 0}},
      {XK_Next, {KeyKind::PageDown, 0}},    {XK_KP_Next, {KeyKind::PageDown, 0}}, {XK_F2, {KeyKind::F2, 0}},
      {XK_F5, {KeyKind::F5, 0}},
      // Letters of either case are the upper-case letter; digits themselves.
      {XK_a, {KeyKind::Char, 'A'}},         {XK_z, {KeyKind::Char, 'Z'}},         {XK_Q, {KeyKind::Char, 'Q'}},
      {XK_0, {KeyKind::Char, '0'}},         {XK_9, {KeyKind::Char, '9'}},
      // Everything else: the Windows virtual-key code where there is one, else 0.
      {XK_F1, {KeyKind::Other, 0x70}},      {XK_F4, {KeyKind::Other, 0x73}},      {XK_F12, {KeyKind::Other, 0x7B}},
      {XK_KP_0, {KeyKind::Other, 0x60}},    {XK_KP_9, {KeyKind::Other, 0x69}},    {XK_Insert, {KeyKind::Other, 0x2D}},
      {XK_Shift_L, {KeyKind::Other, 0x10}}, {XK_Control_R, {KeyKind::Other, 0x11}}, {XK_Alt_L, {KeyKind::Other, 0x12}},
      {XK_comma, {KeyKind::Other, 0xBC}},   {XK_minus, {KeyKind::Other, 0xBD}},   {XK_Menu, {KeyKind::Other, 0x5D}},
      {XK_eacute, {KeyKind::Other, 0}},     {0x1000416, {KeyKind::Other, 0}},
  };
  // Compares whole Key values, kind and code together, so a right kind with a wrong code still
  // fails.
  for (const Case& c : cases) EXPECT_EQ(x11::key_from_keysym(c.keysym), c.key) << std::hex << c.keysym;
}

// Left and right Shift, Control and Alt, plus the ISO level-3 shift, count as modifiers; Caps Lock
// and Super are checked among the negatives next to ordinary keys.
TEST(KeyTable, ModifiersAloneAreShiftControlAltAndAltGr) {
  for (unsigned ks : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_ISO_Level3_Shift})
    EXPECT_TRUE(x11::is_modifier_keysym(ks)) << std::hex << ks;
  for (unsigned ks : {XK_a, XK_Caps_Lock, XK_Super_L, XK_space, XK_F4}) EXPECT_FALSE(x11::is_modifier_keysym(ks));
}

// The expected values follow the UTF-16 rule, e.g. 0xD83D, 0xDE00: (0xD83D - 0xD800) << 10 =
// 0xF400, plus 0xDE00 - 0xDC00 = 0x200, plus 0x10000 gives 0x1F600.
TEST(JoinSurrogates, JoinsValidPairsOnly) {
  EXPECT_EQ(join_surrogates(0xD83D, 0xDE00), 0x1F600u);  // grinning face
  // The two ends of the surrogate range map to the first and last supplementary code points.
  EXPECT_EQ(join_surrogates(0xD800, 0xDC00), 0x10000u);
  EXPECT_EQ(join_surrogates(0xDBFF, 0xDFFF), 0x10FFFFu);
  // std::nullopt unless the first unit is a high surrogate and the second a low one.
  EXPECT_EQ(join_surrogates(0xDE00, 0xD83D), std::nullopt);  // reversed
  EXPECT_EQ(join_surrogates(0xD83D, 0xD83D), std::nullopt);  // two highs
  EXPECT_EQ(join_surrogates(0x0041, 0xDE00), std::nullopt);  // not a surrogate
  EXPECT_EQ(join_surrogates(0xD83D, 0x0041), std::nullopt);
}

// 0x1F/0x20, 0x7E/0x7F and 0x9F/0xA0 test each range boundary from both sides.
TEST(ControlChars, AreC0DeleteAndC1) {
  for (std::uint32_t c : {0x00u, 0x09u, 0x0Au, 0x1Fu, 0x7Fu, 0x80u, 0x9Fu}) EXPECT_TRUE(is_control_char(c)) << c;
  for (std::uint32_t c : {0x20u, 0x41u, 0x7Eu, 0xA0u, 0xE9u, 0x1F600u}) EXPECT_FALSE(is_control_char(c)) << c;
}

// A probe point in window pixels and the zone frame_zone must report for it.
struct ZoneCase {
  float x, y;
  Zone zone;
};

// An empty WindowState has no hit entries, so only the border band decides: in a 400x300 window x
// 0-5 and 394-399 and y 0-5 and 294-299 are border, which puts (395, 0) in both top and right
// bands, hence TopRight, while (393, 293) is just inside.
TEST(FrameZone, BordersAtDpi96AreSixPixels) {
  WindowState s;
  EXPECT_EQ(border_pixels(96), 6u);
  const ZoneCase cases[] = {
      {0, 0, Zone::TopLeft},       {5, 5, Zone::TopLeft},       {5, 100, Zone::Left},       {5, 295, Zone::BottomLeft},
      {395, 0, Zone::TopRight},    {394, 100, Zone::Right},     {399, 299, Zone::BottomRight}, {100, 5, Zone::Top},
      {100, 294, Zone::Bottom},    {6, 6, Zone::Client},        {393, 293, Zone::Client},   {200, 150, Zone::Client},
  };
  // Arguments are point, window width and height in pixels, DPI, the maximised flag and the state
  // holding the hit entries.
  for (const ZoneCase& c : cases) EXPECT_EQ(frame_zone(c.x, c.y, 400, 300, 96, false, s), c.zone) << c.x << "," << c.y;
}

// At 144 DPI the band is 9 pixels, so in 600x450 the left band is x 0-8, the right starts at 600 -
// 9 = 591 and the bottom at 450 - 9 = 441; DPI 0 and NaN both give no border.
TEST(FrameZone, BordersAtDpi144AreNinePixels) {
  WindowState s;
  EXPECT_EQ(border_pixels(144), 9u);
  EXPECT_EQ(border_pixels(0), 0u);
  EXPECT_EQ(border_pixels(std::numeric_limits<float>::quiet_NaN()), 0u);
  const ZoneCase cases[] = {
      {8, 100, Zone::Left}, {9, 100, Zone::Client}, {590, 100, Zone::Client}, {591, 100, Zone::Right},
      {100, 8, Zone::Top},  {100, 9, Zone::Client}, {100, 441, Zone::Bottom}, {8, 449, Zone::BottomLeft},
  };
  for (const ZoneCase& c : cases) EXPECT_EQ(frame_zone(c.x, c.y, 600, 450, 144, false, s), c.zone) << c.x << "," << c.y;
}

// Hit entries are checked after the borders: a point inside the Caption entry is Caption unless a
// Normal or Maximize entry also covers it, in which case it is Client so that entry gets the
// press.
TEST(FrameZone, CaptionUnlessAButtonLiesOnItAndNoBordersWhenMaximised) {
  WindowState s;
  // A caption strip 40 DIPs high, a button on it and a maximise button beside it.
  s.hits.push_back(HitEntry{.x = 0, .y = 0, .w = 400, .h = 40, .id = 1, .kind = HitKind::Caption});
  s.hits.push_back(HitEntry{.x = 300, .y = 8, .w = 24, .h = 24, .id = 2, .kind = HitKind::Normal});
  s.hits.push_back(HitEntry{.x = 340, .y = 8, .w = 24, .h = 24, .id = 3, .kind = HitKind::Maximize});
  // (100, 20) is inside the caption entry only and below the 6-pixel top band.
  EXPECT_EQ(frame_zone(100, 20, 400, 300, 96, false, s), Zone::Caption);
  // Inside the Normal entry, which spans x 300-324 and y 8-32.
  EXPECT_EQ(frame_zone(310, 20, 400, 300, 96, false, s), Zone::Client);
  // Inside the Maximize entry at x 340-364.
  EXPECT_EQ(frame_zone(350, 20, 400, 300, 96, false, s), Zone::Client);
  // Below the 40-DIP caption strip and outside every entry.
  EXPECT_EQ(frame_zone(100, 100, 400, 300, 96, false, s), Zone::Client);
  // At DPI 144 the DIP point is the pixel point / 1.5: pixel 450 is DIP 300, on the button.
  EXPECT_EQ(frame_zone(450, 20, 600, 450, 144, false, s), Zone::Client);
  // Pixel 150 is DIP 100, covered by the caption entry only.
  EXPECT_EQ(frame_zone(150, 20, 600, 450, 144, false, s), Zone::Caption);
  // Maximised: no borders; the corner is caption.
  EXPECT_EQ(frame_zone(0, 0, 400, 300, 96, true, s), Zone::Caption);
  // With no border band and no entry under (399, 299), the point is Client.
  EXPECT_EQ(frame_zone(399, 299, 400, 300, 96, true, s), Zone::Client);
}

}  // namespace
