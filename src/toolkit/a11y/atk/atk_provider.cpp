// The provider on ATK: an application root, one frame per window, one child per entry, handed to
// the bridge that speaks to the accessibility bus. Everything here runs on the accessibility
// thread.
#include "toolkit/a11y/provider.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <atk-bridge.h>
#include <atk/atk.h>
#include <glib.h>

#include "os/a11y_thread.h"
#include "os/env.h"

namespace qelt::ui::a11y {

// The wake function is called only after the lock is released, so it never runs while the inbox is
// locked, even if it calls take.
void ClickInbox::push(Id id) {
  {
    std::lock_guard g(lock_);
    ids_.push_back(id);
  }
  if (wake_) wake_();
}

// Hands over every queued id in push order and leaves the inbox empty in one step under the lock,
// so an id pushed concurrently lands either in this batch or in the next one.
std::vector<Id> ClickInbox::take() {
  std::lock_guard g(lock_);
  return std::exchange(ids_, {});
}

// True only when os::get_env_nonempty finds the session bus address. NO_AT_BRIDGE turns the
// provider off whenever os::get_env reports it at all, with no test for emptiness.
bool provider_wanted() {
  return os::get_env_nonempty("DBUS_SESSION_BUS_ADDRESS").has_value() && !os::get_env("NO_AT_BRIDGE").has_value();
}

namespace {

constexpr guint kAnnouncementLife = 3000;  // ms a spoken notice stays in the tree

struct WindowNode;

// What an element object knows; the GObject holds a pointer to it.
struct ElemData {
  A11yEntry entry;
  bool focused = false;
  // Set by retire. From then on the state set holds only DEFUNCT, extents are zero, the text value
  // reads empty and the click action is refused.
  bool defunct = false;
  bool notification = false;  // a spoken notice, not an entry
  // The window that lists this element. Cleared by retire, so a retired element reports index -1
  // and can no longer reach the window's inbox.
  WindowNode* owner = nullptr;
  std::array<std::int32_t, 4> window_extents{};
};

struct WindowNode {
  AtkObject* frame = nullptr;
  std::vector<AtkObject*> children;  // entries in order, then notices
  // Entries only, keyed by their id. Notices are kept in children but never here.
  std::unordered_map<Id, AtkObject*> by_id;
  // Screen x, y, width and height from the latest FrameUpdate. Entry rectangles are in screen
  // coordinates, and these turn them into window coordinates.
  std::array<std::int32_t, 4> extents{};
  // Where a click action pushes the element's id. It is replaced on every FrameUpdate.
  std::shared_ptr<ClickInbox> inbox;
  // The id that was focused in the last snapshot. apply_focus compares it with the next snapshot
  // to clear FOCUSED on the element that lost focus.
  std::optional<Id> focus;
};

// Created lazily by provider(); the shown code never frees it.
struct Provider {
  AtkObject* root = nullptr;
  std::map<std::uint64_t, WindowNode> windows;  // in creation order of their keys
  // A frame's position here is the index reported to accessibility clients, and add and remove
  // signals use the same index.
  std::vector<AtkObject*> frames;                // the root's children
  // Lets the bridge start at most once, even when atk_bridge_adaptor_init fails.
  bool bridge_tried = false;
};

// Null until the first apply. Every callback checks it, because clients may call before any window
// is published.
Provider* g_provider = nullptr;

// --- object types ---

struct QeltApp {
  // The AtkObject must be the first member, because the casts below reinterpret the GObject
  // instance pointer as these structs.
  AtkObject parent;
};
struct QeltAppClass {
  AtkObjectClass parent_class;
};

struct QeltFrame {
  AtkObject parent;
  // Set when the window's node is created and cleared by drop_window. Every frame callback treats
  // null as a defunct frame with no children.
  WindowNode* node;
};
struct QeltFrameClass {
  AtkObjectClass parent_class;
};

struct QeltElem {
  AtkObject parent;
  // Allocated in qelt_elem_init and freed in elem_finalize, so it lives exactly as long as the
  // GObject.
  ElemData* data;
};
struct QeltElemClass {
  AtkObjectClass parent_class;
};

// Declared ahead because the G_DEFINE_TYPE macros below define them, and type_for, announce and
// the class hooks need them first.
GType qelt_app_get_type();
GType qelt_frame_get_type();
GType qelt_elem_get_type();
GType qelt_elem_action_get_type();
GType qelt_elem_text_get_type();
GType qelt_elem_action_text_get_type();

// There is no type check here. This works for every element subtype because each one begins with a
// QeltElem.
ElemData* elem_data(gpointer obj) { return reinterpret_cast<QeltElem*>(obj)->data; }

// Application root.
gint app_n_children(AtkObject*) { return g_provider ? static_cast<gint>(g_provider->frames.size()) : 0; }
// Hands back a new reference, as the ATK ref_child contract requires. An index out of range, or no
// provider yet, gives null.
AtkObject* app_ref_child(AtkObject*, gint i) {
  if (!g_provider || i < 0 || static_cast<std::size_t>(i) >= g_provider->frames.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(g_provider->frames[static_cast<std::size_t>(i)]));
}
// The application root has no parent.
gint app_index_in_parent(AtkObject*) { return -1; }

static void qelt_app_class_init(QeltAppClass* klass) {
  AtkObjectClass* c = ATK_OBJECT_CLASS(klass);
  c->get_n_children = app_n_children;
  c->ref_child = app_ref_child;
  c->get_index_in_parent = app_index_in_parent;
}
static void qelt_app_init(QeltApp*) {}
G_DEFINE_TYPE(QeltApp, qelt_app, ATK_TYPE_OBJECT)

// Frame: one per window.
gint frame_n_children(AtkObject* o) {
  // A dropped window's frame has a null node, so it reports no children.
  WindowNode* n = reinterpret_cast<QeltFrame*>(o)->node;
  return n ? static_cast<gint>(n->children.size()) : 0;
}
AtkObject* frame_ref_child(AtkObject* o, gint i) {
  WindowNode* n = reinterpret_cast<QeltFrame*>(o)->node;
  if (!n || i < 0 || static_cast<std::size_t>(i) >= n->children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(n->children[static_cast<std::size_t>(i)]));
}
gint frame_index_in_parent(AtkObject* o) {
  if (!g_provider) return -1;
  for (std::size_t i = 0; i < g_provider->frames.size(); ++i)
    if (g_provider->frames[i] == o) return static_cast<gint>(i);
  return -1;
}
AtkStateSet* frame_ref_state_set(AtkObject* o) {
  // Chains to the parent class first, then adds states. A frame whose window was dropped reports
  // only DEFUNCT.
  AtkStateSet* set = ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(o)))->ref_state_set(o);
  WindowNode* n = reinterpret_cast<QeltFrame*>(o)->node;
  if (n) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  } else {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
  }
  return set;
}

