// Reading and driving other programs' windows through the accessibility port: the role words,
// the text cleaners, the look tool (a numbered outline of a window's elements) and the act
// tool (one action on one element of the last look).
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "computer/access_port.h"
#include "computer/window_info.h"

namespace qelt::uia {

// The accessibility client for one call. Failure: "UI Automation isn't available: {}" (the
// platform's form).
struct Automation {
  std::shared_ptr<AccessPort> port;
};
std::expected<Automation, std::string> automation();

// The 41 role words, in the order of the control types they name.
std::span<const std::string_view> role_words();
// The role word of control type 50000 + n; "element" for any other.
std::string_view role_word(std::int64_t control_type);
// True for the 16 role words that act can use (exact, case-sensitive).
bool is_actionable_role(std::string_view role);

// Drops the direction marks U+200E, U+200F and U+202A to U+202E, folds white space to single
// blanks and trims; longer than n characters: the first n and "…".
std::string clean_name(std::string_view text, std::size_t n);
// As clean_name, but keeps the embedding and override marks U+202A to U+202E.
std::string clean_text(std::string_view text, std::size_t n);

// The element's value now: none for a password field, without a value, or unreadable.
std::optional<std::string> element_value(const ElementPtr& element);
// "{role} \"{name}\"", "{role} (id {id})" or the bare role word.
std::string describe_element(const ElementPtr& element);

// What the look reads of one element.
struct ElementLine {
  std::string name;
  std::vector<std::string_view> states;  // "disabled", "off"/"on"/"mixed", "collapsed"/"expanded", "selected"
  std::optional<std::string> value;      // differs from the name and is not empty
  std::string role;
  Bounds rect;
  bool focused = false;
};

// One element that some look listed; its number is its index + 1.
struct LookEntry {
  std::string key;  // "{role}|{name}|{id}|{left/8},{top/8}"
  std::string name;
  std::string role;
  ElementPtr element;
  std::uint32_t seen = 0;  // stamp of the latest look that listed it
};

// The record kept between looks.
struct LastLook {
  std::string title;
  std::vector<LookEntry> entries;
  std::uint64_t window = 0;
  std::uint32_t stamp = 0;
};

// The last look of the process behind its mutex; absent until the first look, and empty while
// a look walks.
struct LastLookSlot {
  std::mutex lock;
  std::optional<LastLook> look;
};
extern LastLookSlot LAST_LOOK;

// The state of one walk.
struct OutlineContext {
  std::vector<std::string> lines;
  std::vector<LookEntry>* entries = nullptr;
  std::size_t shown = 0;
  std::optional<std::string> find;  // lower-cased
  std::size_t max = 150;
  std::size_t more = 0;
  Bounds window;
  std::uint32_t stamp = 0;
};

struct LookAnswer {
  std::string text;
  std::size_t shown = 0;
};
// The look tool. `max` is clamped to 10..600.
std::expected<LookAnswer, std::string> look(std::optional<std::string_view> window, std::optional<std::string_view> find,
                                            std::uint64_t max);

struct Outline {
  std::vector<std::string> lines;
  std::size_t shown = 0;
  std::size_t more = 0;
};
// One walk over the window's elements; the failure is "Couldn't read \"{}\": {}".
std::expected<Outline, std::string> outline_window(const Automation& automation, const computer::WindowInfo& window,
                                                   std::uint32_t stamp, const std::optional<std::string>& find,
                                                   std::size_t max, Bounds rect, std::vector<LookEntry>& entries);
// Lists the node and walks its subtree (an explicit stack, so any depth is safe).
void outline(OutlineContext& context, const Tree& tree, std::uint32_t node, std::size_t depth,
             std::string_view parent_name);
// What the look shows of one element.
ElementLine element_line(const Facts& facts);
// The node's children.
std::span<const std::uint32_t> children(const Tree& tree, std::uint32_t node);
// For a child of a row, item or tree item: false when it is absorbed into the row's cells.
bool read_element(const ElementLine& row, std::vector<std::string>& cells, const Tree& tree, std::uint32_t child);

// Which element act works on: its number from a look, or its name.
struct Number {
  std::uint64_t n = 0;
};
struct Name {
  std::string text;
};
using ElementRef = std::variant<Number, Name>;

// The act tool: "{verb} [{n}]. It now reads {reading}.{note}" or a failure text.
std::expected<std::string, std::string> act(const ElementRef& element, std::string_view action,
                                            std::optional<std::string_view> text);
// The centre of the element on screen, or why it has none.
std::expected<std::pair<std::int32_t, std::int32_t>, std::string> element_center(const ElementPtr& element,
                                                                                 std::uint64_t n);
// "[{n}] couldn't do that ({message}). The window may have changed: look again."
std::string com_error(std::uint64_t n, const Failure& failure);

}  // namespace qelt::uia
