#include "computer/uia.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/installed.h"
#include "base/text.h"
#include "computer/input.h"
#include "computer/ports.h"
#include "computer/windows.h"
#include "os/platform_text.h"

namespace qelt::uia {

LastLookSlot LAST_LOOK;

namespace {

using namespace std::chrono_literals;

Installed<std::shared_ptr<AccessPort>> g_port;

constexpr std::array<std::string_view, 41> ROLE_WORDS = {
    "button",   "calendar", "checkbox",  "combobox",  "edit",       "link",      "image",       "item",
    "list",     "menu",     "menubar",   "menuitem",  "progress",   "radio",     "scrollbar",   "slider",
    "spinner",  "statusbar", "tabs",     "tab",       "text",       "toolbar",   "tooltip",     "tree",
    "treeitem", "custom",   "group",     "thumb",     "grid",       "row",       "document",    "splitbutton",
    "window",   "pane",     "header",    "headeritem", "table",     "titlebar",  "separator",   "zoom",
    "appbar"};

constexpr std::array<std::string_view, 16> ACTIONABLE = {
    "tab",   "row",     "edit",     "link",     "item",     "radio",    "button",     "slider",
    "spinner", "checkbox", "combobox", "menuitem", "treeitem", "document", "headeritem", "splitbutton"};

// Roles whose element and subtree the look leaves out.
constexpr std::array<std::string_view, 5> SKIPPED = {"thumb", "tooltip", "titlebar", "scrollbar", "separator"};

bool one_of(std::string_view word, std::span<const std::string_view> words) {
  return std::ranges::find(words, word) != words.end();
}

std::string clean(std::string_view text, std::size_t n, bool all_marks) {
  std::string out;
  bool blank = false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = text::next_code_point(text, i);
    if (c == 0x200E || c == 0x200F || (all_marks && c >= 0x202A && c <= 0x202E)) continue;
    if (text::is_white_space(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) {
      if (chars == n) return out + "…";
      out += ' ';
      ++chars;
      blank = false;
    }
    if (chars == n) return out + "…";
    text::append_utf8(out, c);
    ++chars;
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

std::string_view join_to(std::string& out, std::span<const std::string_view> parts, std::string_view sep) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A frame of the walk: a node still to be outlined, its depth and the name of its nearest
// shown ancestor.
struct Pending {
  std::uint32_t node;
  std::size_t depth;
  std::string_view parent;
};

// Lists one element when it is shown and matches, and gives its children with their depth and
// parent name, in order.
void visit(OutlineContext& cx, const Tree& tree, const Pending& at, std::vector<Pending>& next) {
  const Tree::Node& node = tree.nodes[at.node];
  const ElementLine line = element_line(node.facts);
  if (one_of(line.role, SKIPPED)) return;
  const Bounds& r = line.rect;
  const Bounds& w = cx.window;
  const bool visible = !r.empty() && r.right >= w.left && r.left <= w.right && r.bottom >= w.top &&
                       r.top <= w.bottom && !node.facts.offscreen;
  const bool named = !text::trim(line.name).empty();
  bool shown = visible && (is_actionable_role(line.role) ||
                           (named && line.role != "element" && line.role != "custom" && line.role != "pane"));
  if (line.role == "text" && text::trim(line.name) == text::trim(at.parent)) shown = false;
  const bool matches = !cx.find || text::contains(text::to_lower(line.name), *cx.find) ||
                       text::contains(text::to_lower(line.value.value_or("")), *cx.find) || line.role == *cx.find;

  std::vector<std::string> cells;
  std::vector<std::uint32_t> kids;
  const bool row = line.role == "row" || line.role == "item" || line.role == "treeitem";
  for (std::uint32_t c : children(tree, at.node))
    if (!row || read_element(line, cells, tree, c)) kids.push_back(c);

  std::size_t depth = at.depth;
  if (matches && shown) {
    if (cx.lines.size() < cx.max) {
      std::vector<LookEntry>& entries = *cx.entries;
      const std::string key =
          fmt::format("{}|{}|{}|{},{}", line.role, line.name, node.facts.id, r.left / 8, r.top / 8);
      std::size_t number = 0;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key != key) continue;
        entries[i].element = node.element;
        entries[i].seen = cx.stamp;
        number = i + 1;
        break;
      }
      if (number == 0) {
        entries.push_back({.key = key, .name = line.name, .role = line.role, .element = node.element, .seen = cx.stamp});
        number = entries.size();
      }
      ++cx.shown;
      std::string out(cx.find ? 0 : std::min<std::size_t>(at.depth, 12) * 2, ' ');
      out += fmt::format("[{}] {}", number, line.role);
      if (named) out += fmt::format(" \"{}\"", clean_name(line.name, line.role == "text" ? 160 : 80));
      if (line.value) out += fmt::format(" = \"{}\"", clean_name(*line.value, 120));
      if (!line.states.empty()) {
        out += " (";
        join_to(out, line.states, ", ");
        out += ')';
      }
      if (!cells.empty()) {
        std::vector<std::string_view> views(cells.begin(), cells.end());
        out += " · ";
        join_to(out, views, " · ");
      }
      if (line.focused) out += " ← focus";
      cx.lines.push_back(std::move(out));
    } else {
      ++cx.more;
    }
    depth = at.depth + 1;
  }
  const std::string_view parent = shown ? std::string_view(node.facts.name) : at.parent;
  for (std::uint32_t c : kids) next.push_back({c, depth, parent});
}

std::string reading(AccessPort& port, const ElementPtr& element) {
  const Facts f = port.read(element);
  std::string out = fmt::format("\"{}\"", clean_name(f.name, 80));
  if (f.has_value && f.value && !f.value->empty() && *f.value != f.name)
    out += fmt::format(" = \"{}\"", clean_name(*f.value, 160));
  if (f.toggle) out += *f.toggle == 0 ? " (off)" : *f.toggle == 1 ? " (on)" : " (mixed)";
  if (f.expand && *f.expand <= 1) out += *f.expand == 0 ? " (collapsed)" : " (expanded)";
  return out;
}

std::string unknown_action(std::string_view action) {
  return fmt::format(
      "I don't know the action \"{}\". Use press, click, double_click, right_click, type, toggle, select, expand, "
      "collapse, focus, scroll_into_view or read.",
      action);
}

// The element act works on, copied out of the last look.
struct Chosen {
  std::uint64_t n = 0;
  ElementPtr element;
  std::uint64_t window = 0;
  std::string title;
};

std::expected<Chosen, std::string> resolve(const ElementRef& ref) {
  std::lock_guard g(LAST_LOOK.lock);
  if (!LAST_LOOK.look) return std::unexpected(std::string("Look at a window first, so there are elements to act on."));
  const LastLook& last = *LAST_LOOK.look;
  std::uint64_t n = 0;
  if (const Number* number = std::get_if<Number>(&ref)) {
    if (number->n < 1 || number->n > last.entries.size())
      return std::unexpected(fmt::format("There's no [{}] for this window. Look again.", number->n));
    n = number->n;
  } else {
    const std::string& s = std::get<Name>(ref).text;
    const std::string query = text::to_lower(text::trim(s));
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < last.entries.size(); ++i)
      if (text::to_lower(text::trim(last.entries[i].name)) == query) found.push_back(i);
    if (found.empty())
      for (std::size_t i = 0; i < last.entries.size(); ++i)
        if (text::contains(text::to_lower(last.entries[i].name), query)) found.push_back(i);
    if (found.empty())
      return std::unexpected(
          fmt::format("Nothing called \"{}\" in the looks at this window. Look again (or with find).", s));
    std::ranges::stable_sort(found, [&](std::size_t a, std::size_t b) {
      const LookEntry& x = last.entries[a];
      const LookEntry& y = last.entries[b];
      if (x.seen != y.seen) return x.seen > y.seen;
      return is_actionable_role(x.role) && !is_actionable_role(y.role);
    });
    n = found.front() + 1;
  }
  return Chosen{n, last.entries[n - 1].element, last.window, last.title};
}

using Verb = std::expected<std::string, std::string>;

Verb pattern(AccessPort& port, const Chosen& c, Action action, std::string_view verb) {
  if (auto done = port.perform(c.element, action); !done) return std::unexpected(com_error(c.n, done.error()));
  return std::string(verb);
}

Verb mouse(AccessPort& port, const Chosen& c, std::string_view button, std::uint32_t count, std::string verb) {
  (void)port;
  auto centre = element_center(c.element, c.n);
  if (!centre) return std::unexpected(centre.error());
  computer::tap_alt(c.window);
  if (auto clicked = computer::click_at(centre->first, centre->second, button, count); !clicked)
    return std::unexpected(clicked.error());
  return verb;
}

Verb type_into(AccessPort& port, const Chosen& c, std::optional<std::string_view> text) {
  if (!text) return std::unexpected(std::string("Say what to type in `text`."));
  const Facts f = port.read(c.element);
  if (f.has_value && !f.read_only && port.perform(c.element, Action::SetValue, *text)) return std::string("Set the text");
  computer::tap_alt(c.window);
  (void)port.perform(c.element, Action::Focus);
  computer::ports().sleep(120ms);
  // Keys go wherever the keyboard focus is: only into this element, never into whatever kept it.
  if (!port.read(c.element).focused)
    return std::unexpected(com_error(c.n, Failure{.message = "it didn't take the keyboard focus"}));
  if (auto pressed = computer::press_keys("ctrl+a"); !pressed) return std::unexpected(pressed.error());
  if (auto typed = computer::type_text(*text); !typed) return std::unexpected(typed.error());
  return std::string("Focused it and typed");
}

Verb press(AccessPort& port, const Chosen& c) {
  const Facts f = port.read(c.element);
  if (f.invoke) return pattern(port, c, Action::Invoke, "Pressed");
  if (f.selected) return pattern(port, c, Action::Select, "Selected");
  if (f.toggle) return pattern(port, c, Action::Toggle, "Toggled");
  if (f.expand)
    return *f.expand == 1 ? pattern(port, c, Action::Collapse, "Collapsed") : pattern(port, c, Action::Expand, "Expanded");
  return mouse(port, c, "left", 1, "Clicked (it has no press action, so with the mouse)");
}

// Runs the action; none when the action is not known.
std::optional<Verb> run_action(AccessPort& port, const Chosen& c, std::string_view action,
                               std::optional<std::string_view> text) {
  if (action == "press" || action == "invoke") return press(port, c);
  if (action == "click") return mouse(port, c, "left", 1, "Clicked with the mouse");
  if (action == "double_click") return mouse(port, c, "left", 2, "Double-clicked with the mouse");
  if (action == "right_click") return mouse(port, c, "right", 1, "Right-clicked with the mouse");
  if (action == "type" || action == "set_value") return type_into(port, c, text);
  if (action == "toggle") {
    if (!port.read(c.element).toggle) return Verb(std::unexpected(fmt::format("[{}] can't be toggled.", c.n)));
    return pattern(port, c, Action::Toggle, "Toggled");
  }
  if (action == "select") {
    if (!port.read(c.element).selected)
      return Verb(std::unexpected(fmt::format("[{}] can't be selected; try press.", c.n)));
    return pattern(port, c, Action::Select, "Selected");
  }
  if (action == "expand" || action == "collapse") {
    if (!port.read(c.element).expand)
      return Verb(std::unexpected(fmt::format("[{}] doesn't expand; try press.", c.n)));
    return action == "expand" ? pattern(port, c, Action::Expand, "Expanded")
                              : pattern(port, c, Action::Collapse, "Collapsed");
  }
  if (action == "focus") {
    computer::tap_alt(c.window);
    return pattern(port, c, Action::Focus, "Focused");
  }
  if (action == "scroll_into_view") {
    if (!port.read(c.element).scroll_item) return Verb(std::unexpected(fmt::format("[{}] can't be scrolled to.", c.n)));
    return pattern(port, c, Action::ScrollIntoView, "Scrolled it into view");
  }
  if (action == "read") return Verb(std::string("Read"));
  return std::nullopt;
}

}  // namespace

