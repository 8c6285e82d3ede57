/*
 * Connects to the user's session bus with a bounded wait, then serves two things on it. Desktop
 * notices go out through the notification service, and its action and closed signals are matched
 * against the ids that service returned. A tray icon is exported as a StatusNotifierItem with a
 * two-entry dbusmenu. Every outgoing request goes through call(), which caps each wait at CALL_MS
 * and turns any failure into null. The icon's handlers read a heap Exported record rather than the
 * StatusItem, so remove() can cut them off by clearing live while calls already queued still find
 * the record.
 */
#include "app/linux/tray_bus.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "os/env.h"

namespace qelt::winctl::linux_tray {
namespace {

// The same limit also bounds opening the connection in open_session_bus.
constexpr int CALL_MS = 3000;  // every bus call waits at most this long

constexpr const char* NOTIFY_NAME = "org.freedesktop.Notifications";
constexpr const char* NOTIFY_PATH = "/org/freedesktop/Notifications";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";

// Parsed once per item in create. Interface order matters: create exports interfaces[0] at
// ITEM_PATH and interfaces[1] at MENU_PATH.
constexpr const char* ITEM_XML = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  </interface>
</node>)XML";

// A bus call that waits at most CALL_MS; the reply, or null (the error dropped).
GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply_type) {
  GError* err = nullptr;
  // NO_AUTO_START keeps the bus from launching a service that is not running; a reply whose type
  // differs from reply_type also comes back as null.
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_MS, nullptr, &err);
  if (err) g_error_free(err);
  return reply;
}

// The picture as the bus carries it: (width, height, pixels), ARGB32 in network byte order
// (icons) or RGBA rows (notification images).
GVariant* argb_pixmap(std::uint32_t side) {
  // Each complete group of four bytes is rotated so alpha comes first: RGBA (10, 20, 30, 255)
  // becomes ARGB (255, 10, 20, 30). Bytes past the last full group stay zero.
  const std::vector<std::uint8_t> rgba = tray_picture(side);
  std::vector<std::uint8_t> argb(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  // The bytes are copied into the variant, so the local vector may go when the function returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", static_cast<gint32>(side), static_cast<gint32>(side), bytes);
}

GVariant* icon_pixmaps() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  // Five sizes, each drawn afresh, so a host has several to pick from.
  for (std::uint32_t side : {16u, 22u, 32u, 48u, 64u}) g_variant_builder_add_value(&b, argb_pixmap(side));
  return g_variant_builder_end(&b);
}

// One menu item: (id, {label}, no children).
GVariant* menu_item(std::int32_t id, std::string_view label) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // Copied into a std::string because a string_view need not end in a zero byte.
  g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(std::string(label).c_str()));
  g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  // The empty av marks the item as a leaf with no submenu.
  return g_variant_new("(i@a{sv}@av)", id, g_variant_builder_end(&props), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

GVariant* menu_layout() {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&children, "v", menu_item(1, MENU_OPEN));
  g_variant_builder_add(&children, "v", menu_item(2, MENU_QUIT));
  // Revision 1 and root id 0. The children's ids 1 and 2 are the ones that menu_event,
  // GetGroupProperties and GetProperty map to open and quit.
  return g_variant_new("(u(i@a{sv}@av))", 1u, 0, g_variant_builder_end(&props), g_variant_builder_end(&children));
}

}  // namespace

