#include "computer/atspi/atspi_port.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <unordered_map>

#include <X11/Xatom.h>
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <fmt/format.h>
#include <gio/gio.h>

#include "computer/x11/x_display.h"

namespace qelt::uia {
namespace atspi {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a call may take. A program that answers within it is only slow (a loaded machine
// can keep a live program from answering for some hundred milliseconds); one that does not is
// frozen, and costs this once (see FROZEN_FOR).
constexpr auto CALL_LIMIT = 1000ms;
constexpr auto NEW_APP_LIMIT = 1000ms;
// A call that took this long ran to its limit: it got no answer (the library's answer then is
// empty, mostly without an error). A slower answer that still came is no time-out.
constexpr auto TIMED_OUT = CALL_LIMIT - 50ms;
// The cache's one answer with every element of a program.
constexpr auto CACHE_LIMIT = 2000ms;
// A program that ran out of time is not asked again for this long: one time-out per frozen program.
constexpr auto FROZEN_FOR = 3s;

std::atomic<std::uint64_t> g_timeouts{0};
std::atomic<bool> g_use_cache{true};

// Touched on the accessibility thread only.
std::map<std::int32_t, Clock::time_point>& frozen() {
  static auto* m = new std::map<std::int32_t, Clock::time_point>;
  return *m;
}

class AtspiElement final : public Element {
 public:
  AtspiElement(AtspiAccessible* accessible, std::int32_t pid) : accessible(accessible), pid(pid) {}
  ~AtspiElement() override {
    AtspiAccessible* a = accessible;
    if (os::a11y_thread::on_thread())
      g_object_unref(a);
    else
      os::a11y_thread::post([a] { g_object_unref(a); });
  }
  AtspiAccessible* const accessible;  // owned
  const std::int32_t pid;
};

AtspiAccessible* handle(const ElementPtr& e) {
  auto* a = dynamic_cast<AtspiElement*>(e.get());
  return a ? a->accessible : nullptr;
}

std::int32_t pid_of(const ElementPtr& e) {
  auto* a = dynamic_cast<AtspiElement*>(e.get());
  return a ? a->pid : 0;
}

Failure failure_of(GError* err, std::string_view fallback = {}) {
  if (!err) return Failure{.message = std::string(fallback)};
  return Failure{.message = err->message ? err->message : "", .code = static_cast<std::uint32_t>(err->code)};
}

// The calls of one job into one program: after its first time-out nothing more is asked of it.
struct Session {
  std::int32_t pid = 0;
  bool dead = false;

  explicit Session(std::int32_t pid) : pid(pid) {
    auto it = frozen().find(pid);
    if (it == frozen().end()) return;
    if (Clock::now() < it->second)
      dead = true;
    else
      frozen().erase(it);
  }

  // Records that the program ran out of time: nothing more is asked of it.
  void timed_out() {
    if (dead) return;
    ++g_timeouts;
    dead = true;
    frozen()[pid] = Clock::now() + FROZEN_FOR;
  }

  // Runs one call; false when it failed (the error is left in `err` for the caller, then
  // cleared by the next call).
  template <class F>
  bool call(F&& f, GError** err) {
    if (dead) return false;
    g_clear_error(err);
    const auto start = Clock::now();
    f(err);
    // A call that ran out of time gives an empty answer, often without an error.
    if (Clock::now() - start >= TIMED_OUT) {
      timed_out();
      return false;
    }
    return !*err;
  }
};

Bounds to_bounds(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  // Unmapped popups report INT_MIN.
  if (x == INT_MIN || y == INT_MIN || width <= 0 || height <= 0) return {};
  const auto sat = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {x, y, sat(std::int64_t(x) + width), sat(std::int64_t(y) + height)};
}

Bounds extents(Session& s, AtspiAccessible* a, GError** err) {
  Bounds b;
  AtspiComponent* c = atspi_accessible_get_component_iface(a);
  if (!c) return b;
  AtspiRect* r = nullptr;
  s.call([&](GError** e) { r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, e); }, err);
  g_object_unref(c);
  if (!r) return b;
  b = to_bounds(r->x, r->y, r->width, r->height);
  g_free(r);
  return b;
}

std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// The names of the element's actions.
std::vector<std::string> action_names(Session& s, AtspiAccessible* a) {
  std::vector<std::string> out;
  AtspiAction* act = atspi_accessible_get_action_iface(a);
  if (!act) return out;
  GError* err = nullptr;
  gint n = 0;
  s.call([&](GError** e) { n = atspi_action_get_n_actions(act, e); }, &err);
  for (gint i = 0; i < n && !s.dead; ++i) {
    gchar* name = nullptr;
    s.call([&](GError** e) { name = atspi_action_get_action_name(act, i, e); }, &err);
    out.push_back(take(name));
  }
  g_clear_error(&err);
  g_object_unref(act);
  return out;
}

// The facts an element's role, name and states (one bit per state type) give. Without states
// the element reads as enabled and on screen, and offers no pattern.
Facts facts_from(std::int32_t pid, std::optional<AtspiRole> role, std::string name,
                 std::optional<std::uint64_t> states, bool& editable) {
  Facts f;
  f.pid = pid;
  f.name = std::move(name);
  const AtspiRole r = role.value_or(ATSPI_ROLE_UNKNOWN);
  editable = false;
  if (states) {
    const auto has = [&](AtspiStateType t) { return t < 64 && ((*states >> t) & 1) != 0; };
    editable = has(ATSPI_STATE_EDITABLE);
    f.enabled = has(ATSPI_STATE_ENABLED);
    f.offscreen = !has(ATSPI_STATE_SHOWING);
    f.focused = has(ATSPI_STATE_FOCUSED);
    if (has(ATSPI_STATE_CHECKABLE) || r == ATSPI_ROLE_CHECK_BOX || r == ATSPI_ROLE_TOGGLE_BUTTON ||
        r == ATSPI_ROLE_CHECK_MENU_ITEM)
      f.toggle = has(ATSPI_STATE_INDETERMINATE) ? 2 : has(ATSPI_STATE_CHECKED) ? 1 : 0;
    if (has(ATSPI_STATE_EXPANDABLE)) f.expand = has(ATSPI_STATE_EXPANDED) ? 1 : 0;
    if (has(ATSPI_STATE_SELECTABLE)) f.selected = has(ATSPI_STATE_SELECTED);
  }
  f.role = role ? std::string(role_word(r, editable)) : "element";
  f.password = r == ATSPI_ROLE_PASSWORD_TEXT;
  return f;
}

// The state bits of a state set.
std::uint64_t state_bits(AtspiStateSet* set) {
  std::uint64_t bits = 0;
  GArray* all = atspi_state_set_get_states(set);
  if (!all) return bits;
  for (guint i = 0; i < all->len; ++i) {
    const auto t = static_cast<unsigned>(g_array_index(all, AtspiStateType, i));
    if (t < 64) bits |= std::uint64_t{1} << t;
  }
  g_array_free(all, TRUE);
  return bits;
}

// Reads the element's value: an editable text's text (never a password's), else the Value
// interface's. `text` and `value` say which interfaces to look for.
void read_value(Session& s, AtspiAccessible* a, Facts& f, bool editable, bool text, bool value) {
  GError* err = nullptr;
  if (f.role == "edit") {
    if (AtspiText* t = text ? atspi_accessible_get_text_iface(a) : nullptr) {
      f.has_value = true;
      f.read_only = !editable;
      gchar* got = nullptr;
      if (!f.password && s.call([&](GError** e) { got = atspi_text_get_text(t, 0, -1, e); }, &err))
        f.value = take(got);
      g_object_unref(t);
    }
  } else if (AtspiValue* v = value ? atspi_accessible_get_value_iface(a) : nullptr) {
    f.has_value = true;
    double d = 0;
    if (s.call([&](GError** e) { d = atspi_value_get_current_value(v, e); }, &err)) f.value = fmt::format("{}", d);
    g_object_unref(v);
  }
  g_clear_error(&err);
}

// Reads one element. `full` adds what act needs beyond the look: the actions. Without `place`
// the rectangle is left for the caller (a walk asks for every rectangle at once).
Facts read_facts(Session& s, AtspiAccessible* a, bool full, bool place = true) {
  GError* err = nullptr;
  AtspiRole role = ATSPI_ROLE_UNKNOWN;
  const bool has_role = s.call([&](GError** e) { role = atspi_accessible_get_role(a, e); }, &err);
  gchar* name = nullptr;
  s.call([&](GError** e) { name = atspi_accessible_get_name(a, e); }, &err);
  std::optional<std::uint64_t> states;
  if (AtspiStateSet* set = s.dead ? nullptr : atspi_accessible_get_state_set(a)) {
    states = state_bits(set);
    g_object_unref(set);
  }
  bool editable = false;
  Facts f = facts_from(s.pid, has_role ? std::optional(role) : std::nullopt, take(name), states, editable);
  if (place) f.rect = extents(s, a, &err);
  gchar* id = nullptr;
  s.call([&](GError** e) { id = atspi_accessible_get_accessible_id(a, e); }, &err);
  f.id = take(id);
  read_value(s, a, f, editable, true, true);
  if (full) {
    if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
      f.scroll_item = true;
      g_object_unref(c);
    }
    if (!f.toggle && !f.expand)
      for (const std::string& n : action_names(s, a))
        if (n == "click" || n == "press" || n == "activate") f.invoke = true;
  }
  g_clear_error(&err);
  return f;
}

std::int32_t window_pid(std::uint64_t window) {
  Display* d = computer::x11::thread_display();
  if (!d || window == 0) return 0;
  computer::x11::Deadline deadline(d, 2s);
  computer::x11::ErrorTrap trap(d);
  auto pid = computer::x11::long_property(d, static_cast<::Window>(window), "_NET_WM_PID", XA_CARDINAL);
  (void)trap.failed();
  return pid.empty() ? 0 : static_cast<std::int32_t>(pid.front());
}

bool g_initialised = false;  // on the accessibility thread

bool ensure_init() {
  if (!g_initialised) {
    atspi_set_timeout(static_cast<int>(CALL_LIMIT.count()), static_cast<int>(NEW_APP_LIMIT.count()));
    atspi_init();
    g_initialised = true;
  }
  return true;
}

// The program's application on the bus; null when it has none.
AtspiAccessible* application(std::int32_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  AtspiAccessible* found = nullptr;
  const gint n = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < n && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<std::int32_t>(atspi_accessible_get_process_id(app, nullptr)) == pid)
      found = app;
    else
      g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// The element's children, in order (new references).
std::vector<AtspiAccessible*> children_of(Session& s, AtspiAccessible* a) {
  std::vector<AtspiAccessible*> out;
  GError* err = nullptr;
  gint n = 0;
  s.call([&](GError** e) { n = atspi_accessible_get_child_count(a, e); }, &err);
  for (gint i = 0; i < n && !s.dead; ++i) {
    AtspiAccessible* c = nullptr;
    s.call([&](GError** e) { c = atspi_accessible_get_child_at_index(a, i, e); }, &err);
    if (c) out.push_back(c);
  }
  g_clear_error(&err);
  return out;
}

// The frame of the listed window: named by its title and placed on its rectangle; by title
// alone, or by rectangle alone, when no frame is both.
AtspiAccessible* frame_of(Session& s, AtspiAccessible* app, const computer::WindowInfo& w) {
  const Bounds want{w.x, w.y, w.x + w.width, w.y + w.height};
  GError* err = nullptr;
  AtspiAccessible* by_name = nullptr;
  AtspiAccessible* by_place = nullptr;
  AtspiAccessible* both = nullptr;
  for (AtspiAccessible* f : children_of(s, app)) {
    bool named = false, placed = false;
    if (!both && !s.dead) {
      gchar* name = nullptr;
      s.call([&](GError** e) { name = atspi_accessible_get_name(f, e); }, &err);
      named = take(name) == w.title;
      placed = extents(s, f, &err) == want;
    }
    if (named && placed) {
      both = f;
    } else if (named && !by_name) {
      by_name = f;
    } else if (placed && !by_place) {
      by_place = f;
    } else {
      g_object_unref(f);
    }
  }
  g_clear_error(&err);
  AtspiAccessible* chosen = both ? both : by_name ? by_name : by_place;
  for (AtspiAccessible* other : {both, by_name, by_place})
    if (other && other != chosen) g_object_unref(other);
  return chosen;
}

// Requests to one program that all go out before the first answer is awaited, so the program
// answers them back to back instead of one round trip each. Sent in batches, so that a long
// queue does not run past the time limit of its last request.
class Pipeline {
 public:
  using Take = std::function<void(DBusMessage*)>;
  // `judge`: a call without an answer counts as the program's time-out.
  explicit Pipeline(Session& s, std::chrono::milliseconds limit = CALL_LIMIT, bool judge = true)
      : s_(s), limit_(limit), judge_(judge) {}
  ~Pipeline() { settle(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // A call of `method` of `iface` on the element, for the caller to add arguments to and hand to
  // `send`; null when the element has no place on the bus.
  DBusMessage* message(AtspiAccessible* a, const char* iface, const char* method) {
    const AtspiObject* o = a ? ATSPI_OBJECT(a) : nullptr;
    if (s_.dead || !o || !o->app || !o->app->bus || !o->app->bus_name || !o->path) return nullptr;
    bus_ = o->app->bus;
    return dbus_message_new_method_call(o->app->bus_name, o->path, iface, method);
  }

  // Sends the call (and lets it go); its answer goes to `take` when it comes, none when it failed.
  void send(DBusMessage* m, Take take) {
    if (!m) return;
    DBusPendingCall* call = nullptr;
    if (dbus_connection_send_with_reply(bus_, m, &call, static_cast<int>(limit_.count())) && call)
      asked_.push_back({call, std::move(take)});
    dbus_message_unref(m);
    if (asked_.size() >= BATCH) settle();
  }

  // Waits for every answer asked so far and hands each over, in order.
  void settle() {
    if (bus_ && !asked_.empty()) dbus_connection_flush(bus_);
    for (Asked& q : asked_) {
      if (s_.dead) {
        dbus_pending_call_cancel(q.call);
        dbus_pending_call_unref(q.call);
        continue;
      }
      dbus_pending_call_block(q.call);
      DBusMessage* r = dbus_pending_call_steal_reply(q.call);
      dbus_pending_call_unref(q.call);
      if (!r) continue;
      if (dbus_message_get_type(r) != DBUS_MESSAGE_TYPE_ERROR)
        q.take(r);
      else if (judge_ && (dbus_message_is_error(r, DBUS_ERROR_NO_REPLY) || dbus_message_is_error(r, DBUS_ERROR_TIMEOUT)))
        s_.timed_out();
      dbus_message_unref(r);
    }
    asked_.clear();
  }

 private:
  static constexpr std::size_t BATCH = 128;
  struct Asked {
    DBusPendingCall* call;
    Take take;
  };
  Session& s_;
  std::chrono::milliseconds limit_;
  bool judge_;
  DBusConnection* bus_ = nullptr;
  std::vector<Asked> asked_;
};

// One element as its program's cache lists it.
struct Cached {
  std::string parent;  // its parent's path
  std::int32_t index = -1, child_count = -1;
  AtspiRole role = ATSPI_ROLE_UNKNOWN;
  std::string name;
  std::uint64_t states = 0;
  bool component = false, text = false, value = false;
  std::vector<std::pair<std::int32_t, const std::string*>> kids;  // (index, path) of those listed with it as parent
};

// What a walk knows of a program before it asks element by element: every element of its cache
// by path, and references to the window's elements by path.
struct Known {
  std::string bus_name;
  std::unordered_map<std::string, Cached> items;
  std::unordered_map<std::string, AtspiAccessible*> objects;  // owned until taken

  Known() = default;
  Known(const Known&) = delete;
  Known& operator=(const Known&) = delete;
  ~Known() {
    for (auto& [path, a] : objects) g_object_unref(a);
  }

  // The cache's entry for an element of this program; null when it lists none.
  const Cached* item(AtspiAccessible* a) const {
    const AtspiObject* o = ATSPI_OBJECT(a);
    if (items.empty() || !o->app || !o->app->bus_name || !o->path || bus_name != o->app->bus_name) return nullptr;
    auto it = items.find(o->path);
    return it == items.end() ? nullptr : &it->second;
  }

  // The element's children by path, in order, when the cache lists all of them and nothing else.
  const Cached* whole(AtspiAccessible* a) const {
    const Cached* c = item(a);
    if (!c || c->child_count < 0 || c->kids.size() != static_cast<std::size_t>(c->child_count)) return nullptr;
    for (std::size_t k = 0; k < c->kids.size(); ++k)
      if (c->kids[k].first != static_cast<std::int32_t>(k)) return nullptr;
    return c;
  }

  // A reference to the element at `path` (a new one); null when none was handed over.
  AtspiAccessible* take_object(const std::string& path) {
    auto it = objects.find(path);
    if (it == objects.end()) return nullptr;
    AtspiAccessible* a = it->second;
    objects.erase(it);
    return a;
  }
};

bool next_is(DBusMessageIter& it, int type) { return dbus_message_iter_get_arg_type(&it) == type; }

// The object path of an (so) reference; moves past it.
std::optional<std::string> reference_path(DBusMessageIter& it) {
  if (!next_is(it, DBUS_TYPE_STRUCT)) return std::nullopt;
  DBusMessageIter ref;
  dbus_message_iter_recurse(&it, &ref);
  dbus_message_iter_next(&ref);
  if (!next_is(ref, DBUS_TYPE_OBJECT_PATH)) return std::nullopt;
  const char* path = nullptr;
  dbus_message_iter_get_basic(&ref, &path);
  dbus_message_iter_next(&it);
  return std::string(path ? path : "");
}

template <class T>
bool basic(DBusMessageIter& it, int type, T& out) {
  if (!next_is(it, type)) return false;
  dbus_message_iter_get_basic(&it, &out);
  dbus_message_iter_next(&it);
  return true;
}

// One entry of the cache's answer: path, application, parent, index, child count, interfaces,
// name, role, description, states.
std::optional<std::pair<std::string, Cached>> cache_entry(DBusMessageIter& entry) {
  Cached c;
  auto path = reference_path(entry);
  if (!path || !reference_path(entry)) return std::nullopt;
  auto parent = reference_path(entry);
  if (!parent) return std::nullopt;
  c.parent = std::move(*parent);
  dbus_int32_t index = 0, count = 0;
  if (!basic(entry, DBUS_TYPE_INT32, index) || !basic(entry, DBUS_TYPE_INT32, count)) return std::nullopt;
  c.index = index;
  c.child_count = count;
  if (!next_is(entry, DBUS_TYPE_ARRAY)) return std::nullopt;
  DBusMessageIter ifaces;
  for (dbus_message_iter_recurse(&entry, &ifaces); next_is(ifaces, DBUS_TYPE_STRING); dbus_message_iter_next(&ifaces)) {
    const char* v = nullptr;
    dbus_message_iter_get_basic(&ifaces, &v);
    const std::string_view iface = v ? v : "";
    c.component |= iface == ATSPI_DBUS_INTERFACE_COMPONENT;
    c.text |= iface == ATSPI_DBUS_INTERFACE_TEXT;
    c.value |= iface == ATSPI_DBUS_INTERFACE_VALUE;
  }
  dbus_message_iter_next(&entry);
  const char* name = nullptr;
  const char* description = nullptr;
  dbus_uint32_t role = 0;
  if (!basic(entry, DBUS_TYPE_STRING, name) || !basic(entry, DBUS_TYPE_UINT32, role) ||
      !basic(entry, DBUS_TYPE_STRING, description) || !next_is(entry, DBUS_TYPE_ARRAY))
    return std::nullopt;
  c.name = name ? name : "";
  c.role = static_cast<AtspiRole>(role);
  DBusMessageIter words;
  dbus_message_iter_recurse(&entry, &words);
  for (int w = 0; w < 2 && next_is(words, DBUS_TYPE_UINT32); ++w) {
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&words, &v);
    c.states |= std::uint64_t{v} << (32 * w);
    dbus_message_iter_next(&words);
  }
  return std::pair{std::move(*path), std::move(c)};
}

constexpr const char* CACHE_ITEMS = "a((so)(so)(so)iiassusau)";

// Every element of the program as its cache lists it, in one call; empty when the program keeps
// no such cache or does not answer.
std::unordered_map<std::string, Cached> cache_items(Session& s, AtspiAccessible* frame) {
  std::unordered_map<std::string, Cached> items;
  // One answer with every element: it may take a large program longer than a single read, and
  // without it the walk asks element by element (which finds a frozen program out).
  Pipeline p(s, CACHE_LIMIT, false);
  DBusMessage* m = p.message(frame, "org.a11y.atspi.Cache", "GetItems");
  if (m && !dbus_message_set_path(m, "/org/a11y/atspi/cache")) {
    dbus_message_unref(m);
    m = nullptr;
  }
  p.send(m, [&items](DBusMessage* r) {
    DBusMessageIter it, all;
    if (!dbus_message_has_signature(r, CACHE_ITEMS) || !dbus_message_iter_init(r, &it)) return;
    for (dbus_message_iter_recurse(&it, &all); next_is(all, DBUS_TYPE_STRUCT); dbus_message_iter_next(&all)) {
      DBusMessageIter entry;
      dbus_message_iter_recurse(&all, &entry);
      auto e = cache_entry(entry);
      if (!e) {
        items.clear();
        return;
      }
      items.insert(std::move(*e));
    }
  });
  p.settle();
  for (auto& [path, c] : items)
    if (auto parent = items.find(c.parent); parent != items.end() && parent->first != path)
      parent->second.kids.emplace_back(c.index, &path);
  for (auto& [path, c] : items) std::ranges::sort(c.kids);
  return items;
}

// The elements under `top` in the order of a walk (new references), in one call: all of them,
// or only those in `state`; at most `count` (0: no limit). Empty when the program offers no such
// search.
std::vector<AtspiAccessible*> matches(Session& s, AtspiAccessible* top, std::optional<AtspiStateType> state, gint count) {
  std::vector<AtspiAccessible*> out;
  AtspiCollection* collection = s.dead ? nullptr : atspi_accessible_get_collection_iface(top);
  if (!collection) return out;
  GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  if (state) g_array_append_val(wanted, *state);
  AtspiStateSet* states = atspi_state_set_new(wanted);
  AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                              nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                              FALSE);
  // One answer that may be long for a large window: a late one is no sign of a frozen program, and
  // without it the elements are asked for one by one (which finds a frozen program out).
  GError* err = nullptr;
  GArray* found = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, count, TRUE, &err);
  g_clear_error(&err);
  if (found) {
    for (guint i = 0; i < found->len; ++i)
      if (AtspiAccessible* a = g_array_index(found, AtspiAccessible*, i)) out.push_back(a);
    g_array_free(found, TRUE);
  }
  g_object_unref(rule);
  g_object_unref(states);
  g_array_free(wanted, TRUE);
  g_object_unref(collection);
  return out;
}