std::string error_text(const Failure& failure) {
  const std::string code = fmt::format("0x{:08X}", failure.code);
  const std::string_view message = text::trim_end(failure.message);
  return message.empty() ? code : fmt::format("{} ({})", message, code);
}

void install_access_port(std::shared_ptr<AccessPort> port) { g_port.set(std::move(port)); }

std::shared_ptr<AccessPort> access_port() {
  std::shared_ptr<AccessPort> p = g_port.get();
  return p ? p : platform_access();
}

std::expected<Automation, std::string> automation() {
  std::shared_ptr<AccessPort> port = access_port();
  const auto fail = [](std::string_view why) {
    return std::unexpected(fmt::format(fmt::runtime(os::platform_texts().no_accessibility), why));
  };
  if (!port) return fail("no accessibility client on this computer");
  if (auto ok = port->available(); !ok) return fail(error_text(ok.error()));
  return Automation{std::move(port)};
}

std::span<const std::string_view> role_words() { return ROLE_WORDS; }

std::string_view role_word(std::int64_t control_type) {
  const std::int64_t n = control_type - 50000;
  return n >= 0 && n < static_cast<std::int64_t>(ROLE_WORDS.size()) ? ROLE_WORDS[static_cast<std::size_t>(n)]
                                                                     : std::string_view("element");
}