GDBusConnection* open_session_bus() {
  // An explicit address wins; the runtime-dir socket is tried only when it is unset or empty.
  std::string address = os::get_env_nonempty("DBUS_SESSION_BUS_ADDRESS").value_or("");
  if (address.empty()) {
    // The per-user bus socket, when the session has one; never a launched bus.
    auto runtime = os::get_env_nonempty("XDG_RUNTIME_DIR");
    std::error_code ec;
    // A missing socket, or an error while checking for it, gives null rather than a connection
    // attempt.
    if (!runtime || !std::filesystem::exists(std::filesystem::path(*runtime) / "bus", ec)) return nullptr;
    address = "unix:path=" + *runtime + "/bus";
  }
  // Connecting waits on the bus without a limit of its own: a bus that takes the connection and
  // never answers would hold the tray thread for good. The wait is cancelled after CALL_MS.
  GCancellable* cancel = g_cancellable_new();
  // done is read and written only under lock, so the timer's predicate cannot miss the connect
  // finishing.
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  std::thread timer([&] {
    std::unique_lock guard(lock);
    // If the connect needs 5000 ms, the wait ends at 3000 ms with done still false; the
    // cancellable fires and the connect returns null. A connect that finishes sooner wakes the
    // timer early through notify_one.
    if (!cv.wait_for(guard, std::chrono::milliseconds(CALL_MS), [&] { return done; })) g_cancellable_cancel(cancel);
  });
  GError* err = nullptr;
  // MESSAGE_BUS_CONNECTION makes the connection greet the bus, so it gets a unique name and can
  // own names and receive signals.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, &err);
  {
    std::lock_guard guard(lock);
    done = true;
  }
  cv.notify_one();
  // Joined before the cancellable is released, so the timer never touches a freed object.
  timer.join();
  g_object_unref(cancel);
  if (err) g_error_free(err);
  // Kept off so a bus that closes later does not end the process.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// ---- notifications ----

Notifications::Notifications(GDBusConnection* bus, TrayActions actions) : bus_(bus), actions_(std::move(actions)) {
  // Only the notification service's own signals count: any client of the bus can emit one that
  // looks the same, and "quit" ends the program.
  if (bus_)
    subscription_ = g_dbus_connection_signal_subscribe(bus_, NOTIFY_NAME, NOTIFY_NAME, "ActionInvoked", NOTIFY_PATH, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &Notifications::on_signal, this, nullptr);
  // A closed notice's buttons can no longer be pressed: forget it, so the list stays small.
  if (bus_)
    closed_subscription_ =
        g_dbus_connection_signal_subscribe(bus_, NOTIFY_NAME, NOTIFY_NAME, "NotificationClosed", NOTIFY_PATH, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &Notifications::on_closed, this, nullptr);
}

Notifications::~Notifications() {
  // Unsubscribing keeps the bus from calling on_signal or on_closed with a freed this.
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_ && closed_subscription_) g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
}

void Notifications::on_closed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                              gpointer user) {
  // Signals with other argument types are ignored. Erasing an id that is not in shown_ does
  // nothing.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, reason = 0;
  g_variant_get(params, "(uu)", &id, &reason);
  static_cast<Notifications*>(user)->shown_.erase(id);
}

bool Notifications::show(const ShownNotice& notice) {
  if (!bus_) return false;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are key, label pairs; the key default stands for a click on the notice body.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", std::string(MENU_OPEN).c_str());
  if (notice.open_and_quit) {
    // Only notices marked open_and_quit get the two extra buttons, and on_signal honours open and
    // quit only for those ids.
    for (const char* s : {"open", MENU_OPEN.data(), "quit", MENU_QUIT.data()}) g_variant_builder_add(&actions, "s", s);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  {
    constexpr std::uint32_t side = 64;
    const std::vector<std::uint8_t> rgba = tray_picture(side);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, rgba.data(), rgba.size(), 1);
    // The fields are width, height, rowstride (64 * 4 = 256 bytes), has alpha, 8 bits per sample
    // and 4 channels, followed by the RGBA rows unchanged.
    g_variant_builder_add(&hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", side, side, side * 4, TRUE, 8, 4, bytes));
  }
  // resident asks the server to keep the notice after one of its actions is pressed.
  if (notice.open_and_quit) g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
  // replaces_id 0 asks for a new notice, and timeout -1 leaves its duration to the server.
  GVariant* args = g_variant_new("(susss@as@a{sv}i)", "QELT", 0u, "", notice.title.c_str(), notice.body.c_str(),
                                 g_variant_builder_end(&actions), g_variant_builder_end(&hints), -1);
  GVariant* reply = call(bus_, NOTIFY_NAME, NOTIFY_PATH, NOTIFY_NAME, "Notify", args, "(u)");
  if (!reply) return false;
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // The returned id keys later signals; if the same id comes back, its flag is overwritten.
  shown_[id] = notice.open_and_quit;
  return true;
}

void Notifications::on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                              gpointer user) {
  auto* self = static_cast<Notifications*>(user);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const char* key = nullptr;
  // &s borrows the key from params, so it is valid only during this callback.
  g_variant_get(params, "(u&s)", &id, &key);
  auto it = self->shown_.find(id);
  if (it == self->shown_.end()) return;  // another program's notice
  const std::string_view action = key;
  // default opens for every notice of this program. open and quit need the stored flag, so a plain
  // notice ignores them.
  if (action == "default" || (it->second && action == "open")) {
    if (self->actions_.open) self->actions_.open();
  } else if (it->second && action == "quit") {
    if (self->actions_.quit) self->actions_.quit();
  }
}

