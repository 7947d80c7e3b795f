#!/usr/bin/env python3
"""Reads the accessible tree of a running program as a screen reader would, over AT-SPI.

Run in the D-Bus session of the program (its accessibility bus is found through it).

  atspi.py tree PID          the program's accessible tree, as one JSON object
  atspi.py focused PID       the objects of the program that say they have the focus (JSON list)
  atspi.py watch             one JSON line per focus, announcement, alert or text event, until
                             standard input closes; "ready" first
  atspi.py act PID ROLE NAME runs the first action of the first object with that role and name
"""
import json
import sys
import threading

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

MAX_NODES = 4000


def role(obj):
    try:
        return obj.get_role_name()
    except GLib.Error:
        return "?"


def name(obj):
    try:
        return obj.get_name() or ""
    except GLib.Error:
        return ""


def describe(obj, children=False, budget=None):
    info = {"role": role(obj), "name": name(obj)}
    try:
        info["description"] = obj.get_description() or ""
    except GLib.Error:
        info["description"] = ""
    try:
        states = obj.get_state_set().get_states()
        info["states"] = sorted(Atspi.StateType(s).value_nick for s in states)
    except GLib.Error:
        info["states"] = []
    try:
        info["attributes"] = dict(obj.get_attributes() or {})
    except GLib.Error:
        info["attributes"] = {}
    relations = {}
    try:
        for relation in obj.get_relation_set() or []:
            kind = relation.get_relation_type().value_nick
            targets = [relation.get_target(i) for i in range(relation.get_n_targets())]
            relations[kind] = [{"role": role(t), "name": name(t)} for t in targets]
    except GLib.Error:
        pass
    info["relations"] = relations
    try:
        text = obj.get_text_iface()
        if text is not None:
            info["text"] = text.get_text(0, text.get_character_count())
    except GLib.Error:
        pass
    try:
        actions = obj.get_action_iface()
        if actions is not None:
            info["actions"] = [actions.get_action_name(i) for i in range(actions.get_n_actions())]
    except GLib.Error:
        pass
    try:
        component = obj.get_component_iface()
        if component is not None:
            e = component.get_extents(Atspi.CoordType.SCREEN)
            info["extents"] = [e.x, e.y, e.width, e.height]
    except GLib.Error:
        pass
    if children:
        info["children"] = []
        try:
            count = obj.get_child_count()
        except GLib.Error:
            count = 0
        for i in range(count):
            if budget[0] <= 0:
                break
            budget[0] -= 1
            try:
                child = obj.get_child_at_index(i)
            except GLib.Error:
                continue
            if child is not None:
                info["children"].append(describe(child, True, budget))
    return info


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def walk(obj, budget):
    yield obj
    try:
        count = obj.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        if budget[0] <= 0:
            return
        budget[0] -= 1
        try:
            child = obj.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield from walk(child, budget)


def ancestors(obj):
    out = []
    try:
        parent = obj.get_parent()
        while parent is not None and len(out) < 40:
            out.append({"role": role(parent), "name": name(parent)})
            parent = parent.get_parent()
    except GLib.Error:
        pass
    return out


def main():
    # A hung web process must not hold every question for the default 25 s.
    Atspi.set_timeout(2000, 15000)
    command = sys.argv[1]
    if command == "tree":
        app = application(int(sys.argv[2]))
        print(json.dumps(describe(app, True, [MAX_NODES]) if app else None))
    elif command == "focused":
        app = application(int(sys.argv[2]))
        found = []
        if app is not None:
            for obj in walk(app, [MAX_NODES]):
                try:
                    if obj.get_state_set().contains(Atspi.StateType.FOCUSED):
                        info = describe(obj)
                        info["ancestors"] = ancestors(obj)
                        found.append(info)
                except GLib.Error:
                    continue
        print(json.dumps(found))
    elif command == "act":
        app = application(int(sys.argv[2]))
        for obj in walk(app, [MAX_NODES]) if app else []:
            if role(obj) == sys.argv[3] and name(obj) == sys.argv[4]:
                obj.get_action_iface().do_action(0)
                print(json.dumps(True))
                return
        print(json.dumps(False))
    elif command == "watch":
        watch()


def watch():
    def on_event(event):
        source = event.source
        record = {"type": event.type, "detail1": event.detail1}
        if isinstance(event.any_data, str):
            record["data"] = event.any_data
        record.update(describe(source) if source is not None else {})
        if event.type.startswith("object:state-changed:focused") and event.detail1:
            record["ancestors"] = ancestors(source)
        print(json.dumps(record), flush=True)

    listener = Atspi.EventListener.new(on_event)
    for kind in (
        "object:state-changed:focused",
        "object:state-changed:showing",
        "object:announcement",
        "object:children-changed:add",
        "object:text-changed:insert",
        "object:property-change:accessible-name",
    ):
        listener.register(kind)
    # The test ends the watch by closing standard input.
    threading.Thread(target=lambda: (sys.stdin.read(), Atspi.event_quit()), daemon=True).start()
    print(json.dumps("ready"), flush=True)
    Atspi.event_main()


if __name__ == "__main__":
    main()
