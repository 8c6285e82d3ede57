#!/usr/bin/python3
"""Reads and drives one program's accessible tree from another process, as a screen reader would.

Usage: atspi_probe.py PID COMMAND [ARGS]
  dump                 prints one JSON object: the application's toolkit and name, and each frame
                       with its name, screen extents and children (role, name, id, extents,
                       states, actions, text)
  click NAME           does the action "click" on the first child named NAME; prints "ok"
  absent SECONDS       prints "absent" when no application of PID appears within SECONDS
  listen FILE SECONDS  writes "ready", then one line per event of PID for SECONDS:
                       "focus NAME 1|0", "add ROLE NAME", "remove"
Waits up to 30 s for the application to show a frame with children.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def find_app(pid, wait):
    end = time.monotonic() + wait
    while True:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    app.clear_cache()
                    if app.get_child_count() > 0 and app.get_child_at_index(0).get_child_count() > 0:
                        return app
            except GLib.Error:
                pass
        if time.monotonic() > end:
            return None
        time.sleep(0.1)


def extents(obj):
    e = obj.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return [e.x, e.y, e.width, e.height]


def describe(child):
    states = [Atspi.StateType(s).value_nick for s in child.get_state_set().get_states()]
    out = {"role": child.get_role_name(), "name": child.get_name(), "states": sorted(states),
           "id": child.get_attributes().get("id", ""), "extents": extents(child), "actions": [], "text": None}
    action = child.get_action_iface()
    if action is not None:
        out["actions"] = [action.get_action_name(i) for i in range(action.get_n_actions())]
    text = child.get_text_iface()
    if text is not None:
        out["text"] = text.get_text(0, -1)
    return out


def dump(app):
    frames = []
    for i in range(app.get_child_count()):
        f = app.get_child_at_index(i)
        frames.append({"name": f.get_name(), "role": f.get_role_name(), "extents": extents(f),
                       "children": [describe(f.get_child_at_index(j)) for j in range(f.get_child_count())]})
    print(json.dumps({"toolkit": app.get_toolkit_name(), "role": app.get_role_name(), "frames": frames}))


def click(app, name):
    frame = app.get_child_at_index(0)
    for j in range(frame.get_child_count()):
        c = frame.get_child_at_index(j)
        if c.get_name() == name:
            action = c.get_action_iface()
            for k in range(action.get_n_actions()):
                if action.get_action_name(k) == "click":
                    print("ok" if action.do_action(k) else "refused")
                    return
    print("missing")


def listen(pid, path, seconds):
    log = open(path, "a", buffering=1, encoding="utf-8")

    def on_event(event):
        try:
            if event.source.get_process_id() != pid:
                return
            if event.type.startswith("object:state-changed:focused"):
                log.write(f"focus {event.source.get_name()} {event.detail1}\n")
            elif event.type.startswith("object:children-changed:add"):
                child = event.any_data
                log.write(f"add {child.get_role_name()} {child.get_name()}\n")
            elif event.type.startswith("object:children-changed:remove"):
                log.write("remove\n")
        except GLib.Error as e:
            log.write(f"error {e}\n")

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:focused")
    listener.register("object:children-changed")
    log.write("ready\n")
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


def main():
    Atspi.set_timeout(3000, 10000)
    pid = int(sys.argv[1])
    cmd = sys.argv[2]
    if cmd == "listen":
        listen(pid, sys.argv[3], float(sys.argv[4]))
        return
    if cmd == "absent":
        print("absent" if find_app(pid, float(sys.argv[3])) is None else "present")
        return
    app = find_app(pid, 30)
    if app is None:
        print("no application")
        sys.exit(1)
    if cmd == "dump":
        dump(app)
    elif cmd == "click":
        click(app, sys.argv[3])


main()
