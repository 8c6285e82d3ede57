#!/usr/bin/python3
"""A StatusNotifierWatcher for desktop tests, with a DBusMenu client, on the session bus.

Prints one line per event (flushed at once):
  ready                 the watcher's name is owned
  registered SERVICE    an item registered (SERVICE as it gave it)
Test methods on /StatusNotifierWatcher, interface org.qelt.TestWatcher:
  Activate()            calls Activate(0, 0) on the last item
  Labels() -> as        the labels of the last item's menu, in order
  Click(s label)        sends the menu item with that label a "clicked" event
"""
from gi.repository import Gio, GLib

from bus_peer import say, serve

XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.qelt.TestWatcher">
    <method name="Activate"/>
    <method name="Labels"><arg type="as" direction="out"/></method>
    <method name="Click"><arg type="s" direction="in"/></method>
  </interface>
</node>"""

items = []  # (bus name, object path)


def item_call(bus, iface, path, method, args, reply):
    name, _ = items[-1]
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 3000, None)


def menu_path(bus):
    name, path = items[-1]
    got = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                        GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 3000, None)
    return got.unpack()[0]


def menu_items(bus):
    path = menu_path(bus)
    _, layout = item_call(bus, "com.canonical.dbusmenu", path, "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
    out = []
    for child in layout[2]:
        out.append((child[0], child[1].get("label", "")))
    return path, out


def on_call(bus, sender, path, iface, method, params, inv):
    try:
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            if service.startswith("/"):
                items.append((sender, service))
            else:
                items.append((service, "/StatusNotifierItem"))
            say("registered " + service)
            inv.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            inv.return_value(None)
        elif method == "Activate":
            item_call(bus, "org.kde.StatusNotifierItem", items[-1][1], "Activate", GLib.Variant("(ii)", (0, 0)), None)
            inv.return_value(None)
        elif method == "Labels":
            _, got = menu_items(bus)
            inv.return_value(GLib.Variant("(as)", ([label for _, label in got],)))
        elif method == "Click":
            want = params.unpack()[0]
            path, got = menu_items(bus)
            for ident, label in got:
                if label == want:
                    item_call(bus, "com.canonical.dbusmenu", path, "Event",
                              GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)), None)
            inv.return_value(None)
    except GLib.Error as e:
        inv.return_dbus_error("org.qelt.TestWatcher.Failed", e.message)


def on_get(bus, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [n for n, _ in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    serve(XML, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", on_call, on_get)


if __name__ == "__main__":
    main()
