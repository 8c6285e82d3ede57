// The node tree and the per-frame build context. Every frame the application describes its whole
// window as a tree of nodes built through a Ui; after it returns, layout gives every node a
// rectangle and painting draws the tree. Nothing of the tree survives the frame: identity across
// frames is carried by Ids, and state that must last lives in the WindowState.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/a11y/a11y_node.h"
#include "toolkit/gfx/types.h"
#include "toolkit/id/id.h"
#include "toolkit/ui/input.h"
#include "toolkit/ui/paint_cmd.h"
#include "toolkit/ui/style.h"

namespace qelt::ui {

struct WindowState;

namespace gfx {
class Gfx;
}

using NodeIndex = std::uint32_t;

struct NodeText {
  std::string text;
  TextStyle style;
};

// One node of the frame's tree. Nodes live in one list owned by the Ui and are referred to by
// their index, which is also their creation order; index 0 is the root.
struct Node {
  NodeStyle style;
  std::vector<NodeIndex> children;
  std::vector<PaintCmd> paint;       // drawn before the text and the children
  std::vector<PaintCmd> paint_over;  // drawn after the children
  std::optional<NodeText> text;      // laid out inside the padding
  Id id = 0;                         // the explicit identifier or the automatic one
  float x = 0, y = 0, w = 0, h = 0;  // layout result, window DIPs
  float intrinsic_w = 0, intrinsic_h = 0;
};

// The build context of one frame.
class Ui {
 public:
  // A frame's context with its root node: NodeStyle defaults but Fixed width and height equal
  // to the viewport, identifier root_id(); roots = parents = [root]. `window` must outlive the
  // Ui; `gfx` may be null only where nothing measures text.
  Ui(WindowState& window, gfx::Gfx* gfx, std::array<float, 2> viewport);
  // Hands the node list's storage back to the window for the next frame.
  ~Ui();

  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  // --- Building. Every operation adds under, or paints into, the current node (the last
  // entry of `parents`). ---

  // Adds a leaf node.
  NodeIndex add_node(const NodeStyle& style);

  // Adds a node, opens it, runs body(*this) to add its children and paint, closes it.
  template <typename Body>
  NodeIndex node(const NodeStyle& style, Body&& body) {
    NodeIndex index = add_node(style);
    parents.push_back(index);
    std::forward<Body>(body)(*this);
    parents.pop_back();
    return index;
  }

  // Adds a node whose text is `text` in `style`.
  NodeIndex add_text_node(const NodeStyle& style, std::string_view text, const TextStyle& text_style);
  // A text node with default style and shrink set.
  NodeIndex text(std::string_view text, const TextStyle& text_style);
  // An empty node taking the free space along the current node's main axis (weight 1).
  NodeIndex fill();
  // An empty node of fixed size.
  NodeIndex space(float width, float height);
  // A fixed square of side size painted with one icon, stroke max(size / 24 x 1.75, 1.1).
  NodeIndex icon(std::uint8_t kind, float size, const gfx::Color& color);

  // Asks for the node's size after this frame's layout: the next frame finds it in
  // WindowState::kept_sizes under `key`.
  void keep_size(NodeIndex index, Id key) { kept.emplace_back(index, key); }

  // Appends a command to the current node's paint or paint_over list.
  void paint(PaintCmd cmd);
  void paint_over(PaintCmd cmd);

  // Opens a new layout root above everything built so far (identifier keyed_id("overlay",
  // roots.size()), the viewport's size, a stretching column) and runs body(*this) with only the
  // overlay open; the nodes open before are open again afterwards.
  template <typename Body>
  NodeIndex overlay(Body&& body) {
    NodeIndex index = open_overlay();
    std::vector<NodeIndex> saved = std::exchange(parents, std::vector<NodeIndex>{index});
    std::forward<Body>(body)(*this);
    parents = std::move(saved);
    return index;
  }

  // Removes the first key event of `events` of that kind (and, for Char and Other, that
  // payload) with exactly these modifiers; answers whether there was one. Repeat is ignored.
  bool take_key(KeyKind kind, std::uint32_t payload, Modifiers mods);

  // The keyed identifier of (key, index) under the current node.
  Id id(std::string_view key, std::uint64_t index) const;

  // The value of the spring of `id` heading to `target` this frame (see ui/spring.h); it is
  // created at `initial` and stepped at most once per frame. Asks for another frame while it
  // moves.
  float spring(Id id, float initial, float target, float omega, float zeta,
               std::source_location where = std::source_location::current());
  // Puts the spring of `id` at rest on `value`.
  void set_spring(Id id, float value);

  // Asks for another frame at once, remembering the caller for the trace.
  void request_frame(std::source_location where = std::source_location::current());
  // Asks for a frame after `seconds`; the smallest request of the frame wins.
  void repaint_after_at_most(float seconds);

  // The node currently open.
  NodeIndex current() const;
  Node& current_node() { return nodes[current()]; }

  // --- Fields (read by views; lists appended to by views). ---
  std::vector<Node> nodes;
  std::vector<NodeIndex> roots;    // the root first, then the overlays in the order opened
  std::vector<NodeIndex> parents;  // the stack of open nodes
  std::vector<InputEvent> events;  // this frame's input; widgets remove the keys they consume
  std::vector<ShellRequest> requests;
  std::vector<gfx::ImageUpload> uploads;
  std::vector<A11yNode> a11y;
  std::vector<std::pair<NodeIndex, Id>> kept;  // sizes asked for with keep_size
  std::vector<std::string> announcements;
  std::optional<FileDragHover> file_drag;
  std::optional<float> repaint_after;  // seconds
  WindowState* window = nullptr;       // last frame's interaction state, springs, memory
  gfx::Gfx* gfx = nullptr;             // for text measurement
  std::function<bool(std::uint64_t)> image_cached;  // whether the context holds an image key
  std::array<float, 2> pointer{0, 0};
  std::array<float, 2> viewport{0, 0};
  double time = 0;
  std::optional<std::source_location> request_location;
  float dt = 1.0f / 60;
  std::uint8_t ctrl = 0, shift = 0, alt = 0;
  std::uint8_t primary_down = 0;
  std::uint8_t maximized = 0;
  std::uint8_t focused = 0;
  std::uint8_t wants_frame = 0;

 private:
  NodeIndex open_overlay();
  NodeIndex append_node(const NodeStyle& style, std::optional<NodeIndex> parent);
};

}  // namespace qelt::ui