// The frame is the window itself, so its window-relative origin is 0,0. For example, extents {100,
// 50, 800, 600} give (0, 0, 800, 600) in window coordinates and (100, 50, 800, 600) on screen.
void frame_get_extents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType type) {
  WindowNode* n = reinterpret_cast<QeltFrame*>(c)->node;
  std::array<std::int32_t, 4> e = n ? n->extents : std::array<std::int32_t, 4>{};
  *x = type == ATK_XY_SCREEN ? e[0] : 0;
  *y = type == ATK_XY_SCREEN ? e[1] : 0;
  *w = e[2];
  *h = e[3];
}

AtkObject* frame_ref_at_point(AtkComponent* c, gint x, gint y, AtkCoordType type) {
  WindowNode* n = reinterpret_cast<QeltFrame*>(c)->node;
  if (!n) return nullptr;
  double sx = x, sy = y;
  // Turns a window point into screen coordinates, matching how entries store their rectangles. A
  // window at (100, 50) turns point (10, 20) into (110, 70).
  if (type != ATK_XY_SCREEN) sx += n->extents[0], sy += n->extents[1];
  AtkObject* hit = nullptr;
  for (AtkObject* child : n->children) {
    const ElemData* d = elem_data(child);
    if (d->notification) continue;
    const A11yEntry& e = d->entry;
    // Rectangles are half-open, and the loop keeps the last match, so where entries overlap, the
    // one later in report order wins. Notices are skipped because they have no rectangle.
    if (e.left <= sx && sx < e.left + e.width && e.top <= sy && sy < e.top + e.height) hit = child;
  }
  return hit ? ATK_OBJECT(g_object_ref(hit)) : nullptr;
}