// References to every element of the frame's program under the frame, by path, in one call;
// empty when the program offers no such search. Paths name elements within one program only, so
// an element that another program embeds is left to be asked for.
std::unordered_map<std::string, AtspiAccessible*> descendants(Session& s, AtspiAccessible* frame,
                                                              const std::string& bus_name) {
  std::unordered_map<std::string, AtspiAccessible*> out;
  for (AtspiAccessible* a : matches(s, frame, std::nullopt, 0)) {
    const AtspiObject* o = ATSPI_OBJECT(a);
    const bool ours = o->path && o->app && o->app->bus_name && bus_name == o->app->bus_name;
    if (!ours || !out.emplace(o->path, a).second) g_object_unref(a);
  }
  return out;
}

// What a walk knows of the frame's program before it asks element by element; nothing when its
// cache does not list the frame.
void learn(Session& s, AtspiAccessible* frame, Known& known) {
  const AtspiObject* o = ATSPI_OBJECT(frame);
  if (!g_use_cache || !o->app || !o->app->bus_name) return;
  known.bus_name = o->app->bus_name;
  known.items = cache_items(s, frame);
  if (!known.item(frame)) {
    known.items.clear();
    return;
  }
  known.objects = descendants(s, frame, known.bus_name);
}

// The element's children, in order (new references): by the cache when it lists them all, each
// asked for only where no reference to it was handed over; else asked one by one.
std::vector<AtspiAccessible*> kids_of(Session& s, AtspiAccessible* a, Known& known) {
  const Cached* c = known.whole(a);
  if (!c) return children_of(s, a);
  std::vector<AtspiAccessible*> out;
  GError* err = nullptr;
  for (std::size_t k = 0; k < c->kids.size() && !s.dead; ++k) {
    AtspiAccessible* kid = known.take_object(*c->kids[k].second);
    if (!kid) s.call([&](GError** e) { kid = atspi_accessible_get_child_at_index(a, static_cast<gint>(k), e); }, &err);
    if (kid) out.push_back(kid);
  }
  g_clear_error(&err);
  return out;
}

