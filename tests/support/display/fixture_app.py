#!/usr/bin/python3
"""A window for desktop tests: paints a known grid of coloured cells and logs, one line each,
every button press, wheel step, key and typed character it receives.

Usage: fixture_app.py --title TITLE --log FILE [--cols 8 --rows 6 --cell 60]

Log lines (flushed at once):
  ready X Y W H         the drawing area's corner on the root window and its size, once shown
  press B COL ROW       button B pressed over the cell (COL, ROW)
  scroll up|down        one wheel step
  key NAME MODS         a key press: its keysym name and the modifiers held (ctrl+shift+alt+super or -)
  text U+XXXX           the character a key press typed (Return types U+000A)
Cell (c, r) is painted rgb(16 + 32c, 20 + 40r, 200).
"""
import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def cell_colour(c, r):
    return (16 + 32 * c, 20 + 40 * r, 200)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--title", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cols", type=int, default=8)
    ap.add_argument("--rows", type=int, default=6)
    ap.add_argument("--cell", type=int, default=60)
    args = ap.parse_args()
    log = open(args.log, "a", buffering=1, encoding="utf-8")

    def write(line):
        log.write(line + "\n")
        log.flush()

    win = Gtk.Window(title=args.title)
    area = Gtk.DrawingArea()
    area.set_size_request(args.cols * args.cell, args.rows * args.cell)
    area.set_can_focus(True)
    area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.SCROLL_MASK |
                    Gdk.EventMask.KEY_PRESS_MASK)
    win.add(area)
    win.set_resizable(False)

    def draw(_w, cr):
        for r in range(args.rows):
            for c in range(args.cols):
                red, green, blue = cell_colour(c, r)
                cr.set_source_rgb(red / 255, green / 255, blue / 255)
                cr.rectangle(c * args.cell, r * args.cell, args.cell, args.cell)
                cr.fill()
        return False

    def pressed(_w, ev):
        if ev.type != Gdk.EventType.BUTTON_PRESS:  # the double- and triple-click extras
            return True
        write("press %d %d %d" % (ev.button, int(ev.x) // args.cell, int(ev.y) // args.cell))
        area.grab_focus()
        return True

    def scrolled(_w, ev):
        if ev.direction == Gdk.ScrollDirection.UP:
            write("scroll up")
        elif ev.direction == Gdk.ScrollDirection.DOWN:
            write("scroll down")
        return True

    def key(_w, ev):
        mods = []
        for mask, name in ((Gdk.ModifierType.CONTROL_MASK, "ctrl"), (Gdk.ModifierType.SHIFT_MASK, "shift"),
                           (Gdk.ModifierType.MOD1_MASK, "alt"), (Gdk.ModifierType.SUPER_MASK, "super")):
            if ev.state & mask:
                mods.append(name)
        name = Gdk.keyval_name(ev.keyval) or "0x%x" % ev.keyval
        write("key %s %s" % (name, "+".join(mods) or "-"))
        if ev.keyval in (Gdk.KEY_Return, Gdk.KEY_KP_Enter):
            write("text U+000A")
        else:
            cp = Gdk.keyval_to_unicode(ev.keyval)
            if cp >= 0x20 and not (ev.state & (Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.MOD1_MASK)):
                write("text U+%04X" % cp)
        return True

    shown = []

    def mapped(_w, _ev):
        if shown:
            return False

        def report():
            gdkwin = area.get_window()
            if gdkwin is None:
                return True
            _, x, y = gdkwin.get_origin()
            alloc = area.get_allocation()
            write("ready %d %d %d %d" % (x, y, alloc.width, alloc.height))
            shown.append(True)
            return False

        GLib.timeout_add(50, report)
        return False

    area.connect("draw", draw)
    area.connect("button-press-event", pressed)
    area.connect("scroll-event", scrolled)
    win.connect("key-press-event", key)
    win.connect("map-event", mapped)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    area.grab_focus()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