bool is_actionable_role(std::string_view role) { return one_of(role, ACTIONABLE); }

std::string clean_name(std::string_view text, std::size_t n) { return clean(text, n, true); }
std::string clean_text(std::string_view text, std::size_t n) { return clean(text, n, false); }

std::optional<std::string> element_value(const ElementPtr& element) {
  if (!element) return std::nullopt;
  std::shared_ptr<AccessPort> port = access_port();
  if (!port) return std::nullopt;
  const Facts f = port->read(element);
  if (f.password || !f.has_value) return std::nullopt;
  return f.value;
}

std::string describe_element(const ElementPtr& element) {
  std::shared_ptr<AccessPort> port = element ? access_port() : nullptr;
  if (!port) return "element";
  const Facts f = port->read(element);
  if (std::string name = clean_text(f.name, 80); !name.empty()) return fmt::format("{} \"{}\"", f.role, name);
  if (std::string id = clean_text(f.id, 40); !id.empty()) return fmt::format("{} (id {})", f.role, id);
  return f.role;
}

ElementLine element_line(const Facts& f) {
  ElementLine line{.name = f.name, .role = f.role, .rect = f.rect, .focused = f.focused};
  if (!f.enabled) line.states.push_back("disabled");
  if (f.toggle) line.states.push_back(*f.toggle == 0 ? "off" : *f.toggle == 1 ? "on" : "mixed");
  if (f.expand && *f.expand <= 1) line.states.push_back(*f.expand == 0 ? "collapsed" : "expanded");
  if (f.selected && *f.selected) line.states.push_back("selected");
  if (f.has_value && f.value && !f.value->empty() && *f.value != f.name) line.value = f.value;
  return line;
}