// A row's content often sits in one unnamed box of its own (a list box row holds one child):
// its children are the row's cells.
void unwrap_row(Session& s, std::vector<AtspiAccessible*>& kids, Known& known) {
  if (kids.size() != 1 || s.dead) return;
  const Cached* c = known.item(kids[0]);
  const AtspiRole role = c ? c->role : atspi_accessible_get_role(kids[0], nullptr);
  if (role != ATSPI_ROLE_FILLER && role != ATSPI_ROLE_PANEL) return;
  if (!(c ? c->name : take(atspi_accessible_get_name(kids[0], nullptr))).empty()) return;
  AtspiAccessible* box = kids[0];
  kids = kids_of(s, box, known);
  g_object_unref(box);
}

// The rectangles and automation ids the walk left to ask, all asked at once: `place` and `name`
// mark the nodes to ask.
void ask_rest(Session& s, Tree& tree, const std::vector<bool>& place, const std::vector<bool>& name) {
  Pipeline p(s);
  for (std::uint32_t i = 1; i < tree.nodes.size() && !s.dead; ++i) {
    AtspiAccessible* a = handle(tree.nodes[i].element);
    Facts& f = tree.nodes[i].facts;
    if (place[i]) {
      DBusMessage* m = p.message(a, ATSPI_DBUS_INTERFACE_COMPONENT, "GetExtents");
      dbus_uint32_t coords = ATSPI_COORD_TYPE_SCREEN;
      if (m) dbus_message_append_args(m, DBUS_TYPE_UINT32, &coords, DBUS_TYPE_INVALID);
      p.send(m, [&f](DBusMessage* r) {
        DBusMessageIter it, st;
        std::int32_t v[4] = {0, 0, 0, 0};
        int got = 0;
        if (dbus_message_iter_init(r, &it) && next_is(it, DBUS_TYPE_STRUCT)) {
          dbus_message_iter_recurse(&it, &st);
          for (dbus_int32_t x = 0; got < 4 && basic(st, DBUS_TYPE_INT32, x); ++got) v[got] = x;
        }
        if (got == 4) f.rect = to_bounds(v[0], v[1], v[2], v[3]);
      });
    }
    if (name[i]) {
      DBusMessage* m = p.message(a, DBUS_INTERFACE_PROPERTIES, "Get");
      const char* iface = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
      const char* property = "AccessibleId";
      if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
      p.send(m, [&f](DBusMessage* r) {
        DBusMessageIter it, v;
        const char* id = nullptr;
        if (!dbus_message_iter_init(r, &it) || !next_is(it, DBUS_TYPE_VARIANT)) return;
        dbus_message_iter_recurse(&it, &v);
        if (basic(v, DBUS_TYPE_STRING, id) && id) f.id = id;
      });
    }
  }
}

