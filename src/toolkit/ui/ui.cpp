/*
 * Implements the per-frame build context: the constructor takes the node storage from the
 * WindowState and adds the root, builders append nodes under the top of the parents stack, and the
 * destructor returns the storage. A thread-local pool recycles child lists and text buffers from
 * one frame's nodes into the next. Springs live in window->springs keyed by Id, are stepped at
 * most once per frame, and request further frames while moving. take_key lets widgets consume key
 * events from events.
 */
#include "toolkit/ui/ui.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "os/fault.h"
#include "toolkit/ui/spring.h"
#include "toolkit/ui/window_state.h"

namespace qelt::ui {
namespace {

// Storage of the last frames' child lists and texts, handed to the next frame's nodes: the tree is
// rebuilt in full every frame, and a long view would otherwise allocate and free thousands of
// small buffers each time. Bounded in count and in each buffer's size (a buffer once grown for a
// long text or a long list would otherwise stay that large for every later, smaller use), and per
// thread, as every Ui of a thread builds in turn.
struct SparePools {
  static constexpr std::size_t kMax = 1 << 16;
  static constexpr std::size_t kShort = 15;  // texts this long live inside the string itself
  static constexpr std::size_t kLargestText = 1024;
  static constexpr std::size_t kLargestChildren = 256;
  std::vector<std::vector<NodeIndex>> children;
  std::vector<std::string> texts;