void frame_component_init(AtkComponentIface* iface) {
  iface->get_extents = frame_get_extents;
  iface->ref_accessible_at_point = frame_ref_at_point;
}

static void qelt_frame_class_init(QeltFrameClass* klass) {
  AtkObjectClass* c = ATK_OBJECT_CLASS(klass);
  c->get_n_children = frame_n_children;
  c->ref_child = frame_ref_child;
  c->get_index_in_parent = frame_index_in_parent;
  c->ref_state_set = frame_ref_state_set;
}
static void qelt_frame_init(QeltFrame* f) { f->node = nullptr; }
G_DEFINE_TYPE_WITH_CODE(QeltFrame, qelt_frame, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, frame_component_init))

// Elements.
AtkRole atk_role(A11yRole r) {
  switch (r) {
    case A11yRole::Button: return ATK_ROLE_PUSH_BUTTON;
    case A11yRole::ListItem: return ATK_ROLE_LIST_ITEM;
    case A11yRole::Edit: return ATK_ROLE_ENTRY;
    case A11yRole::CheckBox: return ATK_ROLE_CHECK_BOX;
    case A11yRole::MenuItem: return ATK_ROLE_MENU_ITEM;
    case A11yRole::TabItem: return ATK_ROLE_PAGE_TAB;
    case A11yRole::Link: return ATK_ROLE_LINK;
    case A11yRole::Text: return ATK_ROLE_LABEL;
    // Group, and any other value, becomes a plain panel.
    default: return ATK_ROLE_PANEL;
  }
}

// Notices count too, so the index agrees with frame_ref_child.
gint elem_index_in_parent(AtkObject* o) {
  const ElemData* d = elem_data(o);
  if (!d->owner) return -1;
  for (std::size_t i = 0; i < d->owner->children.size(); ++i)
    if (d->owner->children[i] == o) return static_cast<gint>(i);
  return -1;
}

