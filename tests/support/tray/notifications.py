#!/usr/bin/python3
"""A notification server for desktop tests on the session bus: records every Notify call and can
emit ActionInvoked.

Prints one line per event (flushed at once):
  ready                 the name org.freedesktop.Notifications is owned
  notify JSON           one Notify call: {"id", "app", "summary", "body", "actions", "image"}
                        ("image" is [width, height, rowstride, has_alpha, bits, channels, bytes] or null)
Test method on /org/freedesktop/Notifications, interface org.qelt.TestNotifications:
  Invoke(u id, s key)   emits ActionInvoked(id, key)
"""
import json
from gi.repository import Gio, GLib

from bus_peer import say, serve

XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.qelt.TestNotifications">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>"""

next_id = [0]


def on_call(bus, sender, path, iface, method, params, inv):
    if method == "Notify":
        app, _, _, summary, body, actions, hints, _ = params.unpack()
        next_id[0] += 1
        image = hints.get("image-data")
        if image is not None:
            image = list(image[:6]) + [len(image[6])]
        say("notify " + json.dumps({"id": next_id[0], "app": app, "summary": summary, "body": body,
                                    "actions": actions, "image": image}))
        inv.return_value(GLib.Variant("(u)", (next_id[0],)))
    elif method == "CloseNotification":
        inv.return_value(None)
    elif method == "GetCapabilities":
        inv.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        inv.return_value(GLib.Variant("(ssss)", ("test", "qelt", "1", "1.2")))
    elif method == "Invoke":
        ident, key = params.unpack()
        bus.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                        GLib.Variant("(us)", (ident, key)))
        inv.return_value(None)


def main():
    serve(XML, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", on_call, None)


if __name__ == "__main__":
    main()