  void keep(std::vector<Node>& nodes) {
    for (Node& n : nodes) {
      // Only lists with capacity between 1 and kLargestChildren are kept, cleared so that the next
      // owner starts empty.
      if (n.children.capacity() != 0 && n.children.capacity() <= kLargestChildren && children.size() < kMax) {
        n.children.clear();
        children.push_back(std::move(n.children));
      }
      // Texts that fit inside the string itself are skipped, since their buffer saves nothing.
      if (n.text && n.text->text.capacity() > kShort && n.text->text.capacity() <= kLargestText &&
          texts.size() < kMax) {
        n.text->text.clear();
        texts.push_back(std::move(n.text->text));
      }
    }
  }
};

// Being thread_local, Uis on different threads never share a pool.
SparePools& spare_pools() {
  thread_local SparePools pools;
  return pools;
}

}  // namespace

Ui::Ui(WindowState& window_state, gfx::Gfx* context, std::array<float, 2> view)
    : window(&window_state), gfx(context), viewport(view) {
  // Reuse last frame's storage: the tree is rebuilt in full every frame.
  nodes = std::move(window_state.spare_nodes);
  // Clearing makes the root index 0 whatever spare_nodes held.
  nodes.clear();
  nodes.reserve(256);
  NodeStyle root;
  root.id = root_id();
  root.width = SizeMode::fixed(view[0]);
  root.height = SizeMode::fixed(view[1]);
  NodeIndex index = append_node(root, std::nullopt);
  roots.push_back(index);
  parents.push_back(index);
}

Ui::~Ui() {
  spare_pools().keep(nodes);
  nodes.clear();
  window->spare_nodes = std::move(nodes);
}

NodeIndex Ui::current() const {
  if (parents.empty()) QELT_FAULT("the stack of open nodes is empty");
  return parents.back();
}

NodeIndex Ui::append_node(const NodeStyle& style, std::optional<NodeIndex> parent) {
  const auto index = static_cast<NodeIndex>(nodes.size());
  // emplace_back may reallocate nodes, so the parent is looked up again by index rather than
  // through a reference taken earlier.
  Node& n = nodes.emplace_back();
  n.style = style;
  if (style.id) {
    n.id = *style.id;
  } else if (parent) {
    // The automatic identifier comes from the parent's identifier and the number of siblings
    // before this node, so a first child uses 0; a node with neither an explicit identifier nor a
    // parent keeps 0.
    n.id = auto_id(nodes[*parent].id, nodes[*parent].children.size());
  }
  if (parent) {
    std::vector<NodeIndex>& children = nodes[*parent].children;
    // Only a list that has never allocated takes a pooled buffer.
    if (children.capacity() == 0) {
      auto& spare = spare_pools().children;
      if (!spare.empty()) {
        children = std::move(spare.back());
        spare.pop_back();
      }
    }
    children.push_back(index);
  }
  return index;
}

NodeIndex Ui::add_node(const NodeStyle& style) { return append_node(style, current()); }

NodeIndex Ui::add_text_node(const NodeStyle& style, std::string_view text, const TextStyle& text_style) {
  NodeIndex index = add_node(style);
  std::string copy;
  auto& spare = spare_pools().texts;
  // Only texts too long for the string's inner storage take a pooled buffer; assign then reuses
  // its capacity.
  if (text.size() > SparePools::kShort && !spare.empty()) {
    copy = std::move(spare.back());
    spare.pop_back();
  }
  copy.assign(text);
  nodes[index].text = NodeText{std::move(copy), text_style};
  return index;
}

NodeIndex Ui::text(std::string_view text, const TextStyle& text_style) {
  NodeStyle style;
  style.shrink = true;
  return add_text_node(style, text, text_style);
}

NodeIndex Ui::fill() {
  NodeStyle style;
  // Which axis fills depends on the open node's direction.
  if (nodes[current()].style.direction == Direction::Row) {
    style.width = SizeMode::fill(1);
  } else {
    style.height = SizeMode::fill(1);
  }
  return add_node(style);
}

NodeIndex Ui::space(float width, float height) {
  NodeStyle style;
  style.width = SizeMode::fixed(width);
  style.height = SizeMode::fixed(height);
  return add_node(style);
}

NodeIndex Ui::icon(std::uint8_t kind, float size, const gfx::Color& color) {
  NodeIndex index = space(size, size);
  // Stroke example: size 24 gives 1.75; size 12 gives 0.875, raised to 1.1.
  nodes[index].paint.push_back(cmd::Icon{color, size, std::max(size / 24.0f * 1.75f, 1.1f), kind});
  return index;
}

void Ui::paint(PaintCmd cmd) { nodes[current()].paint.push_back(std::move(cmd)); }

void Ui::paint_over(PaintCmd cmd) { nodes[current()].paint_over.push_back(std::move(cmd)); }

NodeIndex Ui::open_overlay() {
  NodeStyle style;
  // The root is already in roots, so the first overlay is keyed with index 1.
  style.id = keyed_id("overlay", roots.size());
  style.width = SizeMode::fixed(viewport[0]);
  style.height = SizeMode::fixed(viewport[1]);
  style.direction = Direction::Column;
  style.cross_align = CrossAlign::Stretch;
  // No parent: the overlay becomes a separate layout root.
  NodeIndex index = append_node(style, std::nullopt);
  roots.push_back(index);
  return index;
}

bool Ui::take_key(KeyKind kind, std::uint32_t payload, Modifiers mods) {
  auto it = std::find_if(events.begin(), events.end(), [&](const InputEvent& e) {
    const auto* k = std::get_if<event::Key>(&e);
    if (!k || k->key.kind != kind) return false;
    // The payload is compared only for Char and Other, modifiers must match exactly, and only the
    // first match is erased.
    if ((kind == KeyKind::Char || kind == KeyKind::Other) && k->key.payload != payload) return false;
    return k->mods == mods;
  });
  if (it == events.end()) return false;
  events.erase(it);
  return true;
}

Id Ui::id(std::string_view key, std::uint64_t index) const {
  return keyed_child_id(nodes[current()].id, key, index);
}

void Ui::request_frame(std::source_location where) {
  wants_frame = 1;
  request_location = where;
}

void Ui::repaint_after_at_most(float seconds) {
  // The smallest wins, e.g. requests of 0.5, 0.2 and 1 leave 0.2.
  repaint_after = repaint_after ? std::min(*repaint_after, seconds) : seconds;
}

float Ui::spring(Id id, float initial, float target, float omega, float zeta, std::source_location where) {
  const std::uint64_t f = window->frame;
  auto [it, created] = window->springs.try_emplace(id);
  Spring& s = it->second;
  // A new spring starts at rest on initial with last_frame one frame back, so it counts as not yet
  // stepped this frame.
  if (created) s = Spring{id, f - 1, initial, 0, initial};
  s.target = target;

  // A second call for the same id in one frame only updates the target and returns the value
  // without stepping again.
  const bool stepped = s.last_frame == f;
  if (spring_near(s)) {
    if (stepped) {
      if (!spring_slow(s)) request_frame(where);
      return s.value;
    }
    s.last_frame = f;
    // Near and slow: snap onto the target and stop, with no further frame requested.
    if (spring_slow(s)) {
      s.value = s.target;
      s.velocity = 0;
      return s.target;
    }
  } else {
    if (stepped) {
      request_frame(where);
      return s.value;
    }
    s.last_frame = f;
  }
  step_spring(s, dt, omega, zeta);
  if (!(spring_near(s) && spring_slow(s))) request_frame(where);
  return s.value;
}

void Ui::set_spring(Id id, float value) {
  auto [it, created] = window->springs.try_emplace(id);
  Spring& s = it->second;
  if (created) {
    s.id = id;
    // last_frame is set to this frame, so a spring call later in the same frame does not step it.
    s.last_frame = window->frame;
  }
  s.value = value;
  s.target = value;
  s.velocity = 0;
}

}  // namespace qelt::ui
