#!/usr/bin/python3
"""A GTK program at the other end of a file drag.

Usage:
  dnd_peer.py source LOG PATH...   a window whose button drags the paths out as text/uri-list
                                   (copy or move offered); logs "ready X Y W H" (the button on the
                                   root window), then "end ACTION" when the drag ends
  dnd_peer.py target LOG ACTION    a window that takes text/uri-list drops, asking for ACTION
                                   (copy or move); logs "ready X Y W H", then "drop ACTION URI..."
                                   for each drop
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    mode, path = sys.argv[1], sys.argv[2]
    log = open(path, "a", buffering=1, encoding="utf-8")
    win = Gtk.Window(title="dnd peer " + mode)
    win.move(40, 40)
    targets = [Gtk.TargetEntry.new("text/uri-list", 0, 0)]
    if mode == "source":
        uris = [GLib.filename_to_uri(p, None) for p in sys.argv[3:]]
        widget = Gtk.Button(label="drag me")
        widget.set_size_request(160, 80)
        widget.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY | Gdk.DragAction.MOVE)

        def get(_w, _ctx, data, _info, _time):
            data.set_uris(uris)

        def end(_w, ctx):
            log.write(f"end {ctx.get_selected_action().value_nicks[0] if ctx.get_selected_action() else 'none'}\n")

        widget.connect("drag-data-get", get)
        widget.connect("drag-end", end)
    else:
        want = Gdk.DragAction.MOVE if sys.argv[3] == "move" else Gdk.DragAction.COPY
        widget = Gtk.Label(label="drop here")
        widget.set_size_request(240, 160)
        widget.drag_dest_set(0, targets, want)

        def motion(_w, ctx, _x, _y, time):
            Gdk.drag_status(ctx, want if ctx.get_actions() & want else Gdk.DragAction.COPY, time)
            return True

        def drop(w, ctx, _x, _y, time):
            w.drag_get_data(ctx, Gdk.Atom.intern("text/uri-list", False), time)
            return True

        def received(_w, ctx, _x, _y, data, _info, time):
            action = ctx.get_selected_action()
            log.write("drop " + (action.value_nicks[0] if action else "none") + " " + " ".join(data.get_uris()) + "\n")
            Gtk.drag_finish(ctx, True, action == Gdk.DragAction.MOVE, time)

        widget.connect("drag-motion", motion)
        widget.connect("drag-drop", drop)
        widget.connect("drag-data-received", received)
    win.add(widget)

    def shown(*_):
        def report():
            x, y = widget.get_window().get_origin()[1:]
            a = widget.get_allocation()
            log.write(f"ready {x + a.x} {y + a.y} {a.width} {a.height}\n")
            return False
        GLib.timeout_add(300, report)

    win.connect("map-event", shown)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    Gtk.main()


main()
