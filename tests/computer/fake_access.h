// A fake accessibility port: trees of elements per window, read and acted on in memory. What
// it is asked to do goes into the fake desktop's log, so act's order of work can be read there.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "computer/access_port.h"
#include "computer/fake_ports.h"

namespace qelt::test {

// The id appears in the desktop log lines written by perform.
struct FakeElement final : uia::Element {
  explicit FakeElement(int id) : id(id) {}
  int id;
};

inline uia::Facts facts(std::string role, std::string name, uia::Bounds rect = {10, 10, 60, 30}) {
  uia::Facts f;
  f.role = std::move(role);
  f.name = std::move(name);
  f.rect = rect;
  return f;
}

// Each window handle maps to a flat vector of nodes, whose kids hold indices into that same
// vector. Elements are matched by shared_ptr identity. The public optional failures and the refuse
// map let a test make calls fail.
class FakeAccess final : public uia::AccessPort {
 public:
  struct Node {
    std::shared_ptr<FakeElement> element;
    uia::Facts facts;
    std::vector<std::size_t> kids;
    // When false, a Focus action is still logged but changes nothing.
    bool takes_focus = true;
  };

  explicit FakeAccess(FakeDesktop& desk) : desk_(desk) {}

  // The window's root; made on first use.
  std::size_t root(std::uint64_t window) {
    auto& nodes = trees[window];
    // The root is always index 0, built as an unnamed "window" node the first time the window is
    // seen.
    if (nodes.empty()) nodes.push_back({std::make_shared<FakeElement>(next_id_++), facts("window", "")});
    return 0;
  }
  // Adds an element under `parent` of the window's tree; gives its index there.
  std::size_t add(std::uint64_t window, std::size_t parent, uia::Facts f) {
    root(window);
    auto& nodes = trees[window];
    nodes.push_back({std::make_shared<FakeElement>(next_id_++), std::move(f)});
    // parent must already be an index in this window's vector; push_back may move the nodes, so
    // any reference taken earlier from node() is no longer valid.
    nodes[parent].kids.push_back(nodes.size() - 1);
    return nodes.size() - 1;
  }
  Node& node(std::uint64_t window, std::size_t index) { return trees[window][index]; }

  std::expected<void, uia::Failure> available() override {
    if (unavailable) return std::unexpected(*unavailable);
    return {};
  }

  std::expected<uia::Tree, uia::Failure> tree(const computer::WindowInfo& window) override {
    // Counted before the failure check, so failed walks count too.
    ++walks;
    if (tree_failure) return std::unexpected(*tree_failure);
    root(window.handle);
    uia::Tree t;
    for (const Node& n : trees[window.handle]) {
      uia::Tree::Node out{.element = n.element, .facts = n.facts};
      // Child links are copied as the same indices, so the Tree's node order matches the vector.
      for (std::size_t k : n.kids) out.children.push_back(static_cast<std::uint32_t>(k));
      t.nodes.push_back(std::move(out));
    }
    return t;
  }

  uia::Facts read(const uia::ElementPtr& e) override {
    Node* n = find(e);
    // An unknown element reads as empty facts rather than as an error.
    return n ? n->facts : uia::Facts{};
  }

  std::expected<uia::Bounds, uia::Failure> bounds(const uia::ElementPtr& e) override {
    Node* n = find(e);
    // An unknown element fails as "gone" before refuse_bounds is looked at.
    if (!n) return std::unexpected(uia::Failure{"gone", 1});
    if (refuse_bounds) return std::unexpected(*refuse_bounds);
    return n->facts.rect;
  }

  std::expected<void, uia::Failure> perform(const uia::ElementPtr& e, uia::Action action, std::string_view text) override {
    // Indexed by the action's numeric value, so the names must follow the order of uia::Action.
    static constexpr const char* NAMES[] = {"invoke", "select", "toggle", "expand", "collapse", "scroll", "focus", "set"};
    Node* n = find(e);
    // Logged before any check, so missing elements (id -1) and refused actions still show in the
    // log.
    desk_.log.push_back(fmt::format("{} {}{}", NAMES[static_cast<int>(action)], n ? n->element->id : -1,
                                    action == uia::Action::SetValue ? fmt::format(" \"{}\"", text) : ""));
    if (!n) return std::unexpected(uia::Failure{"gone", 1});
    if (auto it = refuse.find(action); it != refuse.end()) return std::unexpected(it->second);
    uia::Facts& f = n->facts;
    switch (action) {
      case uia::Action::Toggle:
        // Any state other than 1 toggles to 1.
        f.toggle = f.toggle == 1 ? 0 : 1;
        break;
      case uia::Action::Expand:
        f.expand = 1;
        break;
      case uia::Action::Collapse:
        f.expand = 0;
        break;
      case uia::Action::Select:
        f.selected = true;
        break;
      case uia::Action::SetValue:
        f.value = std::string(text);
        break;
      case uia::Action::Focus:
        if (n->takes_focus) {
          // Clears focus in every window's tree, so at most one node holds it.
          for (auto& [w, nodes] : trees)
            for (Node& other : nodes) other.facts.focused = false;
          f.focused = true;
        }
        break;
      default:
        break;
    }
    return {};
  }

  // Never finds a focused element or an element under a point.
  uia::ElementPtr focused() override { return nullptr; }
  uia::ElementPtr at_point(std::int32_t, std::int32_t) override { return nullptr; }
  bool same(const uia::ElementPtr& a, const uia::ElementPtr& b) override { return a == b; }

  std::map<std::uint64_t, std::vector<Node>> trees;
  std::optional<uia::Failure> unavailable;
  std::optional<uia::Failure> tree_failure;
  std::optional<uia::Failure> refuse_bounds;
  std::map<uia::Action, uia::Failure> refuse;
  int walks = 0;

 private:
  // Linear search across all windows, by pointer equality.
  Node* find(const uia::ElementPtr& e) {
    for (auto& [w, nodes] : trees)
      for (Node& n : nodes)
        if (n.element == e) return &n;
    return nullptr;
  }
  FakeDesktop& desk_;
  int next_id_ = 1;
};

}  // namespace qelt::test
