// The session-bus side of the notification monitor: a connection of its own becomes a bus
// monitor for Notify calls, and a filter on GDBus's worker thread records each one.
#include "autonomy/notify_monitor.h"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>

#include "autonomy/notify.h"
#include "os/env.h"
#include "os/files.h"
#include "state/clock.h"

namespace qelt::notify {
namespace {

constexpr int CALL_TIMEOUT_MS = 5000;
constexpr const char* NOTIFY_RULE = "type='method_call',interface='org.freedesktop.Notifications',member='Notify'";

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the per-user bus socket when it
// exists. Never an auto-launched bus.
std::optional<std::string> session_bus_address() {
  if (auto a = os::get_env_nonempty("DBUS_SESSION_BUS_ADDRESS")) return a;
  if (auto runtime = os::get_env_nonempty("XDG_RUNTIME_DIR")) {
    const std::filesystem::path socket = std::filesystem::path(*runtime) / "bus";
    if (os::path_exists(socket)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

void record(GVariant* body) {
  const char* app = nullptr;
  const char* summary = nullptr;
  const char* text = nullptr;
  GVariant* hints = nullptr;
  g_variant_get(body, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &summary, &text, nullptr, &hints, nullptr);
  const char* entry = nullptr;
  if (!g_variant_lookup(hints, "desktop-entry", "&s", &entry)) entry = nullptr;
  if (auto path = database_path(os::notification_database())) {
    (void)os::create_dirs(path->parent_path());
    (void)record_notification(*path, app, entry ? entry : "", summary, text, clock::read_now_ms());
  }
  g_variant_unref(hints);
}

// Every captured call is consumed: GDBus must never answer it, since the bus disconnects a
// monitor that sends anything. Replies and signals pass on (the BecomeMonitor call needs its reply).
GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  GVariant* body = g_dbus_message_get_body(message);
  if (g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.Notifications") == 0 &&
      g_strcmp0(g_dbus_message_get_member(message), "Notify") == 0 && body &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)")))
    record(body);
  g_object_unref(message);
  return nullptr;
}

bool connect_monitor() {
  auto address = session_bus_address();
  if (!address) return false;
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!c) {
    g_clear_error(&error);
    return false;
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  g_dbus_connection_add_filter(c, on_message, nullptr, nullptr);
  const char* rules[] = {NOTIFY_RULE, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                CALL_TIMEOUT_MS, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    g_object_unref(c);
    return false;
  }
  g_variant_unref(reply);
  // The connection lives as long as the process: GDBus's worker thread runs the filter.
  return true;
}

}  // namespace

bool start_monitor() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = connect_monitor(); });
  return started;
}

}  // namespace qelt::notify
