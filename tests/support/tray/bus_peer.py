"""What the tray's test peers share: exporting their interfaces on the session bus under a name
they own, printing "ready" once they own it, and printing event lines at once."""
import sys

from gi.repository import Gio, GLib


def say(line):
    print(line, flush=True)


def serve(xml, path, name, on_call, on_get=None):
    """Exports every interface of `xml` at `path`, owns `name` (exits with 3 when it is taken)
    and runs the main loop."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(xml)
    for iface in info.interfaces:
        bus.register_object(path, iface, on_call, on_get, None)
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *a: say("ready"), lambda *a: sys.exit(3))
    GLib.MainLoop().run()