// The facts of an element its program's cache lists: its value is read here, only when it
// offers one; its rectangle and id are left for the caller.
Facts cached_facts(Session& s, AtspiAccessible* a, const Cached& c) {
  bool editable = false;
  Facts f = facts_from(s.pid, c.role, c.name, c.states, editable);
  read_value(s, a, f, editable, c.text, c.value);
  return f;
}

// The frame's tree. What the program's cache lists comes from it in one call; the rest is read
// element by element. Rectangles and ids are asked for all at once at the end.
Tree walk(Session& s, AtspiAccessible* frame) {
  Known known;
  learn(s, frame, known);
  Tree tree;
  std::vector<bool> place{false}, name{false};
  std::vector<std::uint32_t> stack;
  tree.nodes.push_back({.element = std::make_shared<AtspiElement>(frame, s.pid)});
  stack.push_back(0);
  while (!stack.empty() && !s.dead) {
    const std::uint32_t index = stack.back();
    stack.pop_back();
    AtspiAccessible* a = handle(tree.nodes[index].element);
    if (index != 0) {
      if (const Cached* c = known.item(a)) {
        tree.nodes[index].facts = cached_facts(s, a, *c);
        place[index] = c->component;
        name[index] = true;
      } else {
        tree.nodes[index].facts = read_facts(s, a, false, false);
        AtspiComponent* component = atspi_accessible_get_component_iface(a);
        place[index] = component != nullptr;
        if (component) g_object_unref(component);
      }
    }
    std::vector<AtspiAccessible*> found = kids_of(s, a, known);
    const std::string& role = tree.nodes[index].facts.role;
    if (index != 0 && (role == "item" || role == "row" || role == "treeitem")) unwrap_row(s, found, known);
    std::vector<std::uint32_t> kids;
    for (AtspiAccessible* c : found) {
      kids.push_back(static_cast<std::uint32_t>(tree.nodes.size()));
      tree.nodes.push_back({.element = std::make_shared<AtspiElement>(c, s.pid)});
    }
    place.resize(tree.nodes.size());
    name.resize(tree.nodes.size());
    tree.nodes[index].children = kids;
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  ask_rest(s, tree, place, name);
  return tree;
}

// The index of the first action with one of the names; -1 when none.
gint action_index(Session& s, AtspiAccessible* a, std::initializer_list<std::string_view> names) {
  const std::vector<std::string> all = action_names(s, a);
  for (std::string_view want : names)
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == want) return static_cast<gint>(i);
  return -1;
}