// Selection and checked states are reported only when the role or toggle offers them, so an
// unselected button does not look like an unselected list item.
void add_entry_states(AtkStateSet* set, const ElemData& d) {
  const A11yEntry& e = d.entry;
  if (e.enabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (keyboard_focusable(e.role)) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (d.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (offers_selection(e.role)) {
    atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    if (e.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  }
  if (offers_toggle(e.toggle)) {
    atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (toggle_on(e.toggle)) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  }
  if (e.value && e.role == A11yRole::Edit) atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
}

AtkStateSet* elem_ref_state_set(AtkObject* o) {
  // Uses the AtkObject class directly rather than the parent of the object's own class. For an
  // action or text subtype that parent is QeltElem's class, whose hook is this same function, so
  // chaining through it would recurse without end.
  AtkStateSet* set = ATK_OBJECT_CLASS(g_type_class_peek(ATK_TYPE_OBJECT))->ref_state_set(o);
  const ElemData* d = elem_data(o);
  if (d->defunct) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (!d->notification) add_entry_states(set, *d);
  return set;
}

// A single "id" attribute carrying the entry's automation id. The list and its strings are
// allocated with GLib, so the caller can free them in the usual way. Notices carry no attributes.
AtkAttributeSet* elem_attributes(AtkObject* o) {
  const ElemData* d = elem_data(o);
  if (d->notification) return nullptr;
  auto* attr = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  attr->name = g_strdup("id");
  attr->value = g_strdup(automation_id(d->entry.id).c_str());
  return g_slist_append(nullptr, attr);
}

void elem_finalize(GObject* o) {
  delete elem_data(o);
  // Names the QeltElem type explicitly, for the same reason as elem_ref_state_set: subtypes share
  // this finalize, so it must skip past QeltElem and not just one level up.
  G_OBJECT_CLASS(g_type_class_peek_parent(g_type_class_peek(qelt_elem_get_type())))->finalize(o);
}

const gchar* elem_object_locale(AtkObject*) { return ""; }

static void qelt_elem_class_init(QeltElemClass* klass) {
  AtkObjectClass* c = ATK_OBJECT_CLASS(klass);
  c->get_index_in_parent = elem_index_in_parent;
  c->ref_state_set = elem_ref_state_set;
  c->get_attributes = elem_attributes;
  c->get_object_locale = elem_object_locale;
  G_OBJECT_CLASS(klass)->finalize = elem_finalize;
}
// Every element object gets its data here, notices included, so elem_data is never null on a live
// object.
static void qelt_elem_init(QeltElem* e) { e->data = new ElemData; }

gint to_int(double v) {
  if (!std::isfinite(v)) return 0;
  // NaN and infinity become 0, and clamping keeps the result inside a 32-bit gint. Rounding is to
  // nearest with halves away from zero: 12.5 gives 13, and 3e9 gives 2000000000.
  return static_cast<gint>(std::lround(std::clamp(v, -2e9, 2e9)));
}

void elem_get_extents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType type) {
  const ElemData* d = elem_data(c);
  if (d->defunct || d->notification) {
    *x = *y = *w = *h = 0;
    return;
  }
  const A11yEntry& e = d->entry;
  double left = e.left, top = e.top;
  // Entries are in screen coordinates. Window coordinates subtract the owner's origin, so an entry
  // at left 150 in a window at x 100 reports x 50.
  if (type != ATK_XY_SCREEN && d->owner) left -= d->owner->extents[0], top -= d->owner->extents[1];
  *x = to_int(left);
  *y = to_int(top);
  *w = to_int(e.width);
  *h = to_int(e.height);
}
// Accessibility clients cannot move focus; only the app's own focus is reported.
gboolean elem_grab_focus(AtkComponent*) { return FALSE; }
AtkLayer elem_get_layer(AtkComponent*) { return ATK_LAYER_WIDGET; }

void elem_component_init(AtkComponentIface* iface) {
  iface->get_extents = elem_get_extents;
  iface->grab_focus = elem_grab_focus;
  iface->get_layer = elem_get_layer;
}
G_DEFINE_TYPE_WITH_CODE(QeltElem, qelt_elem, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, elem_component_init))

// Action: "click" lands as a click at the element's centre on the window's thread.
gint action_n(AtkAction*) { return 1; }
const gchar* action_name(AtkAction*, gint i) { return i == 0 ? "click" : nullptr; }
const gchar* action_description(AtkAction*, gint i) { return i == 0 ? "Clicks the element" : nullptr; }
const gchar* action_keybinding(AtkAction*, gint) { return nullptr; }
// Only queues the id in the window's inbox, which wakes the window's thread. TRUE means the click
// was queued, not that it happened. Retired elements and windows without an inbox refuse.
gboolean action_do(AtkAction* a, gint i) {
  ElemData* d = elem_data(a);
  if (i != 0 || d->defunct || !d->owner || !d->owner->inbox) return FALSE;
  d->owner->inbox->push(d->entry.id);
  return TRUE;
}
void action_init(AtkActionIface* iface) {
  iface->get_n_actions = action_n;
  iface->get_name = action_name;
  iface->get_description = action_description;
  iface->get_keybinding = action_keybinding;
  iface->do_action = action_do;
}

// Text: the value, read-only.
const std::string& value_of(gpointer o) {
  // The fallback is returned by reference, so it must outlive every call.
  static const std::string empty;
  const ElemData* d = elem_data(o);
  return d->entry.value && !d->defunct ? *d->entry.value : empty;
}
// Counts characters, not bytes, because ATK text offsets are in characters.
gint text_count(AtkText* t) {
  const std::string& v = value_of(t);
  return static_cast<gint>(g_utf8_strlen(v.c_str(), static_cast<gssize>(v.size())));
}
// Offsets are in characters. An end below zero or past the text means the end, and start is
// clamped into [0, end]. For "héllo", start 1 and end 3 give "él", copied with g_strndup for the
// caller to free.
gchar* text_get(AtkText* t, gint start, gint end) {
  const std::string& v = value_of(t);
  const gint n = static_cast<gint>(g_utf8_strlen(v.c_str(), static_cast<gssize>(v.size())));
  if (end < 0 || end > n) end = n;
  start = std::clamp(start, 0, end);
  const gchar* a = g_utf8_offset_to_pointer(v.c_str(), start);
  const gchar* b = g_utf8_offset_to_pointer(v.c_str(), end);
  return g_strndup(a, static_cast<gsize>(b - a));
}
// There is no caret, since the text is read-only.
gint text_caret(AtkText*) { return -1; }
gunichar text_char_at(AtkText* t, gint offset) {
  const std::string& v = value_of(t);
  // Out-of-range offsets give 0, not a character.
  if (offset < 0 || offset >= text_count(t)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(v.c_str(), offset));
}
void text_init(AtkTextIface* iface) {
  iface->get_text = text_get;
  iface->get_character_count = text_count;
  iface->get_caret_offset = text_caret;
  iface->get_character_at_offset = text_char_at;
}

struct QeltElemSub {
  // The three subtypes share this layout and differ only in the interfaces they add. Because an
  // object's type is fixed when it is made, apply_snapshot replaces an element whose needs change.
  QeltElem parent;
};
struct QeltElemSubClass {
  QeltElemClass parent_class;
};
using QeltElemAction = QeltElemSub;
using QeltElemActionClass = QeltElemSubClass;
using QeltElemText = QeltElemSub;
using QeltElemTextClass = QeltElemSubClass;
using QeltElemActionText = QeltElemSub;
using QeltElemActionTextClass = QeltElemSubClass;
static void qelt_elem_action_class_init(QeltElemSubClass*) {}
static void qelt_elem_action_init(QeltElemSub*) {}
static void qelt_elem_text_class_init(QeltElemSubClass*) {}
static void qelt_elem_text_init(QeltElemSub*) {}
static void qelt_elem_action_text_class_init(QeltElemSubClass*) {}
static void qelt_elem_action_text_init(QeltElemSub*) {}
G_DEFINE_TYPE_WITH_CODE(QeltElemAction, qelt_elem_action, qelt_elem_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, action_init))
G_DEFINE_TYPE_WITH_CODE(QeltElemText, qelt_elem_text, qelt_elem_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, text_init))
G_DEFINE_TYPE_WITH_CODE(QeltElemActionText, qelt_elem_action_text, qelt_elem_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, action_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, text_init))

