// The accessibility port: how the look and act tools read and drive the elements of other
// programs' windows. The platform's client is the default; unit tests install a fake tree.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/window_info.h"

namespace qelt::uia {

// A failed call of the accessibility client: the text it gave and its code.
struct Failure {
  std::string message;
  std::uint32_t code = 0;
};

// "{message} (0x{code:08X})", or the code alone when there is no message.
std::string error_text(const Failure& failure);

// One element of another program. Opaque; the last holder lets it go (on the thread of the
// client that made it).
class Element {
 public:
  virtual ~Element() = default;
};
using ElementPtr = std::shared_ptr<Element>;

// Screen pixels; all 0 when it can't be read.
struct Bounds {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return !(left < right && top < bottom); }
  bool operator==(const Bounds&) const = default;
};

// What one read of an element gives: its properties and the patterns it offers.
struct Facts {
  std::string role = "element";  // the role word
  std::string name;
  std::string id;  // the automation identifier
  Bounds rect;
  bool enabled = true;
  bool offscreen = false;
  bool focused = false;  // holds the keyboard focus
  bool password = false;
  bool has_value = false;  // offers the Value pattern
  bool read_only = false;
  std::optional<std::string> value;  // the value, when offered and readable; never a password's
  std::optional<int> toggle;         // Toggle pattern: 0 off, 1 on, 2 mixed
  std::optional<int> expand;         // ExpandCollapse pattern: 0 collapsed, 1 expanded, 2 neither
  std::optional<bool> selected;      // SelectionItem pattern: selected or not
  bool invoke = false;               // Invoke pattern
  bool scroll_item = false;          // ScrollItem pattern
  std::int32_t pid = 0;              // the owning process; 0 when unknown
};

// A window's elements, read once: node 0 is the window itself (never listed).
struct Tree {
  struct Node {
    ElementPtr element;
    Facts facts;
    std::vector<std::uint32_t> children;  // indices into `nodes`, in order
  };
  std::vector<Node> nodes;
};

enum class Action : std::uint8_t { Invoke, Select, Toggle, Expand, Collapse, ScrollIntoView, Focus, SetValue };

class AccessPort {
 public:
  virtual ~AccessPort() = default;
  // Whether the accessibility client can be had; the failure says why not.
  virtual std::expected<void, Failure> available() = 0;
  // The tree of a listed window. A program that puts no element for the window on the bus gives
  // a tree of the bare window.
  virtual std::expected<Tree, Failure> tree(const computer::WindowInfo& window) = 0;
  // The element as it is now (nothing cached).
  virtual Facts read(const ElementPtr& element) = 0;
  // Its rectangle now.
  virtual std::expected<Bounds, Failure> bounds(const ElementPtr& element) = 0;
  // Does the action; `text` is the value for SetValue.
  virtual std::expected<void, Failure> perform(const ElementPtr& element, Action action, std::string_view text = {}) = 0;
  // The element that holds the keyboard focus; null when none.
  virtual ElementPtr focused() = 0;
  // Follows the keyboard focus from now until the matching `follow_focus(false)`, so that
  // `focused` answers from the first query on and nothing is followed once no one asks.
  virtual void follow_focus(bool on) { (void)on; }
  // The deepest element at a screen point; null when none.
  virtual ElementPtr at_point(std::int32_t x, std::int32_t y) = 0;
  // Whether two references name the same element.
  virtual bool same(const ElementPtr& a, const ElementPtr& b) = 0;
};

// Replaces the process-wide port; null restores the platform's.
void install_access_port(std::shared_ptr<AccessPort> port);

// The port in use now.
std::shared_ptr<AccessPort> access_port();

// The platform's accessibility client.
std::shared_ptr<AccessPort> platform_access();

}  // namespace qelt::uia