std::expected<void, Failure> do_action(Session& s, AtspiAccessible* a, std::initializer_list<std::string_view> names) {
  const gint i = action_index(s, a, names);
  if (i < 0) return std::unexpected(Failure{.message = "it offers no such action"});
  AtspiAction* act = atspi_accessible_get_action_iface(a);
  GError* err = nullptr;
  gboolean ok = FALSE;
  s.call([&](GError** e) { ok = atspi_action_do_action(act, i, e); }, &err);
  g_object_unref(act);
  std::expected<void, Failure> out;
  if (!ok) out = std::unexpected(failure_of(err, "the action was refused"));
  g_clear_error(&err);
  return out;
}

std::expected<void, Failure> select(Session& s, AtspiAccessible* a) {
  GError* err = nullptr;
  AtspiAccessible* parent = nullptr;
  gint index = -1;
  s.call([&](GError** e) { parent = atspi_accessible_get_parent(a, e); }, &err);
  s.call([&](GError** e) { index = atspi_accessible_get_index_in_parent(a, e); }, &err);
  // A combo box's items sit in its menu, which is not mapped: selecting there breaks the
  // program's input, so the combo box's own selection is used.
  AtspiAccessible* owner = parent;
  if (parent) {
    AtspiAccessible* grand = nullptr;
    s.call([&](GError** e) { grand = atspi_accessible_get_parent(parent, e); }, &err);
    if (grand && atspi_accessible_get_role(grand, nullptr) == ATSPI_ROLE_COMBO_BOX) {
      owner = grand;
      g_object_unref(parent);
      parent = nullptr;
    } else if (grand) {
      g_object_unref(grand);
    }
  }
  std::expected<void, Failure> out = std::unexpected(failure_of(err, "it has no parent to select it in"));
  if (owner && index >= 0) {
    if (AtspiSelection* sel = atspi_accessible_get_selection_iface(owner)) {
      gboolean ok = FALSE;
      s.call([&](GError** e) { ok = atspi_selection_select_child(sel, index, e); }, &err);
      out = ok ? std::expected<void, Failure>() : std::unexpected(failure_of(err, "the selection was refused"));
      g_object_unref(sel);
    }
  }
  if (owner) g_object_unref(owner);
  g_clear_error(&err);
  return out;
}