std::span<const std::uint32_t> children(const Tree& tree, std::uint32_t node) {
  if (node >= tree.nodes.size()) return {};
  return tree.nodes[node].children;
}

bool read_element(const ElementLine& row, std::vector<std::string>& cells, const Tree& tree, std::uint32_t child) {
  const ElementLine line = element_line(tree.nodes[child].facts);
  if (!children(tree, child).empty() || (line.role != "edit" && line.role != "text")) return true;
  if (line.value && !text::trim(*line.value).empty() && clean_name(*line.value, 200) != clean_name(row.name, 200)) {
    cells.push_back(fmt::format("{}: {}", clean_name(line.name, 30), clean_name(*line.value, 60)));
  } else if (line.role == "text" && !text::trim(line.name).empty() && text::trim(line.name) != text::trim(row.name)) {
    cells.push_back(clean_name(line.name, 80));
  }
  return false;
}

void outline(OutlineContext& context, const Tree& tree, std::uint32_t node, std::size_t depth,
             std::string_view parent_name) {
  std::vector<Pending> stack{{node, depth, parent_name}};
  std::vector<Pending> next;
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    next.clear();
    visit(context, tree, at, next);
    // The children go on in reverse, so the first is walked next.
    stack.insert(stack.end(), next.rbegin(), next.rend());
  }
}

std::expected<Outline, std::string> outline_window(const Automation& automation, const computer::WindowInfo& window,
                                                   std::uint32_t stamp, const std::optional<std::string>& find,
                                                   std::size_t max, Bounds rect, std::vector<LookEntry>& entries) {
  auto tree = automation.port->tree(window);
  if (!tree) return std::unexpected(fmt::format("Couldn't read \"{}\": {}", window.title, error_text(tree.error())));
  OutlineContext cx{.entries = &entries,
                    .find = find ? std::optional(text::to_lower(*find)) : std::nullopt,
                    .max = std::clamp<std::size_t>(max, 10, 600),
                    .window = rect,
                    .stamp = stamp};
  if (!tree->nodes.empty())
    for (std::uint32_t c : children(*tree, 0)) outline(cx, *tree, c, 0, "");
  return Outline{std::move(cx.lines), cx.shown, cx.more};
}