// The object type an entry needs: its interfaces follow what it offers.
GType type_for(const A11yEntry& e) {
  // An entry that is both clickable and carries a value gets both interfaces; one with neither
  // gets the bare element type.
  const bool act = clickable(e), text = e.value.has_value();
  if (act && text) return qelt_elem_action_text_get_type();
  if (act) return qelt_elem_action_get_type();
  if (text) return qelt_elem_text_get_type();
  return qelt_elem_get_type();
}

// --- AtkUtil: the root, the toolkit's name, and the bridge's event listeners ---

struct Hook {
  guint signal_id;
  gulong hook_id;
};
// Maps the id handed back to the bridge to the signal and emission hook it stands for, so the
// listener can be removed later.
std::map<guint, Hook> g_hooks;
// Starts at 1, because add_listener returns 0 to mean no listener was added.
guint g_next_hook = 1;

// The event type has three ':'-separated parts, and the second and third name the GType and its
// signal: "x:AtkObject:children-changed" hooks AtkObject's children-changed. An unknown type or
// signal, or fewer parts, returns 0.
guint add_listener(GSignalEmissionHook listener, const gchar* event_type) {
  gchar** parts = g_strsplit(event_type, ":", 3);
  guint out = 0;
  if (parts[0] && parts[1] && parts[2]) {
    const GType type = g_type_from_name(parts[1]);
    if (type != 0) {
      // The class or interface reference is never dropped, so the signal stays registered for as
      // long as the hook may fire.
      gpointer ref = G_TYPE_IS_INTERFACE(type) ? g_type_default_interface_ref(type) : g_type_class_ref(type);
      const guint sig = g_signal_lookup(parts[2], type);
      if (sig != 0) {
        // The hook gets its own copy of the event type as data, which g_free releases when the
        // hook is removed.
        const gulong hook = g_signal_add_emission_hook(sig, 0, listener, g_strdup(event_type), g_free);
        out = g_next_hook++;
        g_hooks[out] = Hook{sig, hook};
      }
      (void)ref;  // kept: the class must stay for its signals
    }
  }
  g_strfreev(parts);
  return out;
}

void remove_listener(guint id) {
  auto it = g_hooks.find(id);
  // An id that is unknown or already removed is ignored.
  if (it == g_hooks.end()) return;
  g_signal_remove_emission_hook(it->second.signal_id, it->second.hook_id);
  g_hooks.erase(it);
}