std::expected<void, Failure> perform_on(Session& s, AtspiAccessible* a, Action action, const std::string& text) {
  GError* err = nullptr;
  gboolean ok = FALSE;
  const auto result = [&](std::string_view refused) -> std::expected<void, Failure> {
    std::expected<void, Failure> out;
    if (!ok) out = std::unexpected(failure_of(err, refused));
    g_clear_error(&err);
    return out;
  };
  switch (action) {
    case Action::Invoke:
      return do_action(s, a, {"click", "press", "activate"});
    case Action::Toggle:
      return do_action(s, a, {"toggle", "click", "press", "activate"});
    case Action::Expand:
    case Action::Collapse: {
      const Facts f = read_facts(s, a, false);
      if (f.expand && (*f.expand == 1) == (action == Action::Expand)) return {};
      return do_action(s, a, {action == Action::Expand ? "expand" : "collapse", "expand or contract", "press", "click",
                              "activate"});
    }
    case Action::Select:
      return select(s, a);
    case Action::ScrollIntoView:
    case Action::Focus: {
      AtspiComponent* c = atspi_accessible_get_component_iface(a);
      if (!c) return std::unexpected(Failure{.message = "it has no place on screen"});
      if (action == Action::Focus)
        s.call([&](GError** e) { ok = atspi_component_grab_focus(c, e); }, &err);
      else
        s.call([&](GError** e) { ok = atspi_component_scroll_to(c, ATSPI_SCROLL_ANYWHERE, e); }, &err);
      g_object_unref(c);
      return result(action == Action::Focus ? "it didn't take the focus" : "it didn't scroll");
    }
    case Action::SetValue: {
      if (AtspiEditableText* t = atspi_accessible_get_editable_text_iface(a)) {
        s.call([&](GError** e) { ok = atspi_editable_text_set_text_contents(t, text.c_str(), e); }, &err);
        g_object_unref(t);
        return result("the text was refused");
      }
      if (AtspiValue* v = atspi_accessible_get_value_iface(a)) {
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && std::isfinite(d))
          s.call([&](GError** e) { ok = atspi_value_set_current_value(v, d, e); }, &err);
        g_object_unref(v);
        return result("the value was refused");
      }
      return std::unexpected(Failure{.message = "it takes no value"});
    }
  }
  return std::unexpected(Failure{});
}

