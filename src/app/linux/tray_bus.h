// The tray thread's session-bus peers: desktop notifications (org.freedesktop.Notifications) and
// the StatusNotifierItem icon with its DBusMenu menu. Every call has a time-out; everything runs
// on the tray thread, whose GLib context is the thread-default one while these are made.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/winctl.h"

namespace qelt::winctl::linux_tray {

// The session bus of this desktop, or null when none is known (never launches one).
GDBusConnection* open_session_bus();

// What a click on the icon, a menu choice or a notice's button asks for.
struct TrayActions {
  std::function<void()> open;  // full form, in front
  std::function<void()> quit;  // quit the program
};

class Notifications {
 public:
  Notifications(GDBusConnection* bus, TrayActions actions);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Shows one notice; true when the notification service took it.
  bool show(const ShownNotice& notice);

 private:
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer);
  static void on_closed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer);

  GDBusConnection* bus_;
  TrayActions actions_;
  unsigned subscription_ = 0, closed_subscription_ = 0;
  std::map<std::uint32_t, bool> shown_;  // notification id -> carries open and quit
};

class StatusItem {
 public:
  // Exports the item and its menu and registers them with the watcher; null when no watcher takes it.
  static std::unique_ptr<StatusItem> create(GDBusConnection* bus, TrayActions actions, std::uint64_t window);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Takes the item off the bus.
  void remove();

 private:
  // What the exported objects answer with. A method call the bus had already queued when the
  // item was removed still runs with it, so it outlives the item: it is never freed, and a
  // removed item's calls do nothing.
  struct Exported {
    TrayActions actions;
    std::uint64_t window = 0;
    bool live = true;
    void menu_event(std::int32_t id, const char* event) const;
  };

  StatusItem(GDBusConnection* bus, TrayActions actions, std::uint64_t window)
      : bus_(bus), exported_(new Exported{std::move(actions), window}) {}
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                      GDBusMethodInvocation*, gpointer);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer);

  GDBusConnection* bus_;
  Exported* exported_;  // never freed, see above
  std::string name_;
  unsigned item_object_ = 0, menu_object_ = 0;
  GDBusNodeInfo* info_ = nullptr;
};

}  // namespace qelt::winctl::linux_tray