AtkObject* util_root() { return g_provider ? g_provider->root : nullptr; }
const gchar* util_toolkit_name() { return "QELT-UI"; }
const gchar* util_toolkit_version() { return QELT_VERSION; }

// The first call creates the provider and points the AtkUtil class hooks here, so atk_get_root and
// listener registration reach this file. It must run before the bridge starts, because the bridge
// asks for the root.
Provider& provider() {
  if (g_provider) return *g_provider;
  g_provider = new Provider;
  auto* uc = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));  // kept for the process's life
  uc->get_root = util_root;
  uc->get_toolkit_name = util_toolkit_name;
  uc->get_toolkit_version = util_toolkit_version;
  uc->add_global_event_listener = add_listener;
  uc->remove_global_event_listener = remove_listener;
  g_provider->root = ATK_OBJECT(g_object_new(qelt_app_get_type(), nullptr));
  atk_object_set_role(g_provider->root, ATK_ROLE_APPLICATION);
  // Falls back to "qelt" when GLib has no program name.
  const char* prg = g_get_prgname();
  atk_object_set_name(g_provider->root, prg ? prg : "qelt");
  return *g_provider;
}

void start_bridge(Provider& p) {
  if (p.bridge_tried) return;
  p.bridge_tried = true;
  // Cleanup is registered only when initialisation returned 0, so a failed start leaves nothing to
  // undo when the thread stops.
  if (atk_bridge_adaptor_init(nullptr, nullptr) == 0) os::a11y_thread::at_stop([] { atk_bridge_adaptor_cleanup(); });
}

// --- updates ---

void set_focused(AtkObject* o, bool on) {
  ElemData* d = elem_data(o);
  // Sends no event when the state does not change.
  if (d->focused == on) return;
  d->focused = on;
  atk_object_notify_state_change(o, ATK_STATE_FOCUSED, on);
}

// The new object's single reference belongs to the window's children vector, which retire later
// releases.
AtkObject* new_elem(WindowNode& n, const A11yEntry& e) {
  AtkObject* o = ATK_OBJECT(g_object_new(type_for(e), nullptr));
  ElemData* d = elem_data(o);
  d->entry = e;
  d->owner = &n;
  atk_object_set_role(o, atk_role(e.role));
  atk_object_set_name(o, e.name.c_str());
  atk_object_set_parent(o, n.frame);
  return o;
}

// Marks the element defunct and cuts its owner before notifying, then drops the reference held by
// children. A client that still holds a reference keeps a live object that reports only DEFUNCT.
void retire(AtkObject* o) {
  ElemData* d = elem_data(o);
  d->defunct = true;
  d->owner = nullptr;
  atk_object_notify_state_change(o, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(o);
}

void emit_remove(WindowNode& n, AtkObject* o, std::size_t index) {
  // The index is the position the object held just before it was removed.
  g_signal_emit_by_name(n.frame, "children-changed::remove", static_cast<guint>(index), o);
}

// Emits what changed on an element that stays.
void update_elem(AtkObject* o, const A11yEntry& e) {
  ElemData* d = elem_data(o);
  // A copy, because the entry is overwritten before the comparisons.
  const A11yEntry old = d->entry;
  d->entry = e;
  if (old.name != e.name) atk_object_set_name(o, e.name.c_str());
  if (old.role != e.role) atk_object_set_role(o, atk_role(e.role));
  if (old.enabled != e.enabled) {
    atk_object_notify_state_change(o, ATK_STATE_ENABLED, e.enabled != 0);
    atk_object_notify_state_change(o, ATK_STATE_SENSITIVE, e.enabled != 0);
  }
  if (offers_selection(e.role) && old.selected != e.selected)
    atk_object_notify_state_change(o, ATK_STATE_SELECTED, e.selected != 0);
  if (offers_toggle(e.toggle) && toggle_on(old.toggle) != toggle_on(e.toggle))
    atk_object_notify_state_change(o, ATK_STATE_CHECKED, toggle_on(e.toggle));
  // Text changes go out as a delete of all the old text followed by an insert of all the new. For
  // example, "ab" becoming "abc" sends delete (0, 2) and then insert (0, 3).
  if (old.value != e.value) {
    const std::string before = old.value.value_or(""), after = e.value.value_or("");
    const auto len = [](const std::string& s) {
      return static_cast<gint>(g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())));
    };
    if (!before.empty()) g_signal_emit_by_name(o, "text-changed::delete", 0, len(before));
    if (!after.empty()) g_signal_emit_by_name(o, "text-changed::insert", 0, len(after));
  }
  // The bounds are sent in screen coordinates, rounded like the extents.
  if (old.left != e.left || old.top != e.top || old.width != e.width || old.height != e.height) {
    AtkRectangle r{to_int(e.left), to_int(e.top), to_int(e.width), to_int(e.height)};
    g_signal_emit_by_name(o, "bounds-changed", &r);
  }
}

