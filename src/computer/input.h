// The agent's hands: the pointer and the keyboard as synthetic input for the whole desktop.
// Pointer tools take points of the last picture (see capture.h) and fail before touching
// anything when there is none. Click, drag, scroll and click_at run inside the compact-window
// guard; moving, typing and key presses do not.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qelt::computer {

using Outcome = std::expected<std::string, std::string>;

// "Clicked {button} at ({x:.0}, {y:.0}) in the screenshot, ({sx}, {sy}) on screen." Only
// "right" and "middle" choose those buttons; a count of 0 clicks once, more than 3 three times.
Outcome click(float x, float y, std::string_view button, std::uint32_t count);
// "Moved the pointer to ({x:.0}, {y:.0})."
Outcome move_mouse(float x, float y);
// Presses the left button at one picture point, moves to the other in 12 steps of 12 ms, and
// releases: "Dragged.".
Outcome drag(float from_x, float from_y, float to_x, float to_y);
// The injection of a drag between screen points; nothing or the failure text.
std::expected<void, std::string> drag_pointer(std::int32_t from_x, std::int32_t from_y, std::int32_t to_x,
                                              std::int32_t to_y);
// Wheel notches at a picture point, positive down: "Scrolled {down|up} by {magnitude}.".
Outcome scroll(float x, float y, std::int32_t amount);
// Types the text character by character: "Typed {} characters.". A line feed is Enter, a
// carriage return nothing.
Outcome type_text(std::string_view text);
// Chords separated by white space, keys within a chord by "+": "Pressed {keys}." or
// "I don't know the key \"{}\".".
Outcome press_keys(std::string_view keys);
// A click at a screen point: "Clicked {button} at ({x}, {y}) on screen."; only "right" is the
// right button.
Outcome click_at(std::int32_t x, std::int32_t y, std::string_view button, std::uint32_t count);
// Brings the window forward for an element action unless it is already active; pauses 150 ms.
void tap_alt(std::uint64_t window);
// Lets go of every modifier key that is down (Shift, Ctrl, Alt, the logo keys).
void release_modifiers();

}  // namespace qelt::computer