// ---- the status item ----

std::unique_ptr<StatusItem> StatusItem::create(GDBusConnection* bus, TrayActions actions, std::uint64_t window) {
  if (!bus) return nullptr;
  // Only when a watcher runs.
  GVariant* owned = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", WATCHER_NAME), "(b)");
  if (!owned) return nullptr;
  gboolean has = FALSE;
  g_variant_get(owned, "(b)", &has);
  g_variant_unref(owned);
  if (!has) return nullptr;

  // From here on, each early return drops the unique_ptr, whose destructor runs remove() and
  // undoes the steps done so far.
  std::unique_ptr<StatusItem> item(new StatusItem(bus, std::move(actions), window));
  item->info_ = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
  if (!item->info_) return nullptr;
  // There is no setter because every property is read-only. The table is static because the
  // registrations keep pointing at it.
  static const GDBusInterfaceVTable vtable = {&StatusItem::on_call, &StatusItem::on_get, nullptr, {}};
  item->item_object_ = g_dbus_connection_register_object(bus, ITEM_PATH, item->info_->interfaces[0], &vtable,
                                                         item->exported_, nullptr, nullptr);
  item->menu_object_ = g_dbus_connection_register_object(bus, MENU_PATH, item->info_->interfaces[1], &vtable,
                                                         item->exported_, nullptr, nullptr);
  if (!item->item_object_ || !item->menu_object_) return nullptr;

  // With pid 4242 the name reads org.kde.StatusNotifierItem-4242-1.
  item->name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  GVariant* got = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       g_variant_new("(su)", item->name_.c_str(), 4u), "(u)");  // 4: do not queue
  // answer stays 0 when the call fails, and the check below treats that as refused.
  guint32 answer = 0;
  if (got) {
    g_variant_get(got, "(u)", &answer);
    g_variant_unref(got);
  }
  if (answer != 1) {  // 1: the primary owner
    // Cleared so remove() does not release a name this process never got.
    item->name_.clear();
    return nullptr;
  }
  GVariant* registered = call(bus, WATCHER_NAME, "/StatusNotifierWatcher", WATCHER_NAME, "RegisterStatusNotifierItem",
                              g_variant_new("(s)", item->name_.c_str()), nullptr);
  if (!registered) return nullptr;
  g_variant_unref(registered);
  return item;
}

StatusItem::~StatusItem() { remove(); }