void apply_snapshot(WindowNode& n, const A11ySnapshot& s) {
  // Ids that left, and those whose interfaces changed, are removed first.
  std::unordered_map<Id, const A11yEntry*> next;
  for (const A11yEntry& e : s.entries) next.emplace(e.id, &e);
  // Walks backwards, so erasing index i shifts no child still to be visited, and the index sent
  // with each remove is the current one.
  for (std::size_t i = n.children.size(); i-- > 0;) {
    AtkObject* o = n.children[i];
    ElemData* d = elem_data(o);
    if (d->notification) continue;
    auto it = next.find(d->entry.id);
    // An entry kept under the same object type is updated in place below. Otherwise it is retired
    // here and made afresh below.
    if (it != next.end() && G_OBJECT_TYPE(o) == type_for(*it->second)) continue;
    n.by_id.erase(d->entry.id);
    // Forgets the focus, so apply_focus does not look for an element that has been retired.
    if (n.focus == d->entry.id) n.focus.reset();
    n.children.erase(n.children.begin() + static_cast<std::ptrdiff_t>(i));
    emit_remove(n, o, i);
    retire(o);
  }
  // The new order: entries in report order, then the notices still shown.
  std::vector<AtkObject*> notices;
  // Notices keep their relative order and stay after every entry.
  for (AtkObject* o : n.children)
    if (elem_data(o)->notification) notices.push_back(o);
  std::vector<AtkObject*> order;
  std::vector<std::size_t> added;
  for (const A11yEntry& e : s.entries) {
    auto it = n.by_id.find(e.id);
    if (it == n.by_id.end()) {
      AtkObject* o = new_elem(n, e);
      n.by_id.emplace(e.id, o);
      // The position in the final order, which is where the add signal must point.
      added.push_back(order.size());
      order.push_back(o);
    } else {
      update_elem(it->second, e);
      order.push_back(it->second);
    }
  }
  order.insert(order.end(), notices.begin(), notices.end());
  n.children = std::move(order);
  // Adds are signalled only after children is replaced, so a client that asks for that index gets
  // the new object. Kept entries that merely moved get no signal.
  for (std::size_t i : added) g_signal_emit_by_name(n.frame, "children-changed::add", static_cast<guint>(i), n.children[i]);
}

void apply_focus(WindowNode& n, const A11ySnapshot& s, bool focus_new) {
  std::optional<Id> now;
  if (s.has_focus) now = s.focus;
  // Clears FOCUSED on the element that had focus when the focused id changes or focus leaves the
  // window.
  if (n.focus && n.focus != now) {
    if (auto it = n.by_id.find(*n.focus); it != n.by_id.end()) set_focused(it->second, false);
  }
  n.focus = now;
  if (!now) return;
  auto it = n.by_id.find(*now);
  if (it == n.by_id.end()) return;
  // The focus event goes out only when the focused id changes.
  if (focus_new) set_focused(it->second, true);
}

