// Accessible elements that views report while they build a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/id/id.h"

namespace qelt::ui {

enum class A11yRole : std::uint8_t {
  Button = 0,
  ListItem = 1,
  Edit = 2,
  CheckBox = 3,
  MenuItem = 4,
  TabItem = 5,
  Link = 6,
  Text = 7,
  Group = 8,
};

inline constexpr std::uint8_t kToggleOff = 0;
inline constexpr std::uint8_t kToggleOn = 1;
inline constexpr std::uint8_t kNotToggle = 2;

struct A11yNode {
  std::string name;                  // what a screen reader speaks
  std::optional<std::string> value;  // only for elements that have one (a text field's content)
  Id id = 0;                         // the widget whose painted rectangle locates the element
  std::uint8_t selected = 0;
  std::uint8_t focused = 0;
  std::uint8_t enabled = 1;
  std::uint8_t toggle = kNotToggle;
  A11yRole role = A11yRole::Button;
};

}  // namespace qelt::ui