std::expected<LookAnswer, std::string> look(std::optional<std::string_view> window, std::optional<std::string_view> find,
                                            std::uint64_t max) {
  const std::vector<computer::WindowInfo> windows = computer::list_windows();
  const computer::WindowInfo* chosen = nullptr;
  const std::string query = window ? text::to_lower(text::trim(*window)) : std::string();
  for (const computer::WindowInfo& w : windows) {
    if (query.empty() ? !w.minimized
                      : text::contains(text::to_lower(w.title), query) || text::contains(text::to_lower(w.app), query)) {
      chosen = &w;
      break;
    }
  }
  if (!chosen) {
    if (window) return std::unexpected(fmt::format("No open window matches \"{}\". list_windows shows what's open.", *window));
    return std::unexpected(std::string("There's no window open to look at."));
  }
  if (chosen->minimized) return std::unexpected(fmt::format("\"{}\" is minimized. focus_window it first.", chosen->title));
  auto automation = uia::automation();
  if (!automation) return std::unexpected(automation.error());
  const Bounds rect{chosen->x, chosen->y, chosen->x + chosen->width, chosen->y + chosen->height};

  std::optional<LastLook> last;
  {
    std::lock_guard g(LAST_LOOK.lock);
    last = std::exchange(LAST_LOOK.look, std::nullopt);
  }
  std::vector<LookEntry> entries;
  std::uint32_t stamp = 1;
  if (last && last->window == chosen->handle && last->entries.size() < 4000) {
    entries = std::move(last->entries);
    stamp = last->stamp + 1;
  }
  last.reset();

  const std::optional<std::string> wanted = find ? std::optional<std::string>(*find) : std::nullopt;
  auto walk = outline_window(*automation, *chosen, stamp, wanted, max, rect, entries);
  if (walk && walk->shown < 6 && !find) {
    // Windows still building their interface get one more chance.
    computer::ports().sleep(700ms);
    walk = outline_window(*automation, *chosen, stamp, wanted, max, rect, entries);
  }
  const auto store = [&] {
    std::lock_guard g(LAST_LOOK.lock);
    LAST_LOOK.look = LastLook{chosen->title, std::move(entries), chosen->handle, stamp};
  };
  if (!walk) {
    store();
    return std::unexpected(walk.error());
  }
  std::string out = fmt::format("Window \"{}\" ({}){}:\n", chosen->title, chosen->app,
                                find ? fmt::format(", only what matches \"{}\"", *find) : std::string());
  if (walk->lines.empty()) {
    out +=
        "Nothing readable. This app draws its own interface (a game, a canvas, some custom toolkits) or exposes "
        "nothing to assistive technology: use screenshot and click instead.";
  } else {
    for (std::size_t i = 0; i < walk->lines.size(); ++i) {
      if (i) out += '\n';
      out += walk->lines[i];
    }
    if (walk->more) out += fmt::format("\n… {} more not shown. Narrow it with find.", walk->more);
    out +=
        "\nUse act with these numbers (or an element's exact name). Numbers stay with their element while you work "
        "in this window.";
  }
  const std::size_t shown = walk->shown;
  store();
  return LookAnswer{std::move(out), shown};
}

std::expected<std::pair<std::int32_t, std::int32_t>, std::string> element_center(const ElementPtr& element,
                                                                                 std::uint64_t n) {
  std::shared_ptr<AccessPort> port = access_port();
  if (!port) return std::unexpected(com_error(n, Failure{}));
  auto b = port->bounds(element);
  if (!b) return std::unexpected(com_error(n, b.error()));
  if (b->empty())
    return std::unexpected(fmt::format(
        "[{}] has no size on screen right now (scrolled away or hidden). Try scroll_into_view, or look again.", n));
  const auto mid = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(a) + b) / 2);
  };
  return std::pair{mid(b->left, b->right), mid(b->top, b->bottom)};
}

std::string com_error(std::uint64_t n, const Failure& failure) {
  return fmt::format("[{}] couldn't do that ({}). The window may have changed: look again.", n,
                     text::trim_end(failure.message));
}

std::expected<std::string, std::string> act(const ElementRef& element, std::string_view action,
                                            std::optional<std::string_view> text) {
  auto automation = uia::automation();
  if (!automation) return std::unexpected(automation.error());
  auto chosen = resolve(element);
  if (!chosen) return std::unexpected(chosen.error());
  AccessPort& port = *automation->port;
  auto done = run_action(port, *chosen, action, text);
  if (!done) return std::unexpected(unknown_action(action));
  if (!*done) return std::unexpected(done->error());
  if (action != "read") computer::ports().sleep(350ms);
  const std::string read = reading(port, chosen->element);
  std::string note;
  const std::vector<computer::WindowInfo> after = computer::list_windows();
  if (!after.empty() && !after.front().title.empty() && after.front().title != chosen->title)
    note = fmt::format(" The front window is now \"{}\".", after.front().title);
  return fmt::format("{} [{}]. It now reads {}.{}", **done, chosen->n, read, note);
}

}  // namespace qelt::uia