// A notice: a child named by its text, added now and removed a little later.
void announce(WindowNode& n, std::uint64_t window, const std::string& text) {
  // A notice uses the bare element type, so it offers no action and no text. It is never put in
  // by_id, so snapshots leave it alone.
  AtkObject* o = ATK_OBJECT(g_object_new(qelt_elem_get_type(), nullptr));
  ElemData* d = elem_data(o);
  d->notification = true;
  d->owner = &n;
  atk_object_set_role(o, ATK_ROLE_NOTIFICATION);
  atk_object_set_name(o, text.c_str());
  atk_object_set_parent(o, n.frame);
  n.children.push_back(o);
  g_signal_emit_by_name(n.frame, "children-changed::add", static_cast<guint>(n.children.size() - 1), o);
  // The timer keeps the window key, not a node pointer, because the window may be dropped before
  // the timer fires. The callback looks the window up again.
  struct Later {
    std::uint64_t window;
    AtkObject* obj;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kAnnouncementLife,
      [](gpointer data) -> gboolean {
        auto* l = static_cast<Later*>(data);
        if (g_provider) {
          auto w = g_provider->windows.find(l->window);
          if (w != g_provider->windows.end()) {
            auto& kids = w->second.children;
            // A notice that drop_window has already retired is no longer in the list, so nothing
            // happens.
            for (std::size_t i = 0; i < kids.size(); ++i) {
              if (kids[i] != l->obj) continue;
              kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(i));
              emit_remove(w->second, l->obj, i);
              retire(l->obj);
              break;
            }
          }
        }
        return G_SOURCE_REMOVE;
      },
      new Later{window, o}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void apply(FrameUpdate u) {
  Provider& p = provider();
  // std::map nodes never move, so the node's address, which is stored in the frame and in each
  // element's owner, stays valid until erase.
  auto [it, fresh] = p.windows.try_emplace(u.window);
  WindowNode& n = it->second;
  if (fresh) {
    n.frame = ATK_OBJECT(g_object_new(qelt_frame_get_type(), nullptr));
    reinterpret_cast<QeltFrame*>(n.frame)->node = &n;
    atk_object_set_role(n.frame, ATK_ROLE_FRAME);
    atk_object_set_parent(n.frame, p.root);
  }
  n.inbox = u.inbox;
  n.extents = u.extents;
  const char* old_name = atk_object_get_name(n.frame);
  // The frame is renamed only when the title differs, so a frame update does not re-send an
  // unchanged name.
  if (!old_name || u.title != old_name) atk_object_set_name(n.frame, u.title.c_str());
  // The frame is listed and announced only after its name is set, so a client reacting to the add
  // sees the title.
  if (fresh) {
    p.frames.push_back(n.frame);
    g_signal_emit_by_name(p.root, "children-changed::add", static_cast<guint>(p.frames.size() - 1), n.frame);
  }
  // With no snapshot, the existing elements and focus stay as they were; only the extents, title,
  // inbox and notices are updated.
  if (u.snapshot) {
    apply_snapshot(n, *u.snapshot);
    apply_focus(n, *u.snapshot, u.focus_new);
  }
  for (const std::string& a : u.announcements) announce(n, u.window, a);
  // Tried after the first frame exists, so the bridge finds a root with a child when it starts.
  start_bridge(p);
}

void drop_window(std::uint64_t window) {
  if (!g_provider) return;
  Provider& p = *g_provider;
  auto it = p.windows.find(window);
  if (it == p.windows.end()) return;
  WindowNode& n = it->second;
  // Retires every child, notices included, so a pending notice timer later finds no window and
  // does nothing.
  for (AtkObject* o : n.children) retire(o);
  n.children.clear();
  n.by_id.clear();
  for (std::size_t i = 0; i < p.frames.size(); ++i) {
    if (p.frames[i] != n.frame) continue;
    p.frames.erase(p.frames.begin() + static_cast<std::ptrdiff_t>(i));
    g_signal_emit_by_name(p.root, "children-changed::remove", static_cast<guint>(i), n.frame);
    break;
  }
  // Clears the back pointer before the unref, so any client still holding the frame gets DEFUNCT
  // and zero children rather than a freed node.
  reinterpret_cast<QeltFrame*>(n.frame)->node = nullptr;
  atk_object_notify_state_change(n.frame, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(n.frame);
  p.windows.erase(it);
}

}  // namespace

void publish(FrameUpdate update) {
  // The update is moved into the posted task, so all ATK state is touched only on the
  // accessibility thread, never on the caller's.
  os::a11y_thread::post([u = std::move(update)]() mutable { apply(std::move(u)); });
}

void remove_window(std::uint64_t window) {
  // The drop also runs as a posted task on the accessibility thread, like publish.
  os::a11y_thread::post([window] { drop_window(window); });
}

}  // namespace qelt::ui::a11y
