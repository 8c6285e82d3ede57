#!/usr/bin/python3
"""A window for desktop tests: paints a known grid of coloured cells and logs, one line each,
every button press, wheel step, key and typed character it receives.

Usage: fixture_app.py --title TITLE --log FILE [--cols 8 --rows 6 --cell 60]
       fixture_app.py --title TITLE --log FILE --form [--buttons N]

Log lines (flushed at once):
  ready X Y W H         the drawing area's corner on the root window and its size, once shown
  press B COL ROW       button B pressed over the cell (COL, ROW)
  scroll up|down        one wheel step
  key NAME MODS         a key press: its keysym name and the modifiers held (ctrl+shift+alt+super or -)
  text U+XXXX           the character a key press typed (Return types U+000A)
Cell (c, r) is painted rgb(16 + 32c, 20 + 40r, 200).

With --form the window is a form for the accessibility tools instead: a button "Save", a check
box "Remember me", an entry "Name", a password entry "Password" holding a secret, a combo box
"Size", a list item "Report.docx" holding the labels "Report.docx" and "2 KB", a group "Details"
holding a label "Details" and a label "Status: ready" (labels never take the focus), a button
"Open settings" opening a dialog titled "Settings", a button "Change the form" that changes the
form from within (the check box is ticked and renamed "Remember me always", the label reads
"Status: changed" and a button "Added" appears after "Save"), and, with --buttons N, N more buttons
named "1".."N" in a grid of 30 columns. Its log gets "ready" once shown and one line per change:
  clicked NAME | toggled NAME on|off | text NAME VALUE | selected NAME VALUE | dialog TITLE |
  changed form
"""
import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, Gdk, GLib, Gtk  # noqa: E402


def cell_colour(c, r):
    return (16 + 32 * c, 20 + 40 * r, 200)


def named(widget, name):
    widget.get_accessible().set_name(name)
    return widget


def form(args, write):
    win = Gtk.Window(title=args.title)
    win.set_default_size(640, 720)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    box.set_border_width(8)
    win.add(box)

    save = Gtk.Button(label="Save")
    save.connect("clicked", lambda _b: write("clicked Save"))
    box.add(save)

    check = Gtk.CheckButton(label="Remember me")
    check.connect("toggled", lambda c: write("toggled Remember me %s" % ("on" if c.get_active() else "off")))
    box.add(check)

    name = named(Gtk.Entry(), "Name")
    name.connect("changed", lambda e: write("text Name %s" % e.get_text()))
    box.add(name)

    password = named(Gtk.Entry(), "Password")
    password.set_visibility(False)
    password.set_text("s3cret-pw")
    password.connect("changed", lambda _e: write("text Password changed"))
    box.add(password)

    size = named(Gtk.ComboBoxText(), "Size")
    for v in ("Small", "Medium", "Large"):
        size.append_text(v)
    size.set_active(0)
    size.connect("changed", lambda c: write("selected Size %s" % c.get_active_text()))
    box.add(size)

    files = Gtk.ListBox()
    row = named(Gtk.ListBoxRow(), "Report.docx")
    cells = Gtk.Box(spacing=12)
    cells.add(Gtk.Label(label="Report.docx"))
    cells.add(Gtk.Label(label="2 KB"))
    row.add(cells)
    files.add(row)
    files.connect("row-selected", lambda _l, r: write("selected Files %s" % (r.get_accessible().get_name() if r else "-")))
    box.add(files)

    details = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    acc = details.get_accessible()
    acc.set_role(Atk.Role.GROUPING)
    acc.set_name("Details")
    details.add(Gtk.Label(label="Details"))
    status = Gtk.Label(label="Status: ready")
    details.add(status)
    box.add(details)

    def open_settings(_b):
        dialog = Gtk.Dialog(title="Settings", transient_for=win)
        dialog.get_content_area().add(Gtk.Label(label="Nothing to set"))
        dialog.add_button("Close", Gtk.ResponseType.CLOSE)
        dialog.connect("response", lambda d, _r: d.destroy())
        dialog.show_all()
        write("dialog Settings")

    opener = Gtk.Button(label="Open settings")
    opener.connect("clicked", open_settings)
    box.add(opener)

    def change(_b):
        check.get_accessible().set_name("Remember me always")
        check.set_active(True)
        status.set_text("Status: changed")
        added = Gtk.Button(label="Added")
        box.add(added)
        box.reorder_child(added, 1)
        added.show()
        write("changed form")

    changer = Gtk.Button(label="Change the form")
    changer.connect("clicked", change)
    box.add(changer)

    if args.buttons:
        grid = Gtk.Grid()
        for i in range(args.buttons):
            b = Gtk.Button(label="%d" % (i + 1))
            b.connect("clicked", lambda b: write("clicked %s" % b.get_label()))
            grid.attach(b, i % 30, i // 30, 1, 1)
        box.add(grid)

    def mapped(_w, _ev):
        GLib.timeout_add(50, lambda: write("ready") and False)
        return False

    win.connect("map-event", mapped)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    save.grab_focus()
    Gtk.main()
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--title", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cols", type=int, default=8)
    ap.add_argument("--rows", type=int, default=6)
    ap.add_argument("--cell", type=int, default=60)
    ap.add_argument("--form", action="store_true")
    ap.add_argument("--buttons", type=int, default=0)
    args = ap.parse_args()
    log = open(args.log, "a", buffering=1, encoding="utf-8")

    def write(line):
        log.write(line + "\n")
        log.flush()

    if args.form:
        return form(args, write)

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