// The element that last took the keyboard focus, from the bus's focus events, while someone
// follows the focus. All on the accessibility thread.
AtspiAccessible* g_focused = nullptr;
AtspiEventListener* g_focus_listener = nullptr;
int g_followers = 0;
std::atomic<int> g_listening{0};

void set_focused(AtspiAccessible* a) {
  if (g_focused) g_object_unref(g_focused);
  g_focused = a;
}

void focus_changed(AtspiEvent* event, void*) {
  if (event->detail1 && event->source && g_followers > 0) set_focused(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// The frames that are active now, with their programs' process ids (new references).
std::vector<std::pair<AtspiAccessible*, std::int32_t>> active_frames() {
  std::vector<std::pair<AtspiAccessible*, std::int32_t>> out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return out;
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    const auto pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(app, nullptr));
    Session s(pid);
    const gint frames = s.dead ? 0 : atspi_accessible_get_child_count(app, nullptr);
    for (gint j = 0; j < frames && !s.dead; ++j) {
      AtspiAccessible* f = atspi_accessible_get_child_at_index(app, j, nullptr);
      if (!f) continue;
      AtspiStateSet* set = atspi_accessible_get_state_set(f);
      const bool active = set && atspi_state_set_contains(set, ATSPI_STATE_ACTIVE);
      if (set) g_object_unref(set);
      if (active)
        out.emplace_back(f, pid);
      else
        g_object_unref(f);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

// The element that holds the keyboard focus now, searched for in the active frames; null when
// none is found.
AtspiAccessible* focus_now() {
  AtspiAccessible* found = nullptr;
  for (auto [frame, pid] : active_frames()) {
    Session s(pid);
    if (!found)
      for (AtspiAccessible* a : matches(s, frame, ATSPI_STATE_FOCUSED, 1)) {
        if (!found)
          found = a;
        else
          g_object_unref(a);
      }
    g_object_unref(frame);
  }
  return found;
}

// Starts or stops following the focus: the first follower registers for the bus's focus events
// and starts from the element that holds the focus now; the last one lets both go.
void follow(bool on) {
  if (on && g_followers++ == 0) {
    g_focus_listener = atspi_event_listener_new(focus_changed, nullptr, nullptr);
    atspi_event_listener_register(g_focus_listener, "object:state-changed:focused", nullptr);
    g_listening = 1;
    set_focused(focus_now());
  } else if (!on && g_followers > 0 && --g_followers == 0) {
    atspi_event_listener_deregister(g_focus_listener, "object:state-changed:focused", nullptr);
    g_object_unref(g_focus_listener);
    g_focus_listener = nullptr;
    g_listening = 0;
    set_focused(nullptr);
  }
}

ElementPtr element_of(AtspiAccessible* a) {
  if (!a) return nullptr;
  const auto pid = static_cast<std::int32_t>(atspi_accessible_get_process_id(a, nullptr));
  return std::make_shared<AtspiElement>(a, pid);
}

class AtspiPort final : public AccessPort {
 public:
  std::expected<void, Failure> available() override {
    if (auto bus = bus_available(); !bus) return std::unexpected(Failure{.message = bus.error()});
    if (!on_thread<bool>([] { return ensure_init(); })) return std::unexpected(Failure{.message = "it doesn't answer"});
    return {};
  }

  std::expected<Tree, Failure> tree(const computer::WindowInfo& window) override {
    const std::int32_t pid = window_pid(window.handle);
    auto out = on_thread<Tree>([pid, window] {
      Tree empty;
      empty.nodes.emplace_back();
      if (pid == 0) return empty;
      AtspiAccessible* app = application(pid);
      if (!app) return empty;
      Session s(pid);
      AtspiAccessible* frame = s.dead ? nullptr : frame_of(s, app, window);
      g_object_unref(app);
      if (!frame) return empty;
      return walk(s, frame);
    });
    if (!out) return std::unexpected(Failure{.message = "the accessibility thread doesn't answer"});
    return std::move(*out);
  }

  Facts read(const ElementPtr& element) override {
    AtspiAccessible* a = handle(element);
    if (!a) return {};
    return on_thread<Facts>([element, a] {
             Session s(pid_of(element));
             // An action's answer only says it was delivered: read afresh.
             atspi_accessible_clear_cache(a);
             return read_facts(s, a, true);
           })
        .value_or(Facts{});
  }

  std::expected<Bounds, Failure> bounds(const ElementPtr& element) override {
    AtspiAccessible* a = handle(element);
    if (!a) return std::unexpected(Failure{});
    using Answer = std::expected<Bounds, Failure>;
    return on_thread<Answer>([element, a]() -> Answer {
             Session s(pid_of(element));
             GError* err = nullptr;
             const Bounds b = extents(s, a, &err);
             if (err) {
               Failure f = failure_of(err);
               g_clear_error(&err);
               return std::unexpected(f);
             }
             return b;
           })
        .value_or(std::unexpected(Failure{.message = "the accessibility thread doesn't answer"}));
  }

  std::expected<void, Failure> perform(const ElementPtr& element, Action action, std::string_view text) override {
    AtspiAccessible* a = handle(element);
    if (!a) return std::unexpected(Failure{});
    using Answer = std::expected<void, Failure>;
    return on_thread<Answer>([element, a, action, t = std::string(text)]() -> Answer {
             Session s(pid_of(element));
             return perform_on(s, a, action, t);
           })
        .value_or(std::unexpected(Failure{.message = "the accessibility thread doesn't answer"}));
  }

  ElementPtr focused() override {
    return on_thread<ElementPtr>([]() -> ElementPtr {
             // Without a follower no events come in: the focus is searched for.
             if (g_followers == 0) return element_of(focus_now());
             return g_focused ? element_of(static_cast<AtspiAccessible*>(g_object_ref(g_focused))) : nullptr;
           })
        .value_or(nullptr);
  }

  void follow_focus(bool on) override {
    (void)on_thread<bool>([on] {
      ensure_init();
      follow(on);
      return true;
    });
  }

  ElementPtr at_point(std::int32_t x, std::int32_t y) override {
    return on_thread<ElementPtr>([x, y]() -> ElementPtr {
             AtspiAccessible* hit = nullptr;
             std::int32_t hit_pid = 0;
             for (auto [f, pid] : active_frames()) {
               Session s(pid);
               AtspiAccessible* at = hit || s.dead ? nullptr : static_cast<AtspiAccessible*>(g_object_ref(f));
               // The deepest element under the point.
               while (at && !s.dead) {
                 AtspiComponent* c = atspi_accessible_get_component_iface(at);
                 AtspiAccessible* inner = nullptr;
                 GError* err = nullptr;
                 if (c) {
                   s.call([&](GError** e) { inner = atspi_component_get_accessible_at_point(c, x, y, ATSPI_COORD_TYPE_SCREEN, e); }, &err);
                   g_object_unref(c);
                 }
                 g_clear_error(&err);
                 if (!inner || inner == at) {
                   if (inner) g_object_unref(inner);
                   break;
                 }
                 g_object_unref(at);
                 at = inner;
               }
               if (at && at != f) {
                 hit = at;
                 hit_pid = pid;
               } else if (at) {
                 g_object_unref(at);
               }
               g_object_unref(f);
             }
             if (!hit) return nullptr;
             return std::make_shared<AtspiElement>(hit, hit_pid);
           })
        .value_or(nullptr);
  }

  bool same(const ElementPtr& a, const ElementPtr& b) override {
    return a && b && handle(a) != nullptr && handle(a) == handle(b);
  }
};

}  // namespace

std::expected<void, std::string> bus_available() {
  if (const char* addr = std::getenv("AT_SPI_BUS_ADDRESS"); addr && *addr) return {};
  if (Display* d = computer::x11::thread_display()) {
    computer::x11::Deadline deadline(d, 2s);
    computer::x11::ErrorTrap trap(d);
    auto bus = computer::x11::text_property(d, DefaultRootWindow(d), computer::x11::atom(d, "AT_SPI_BUS"));
    (void)trap.failed();
    if (bus && !bus->empty()) return {};
  }
  // Without a session bus, asking would start one that outlives us.
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) return std::unexpected(std::string("there is no session bus"));
  GError* err = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!conn) {
    std::string why = err ? err->message : "there is no session bus";
    g_clear_error(&err);
    return std::unexpected(why);
  }
  GVariant* reply = g_dbus_connection_call_sync(conn, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                &err);
  g_object_unref(conn);
  if (!reply) {
    std::string why = err ? err->message : "no accessibility bus answers";
    g_clear_error(&err);
    return std::unexpected(why);
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  const bool ok = address && *address;
  g_variant_unref(reply);
  if (!ok) return std::unexpected(std::string("the accessibility bus has no address"));
  return {};
}

std::string_view role_word(int atspi_role, bool editable) {
  switch (static_cast<AtspiRole>(atspi_role)) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return "button";
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return "splitbutton";
    case ATSPI_ROLE_CHECK_BOX:
      return "checkbox";
    case ATSPI_ROLE_RADIO_BUTTON:
      return "radio";
    case ATSPI_ROLE_COMBO_BOX:
      return "combobox";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "edit";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
      return editable ? "edit" : "text";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
      return "text";
    case ATSPI_ROLE_LINK:
      return "link";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return "image";
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_CELL:
      return "item";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return "list";
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return "menu";
    case ATSPI_ROLE_MENU_BAR:
      return "menubar";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return "menuitem";
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
      return "progress";
    case ATSPI_ROLE_SCROLL_BAR:
      return "scrollbar";
    case ATSPI_ROLE_SLIDER:
      return "slider";
    case ATSPI_ROLE_SPIN_BUTTON:
      return "spinner";
    case ATSPI_ROLE_STATUS_BAR:
      return "statusbar";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "tabs";
    case ATSPI_ROLE_PAGE_TAB:
      return "tab";
    case ATSPI_ROLE_TOOL_BAR:
      return "toolbar";
    case ATSPI_ROLE_TOOL_TIP:
      return "tooltip";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return "tree";
    case ATSPI_ROLE_TREE_ITEM:
      return "treeitem";
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
      return "group";
    case ATSPI_ROLE_TABLE:
      return "table";
    case ATSPI_ROLE_TABLE_ROW:
      return "row";
    case ATSPI_ROLE_HEADER:
      return "header";
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
    case ATSPI_ROLE_COLUMN_HEADER:
      return "headeritem";
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
      return "document";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return "window";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_OPTION_PANE:
      return "pane";
    case ATSPI_ROLE_TITLE_BAR:
      return "titlebar";
    case ATSPI_ROLE_SEPARATOR:
      return "separator";
    case ATSPI_ROLE_CALENDAR:
      return "calendar";
    case ATSPI_ROLE_EXTENDED:
      return "custom";
    default:
      return "element";
  }
}

std::uint64_t timeouts() { return g_timeouts.load(); }

bool following_focus() { return g_listening.load() != 0; }

void use_cache(bool on) { g_use_cache = on; }

}  // namespace atspi

std::shared_ptr<AccessPort> platform_access() {
  static const std::shared_ptr<AccessPort> port = std::make_shared<atspi::AtspiPort>();
  return port;
}

}  // namespace qelt::uia
