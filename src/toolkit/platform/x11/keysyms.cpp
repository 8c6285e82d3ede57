/*
 * Translates X11 keysyms into the toolkit's Key values. kNamed is searched first for keys with a
 * KeyKind of their own. Letters and digits then become Char, keypad digits and function keys get
 * computed codes, and the remaining keys are looked up in kVirtual. The table order means a keysym
 * matched by an earlier step never reaches a later one.
 */
#include "toolkit/platform/x11/keysyms.h"

#include <X11/keysym.h>

namespace qelt::ui::platform::x11 {

namespace {

struct Named {
  std::uint32_t keysym;
  KeyKind kind;
};

// Main and keypad variants map to the same kind, so Enter and KP_Enter behave alike.
constexpr Named kNamed[] = {
    {XK_Return, KeyKind::Enter},      {XK_KP_Enter, KeyKind::Enter},     {XK_Escape, KeyKind::Escape},
    {XK_Tab, KeyKind::Tab},           {XK_ISO_Left_Tab, KeyKind::Tab},   {XK_BackSpace, KeyKind::Backspace},
    {XK_Delete, KeyKind::Delete},     {XK_KP_Delete, KeyKind::Delete},   {XK_space, KeyKind::Space},
    {XK_KP_Space, KeyKind::Space},    {XK_Left, KeyKind::Left},          {XK_KP_Left, KeyKind::Left},
    {XK_Right, KeyKind::Right},       {XK_KP_Right, KeyKind::Right},     {XK_Up, KeyKind::Up},
    {XK_KP_Up, KeyKind::Up},          {XK_Down, KeyKind::Down},          {XK_KP_Down, KeyKind::Down},
    {XK_Home, KeyKind::Home},         {XK_KP_Home, KeyKind::Home},       {XK_End, KeyKind::End},
    {XK_KP_End, KeyKind::End},        {XK_Prior, KeyKind::PageUp},       {XK_KP_Prior, KeyKind::PageUp},
    {XK_Next, KeyKind::PageDown},     {XK_KP_Next, KeyKind::PageDown},   {XK_F2, KeyKind::F2},
    {XK_F5, KeyKind::F5},
};

// Pairs a keysym with the code reported as an Other key.
struct Virtual {
  std::uint32_t keysym;
  std::uint32_t vk;
};

// Keys without a name of their own, with the virtual-key code the Windows keyboard gives them.
constexpr Virtual kVirtual[] = {
    {XK_Shift_L, 0x10},    {XK_Shift_R, 0x10},      {XK_Control_L, 0x11},   {XK_Control_R, 0x11},
    {XK_Alt_L, 0x12},      {XK_Alt_R, 0x12},        {XK_Meta_L, 0x12},      {XK_Meta_R, 0x12},
    {XK_ISO_Level3_Shift, 0x12},                    {XK_Pause, 0x13},       {XK_Caps_Lock, 0x14},
    {XK_Print, 0x2C},      {XK_Insert, 0x2D},       {XK_KP_Insert, 0x2D},   {XK_Super_L, 0x5B},
    {XK_Super_R, 0x5C},    {XK_Menu, 0x5D},         {XK_KP_Multiply, 0x6A}, {XK_KP_Add, 0x6B},
    {XK_KP_Separator, 0x6C}, {XK_KP_Subtract, 0x6D}, {XK_KP_Decimal, 0x6E}, {XK_KP_Divide, 0x6F},
    {XK_Num_Lock, 0x90},   {XK_Scroll_Lock, 0x91},  {XK_semicolon, 0xBA},   {XK_equal, 0xBB},
    {XK_comma, 0xBC},      {XK_minus, 0xBD},        {XK_period, 0xBE},      {XK_slash, 0xBF},
    {XK_grave, 0xC0},      {XK_bracketleft, 0xDB},  {XK_backslash, 0xDC},   {XK_bracketright, 0xDD},
    {XK_apostrophe, 0xDE}, {XK_less, 0xE2},         {XK_KP_Begin, 0x0C},    {XK_Clear, 0x0C},
};

}  // namespace

// Anything not found in any table comes back as Other with code 0.
Key key_from_keysym(std::uint32_t ks) {
  // Named keys come first, so XK_space gives Space and F2 and F5 give their own kinds rather than
  // function-key codes.
  for (const Named& n : kNamed)
    if (n.keysym == ks) return Key{n.kind, 0};
  // Latin keysyms equal their ASCII codes, so lowercase letters are reported as uppercase. For
  // example, XK_q gives Char 'Q'.
  if (ks >= XK_a && ks <= XK_z) return Key{KeyKind::Char, ks - XK_a + 'A'};
  // Uppercase letters and digits already equal their characters and are returned unchanged.
  if (ks >= XK_A && ks <= XK_Z) return Key{KeyKind::Char, ks};
  if (ks >= XK_0 && ks <= XK_9) return Key{KeyKind::Char, ks};
  // Keypad digits are offsets from 0x60. For example, XK_KP_3 gives 0x63.
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return Key{KeyKind::Other, 0x60 + (ks - XK_KP_0)};
  // F1-F24 are 0x70 onwards (F2 and F5 have names of their own above).
  if (ks >= XK_F1 && ks <= XK_F24) return Key{KeyKind::Other, 0x70 + (ks - XK_F1)};
  // The linear search is last, so it only sees keys that no range above matched.
  for (const Virtual& v : kVirtual)
    if (v.keysym == ks) return Key{KeyKind::Other, v.vk};
  return Key{KeyKind::Other, 0};
}

// Covers the Shift, Control, Alt, Meta and ISO Level 3 Shift keysyms. Super and the lock keys are
// not counted.
bool is_modifier_keysym(std::uint32_t ks) {
  switch (ks) {
    case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R: case XK_Alt_L: case XK_Alt_R:
    case XK_Meta_L: case XK_Meta_R: case XK_ISO_Level3_Shift:
      return true;
    default:
      return false;
  }
}

}  // namespace qelt::ui::platform::x11