void StatusItem::remove() {
  // Cleared first, so a call already queued is answered with UnknownObject instead of acting.
  exported_->live = false;
  if (item_object_) g_dbus_connection_unregister_object(bus_, item_object_);
  if (menu_object_) g_dbus_connection_unregister_object(bus_, menu_object_);
  // These ids are zeroed, and name_ and info_ are cleared below, so a second call (such as the
  // destructor's after an explicit remove) only clears live again.
  item_object_ = menu_object_ = 0;
  if (!name_.empty()) {
    if (GVariant* r = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", name_.c_str()), "(u)"))
      g_variant_unref(r);
    name_.clear();
  }
  if (info_) g_dbus_node_info_unref(info_);
  info_ = nullptr;
}

void StatusItem::Exported::menu_event(std::int32_t id, const char* event) const {
  // Only clicks act; any other event name is ignored.
  if (std::string_view(event) != "clicked") return;
  if (id == 1 && actions.open) actions.open();
  if (id == 2 && actions.quit) actions.quit();
}

void StatusItem::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                         GDBusMethodInvocation* inv, gpointer user) {
  auto* self = static_cast<const Exported*>(user);
  const std::string_view m = method;
  if (!self->live) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownObject", "the item was removed");
  } else if (m == "Activate" || m == "SecondaryActivate") {
    if (self->actions.open) self->actions.open();
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (m == "ContextMenu" || m == "Scroll") {
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (m == "GetLayout") {
    // The requested parent, depth and property names are ignored: the whole two-item layout is
    // sent each time.
    g_dbus_method_invocation_return_value(inv, menu_layout());
  } else if (m == "GetGroupProperties") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    // Both items are returned, whatever ids were asked for.
    for (std::int32_t id : {1, 2}) {
      GVariant* item = menu_item(id, id == 1 ? MENU_OPEN : MENU_QUIT);
      GVariant* props = g_variant_get_child_value(item, 1);
      g_variant_builder_add(&b, "(i@a{sv})", id, props);
      g_variant_unref(item);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if ((id == 1 || id == 2) && std::string_view(name) == "label")
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(v)", g_variant_new_string(std::string(id == 1 ? MENU_OPEN : MENU_QUIT).c_str())));
    else
      g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "no such property");
  } else if (m == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* data = nullptr;
    guint32 stamp = 0;
    // event borrows from params; data is a reference of its own, dropped below.
    g_variant_get(params, "(i&svu)", &id, &event, &data, &stamp);
    // The reply goes out before the action runs, so the caller's wait does not include it.
    g_dbus_method_invocation_return_value(inv, nullptr);
    self->menu_event(id, event);
    if (data) g_variant_unref(data);
  } else if (m == "EventGroup") {
    GVariantIter* it = nullptr;
    g_variant_get(params, "(a(isvu))", &it);
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* data = nullptr;
    guint32 stamp = 0;
    std::vector<std::pair<std::int32_t, std::string>> events;
    while (g_variant_iter_loop(it, "(i&svu)", &id, &event, &data, &stamp)) events.emplace_back(id, event);
    g_variant_iter_free(it);
    // No id is reported as unknown, so the error list is empty. The actions run after the reply,
    // as for Event.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    for (auto& [i, e] : events) self->menu_event(i, e.c_str());
  } else if (m == "AboutToShow") {
    // FALSE says the layout did not change, so the host need not fetch it again.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                             g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    // The method name itself serves as the error message.
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* StatusItem::on_get(GDBusConnection*, const char*, const char*, const char* iface, const char* property,
                             GError** error, gpointer user) {
  auto* self = static_cast<const Exported*>(user);
  const std::string_view p = property;
  // A removed item answers no property: this empty branch falls through to the error below.
  if (!self->live) {
  } else if (std::string_view(iface) == "com.canonical.dbusmenu") {
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  } else {
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id" || p == "Title") return g_variant_new_string("QELT");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(static_cast<gint32>(self->window));
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return icon_pixmaps();
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "QELT", "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // Points the host at the object exported at MENU_PATH.
    if (p == "Menu") return g_variant_new_object_path(MENU_PATH);
  }
  // Reached for any unknown name and for a removed item; GDBus reports a failed get as null with
  // the error set.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace qelt::winctl::linux_tray
