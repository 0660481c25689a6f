"""Reads the running hashbase windows through the accessibility bus, for
test_e2e_x11.sh. Every query waits until it is satisfied or its time runs out;
on time-out it prints what it last saw and exits with 1.

  enable                     switch the session's accessibility on (before the program starts)
  find ROLE NAME [--state S]... [--description D] [--in PARENT]
                             prints "x y width height" of the object, on the screen, once it
                             shows in every state S given and with the description D; with
                             --in, only among the descendants of the object named PARENT
  gone ROLE NAME             waits until no such object shows
  rows TABLE                 waits until the table named TABLE holds the rows on stdin
                             (cells joined by tabs, one row a line, the column headers first)
  items LIST                 waits until the list or tree named LIST holds the items on stdin,
                             one a line
  watch-popups FOLDER        runs until ended; for the n-th popup menu shown, writes FOLDER/popup.n
                             with a line "NAME<tab>x y width height" for each of its items
                             (popup menus are not among the application's children, so they are
                             caught as they show; start it before the program so that the
                             program sends these events from the start)
"""

import os
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

APP = "hashbase"
TIMEOUT = 15.0


def enable():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, -1, None)
    pyatspi.Registry.getDesktop(0)  # starts the registry
    return True, ""


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def everything():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP:
            app.clearCache()  # this process runs no event loop to keep a cache fresh
            yield from walk(app)


def matching(role, name, within=None):
    nodes = everything()
    if within:  # only below the first object so named
        parent = next((node for node in everything() if node.name == within), None)
        nodes = walk(parent) if parent is not None else []
    return [node for node in nodes if node.getRoleName() == role and node.name == name]


def seen(role):
    return "seen: " + repr(sorted({node.name for node in everything() if node.getRoleName() == role}))


def state_names(node):
    return sorted(pyatspi.stateToString(s) for s in node.getState().getStates())


def find(role, name, states=(), description=None, within=None):
    candidates = []
    for node in matching(role, name, within):
        node_states = node.getState()
        if not node_states.contains(pyatspi.STATE_SHOWING):
            continue
        candidates.append(f"{state_names(node)} {node.description!r}")
        if any(not node_states.contains(getattr(pyatspi, "STATE_" + s.upper())) for s in states):
            continue
        if description is not None and node.description != description:
            continue
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if box.width > 0 and box.height > 0:
            return True, f"{box.x} {box.y} {box.width} {box.height}"
    wanted = (f" in states {list(states)}" if states else "") + (
        f" described {description!r}" if description is not None else "")
    return False, f"no showing {role} {name!r}{wanted}; showing ones: {candidates}; " + seen(role)


def gone(role, name):
    showing = [n for n in matching(role, name) if n.getState().contains(pyatspi.STATE_SHOWING)]
    return not showing, f"{role} {name!r} still shows"


def rows(name, wanted):
    tables = matching("table", name)
    if not tables:
        return False, f"no table {name!r}; " + seen("table")
    table = tables[0].queryTable()
    got = ["\t".join(table.getColumnHeader(c).name for c in range(table.nColumns))]
    for r in range(table.nRows):
        got.append("\t".join(table.getAccessibleAt(r, c).name for c in range(table.nColumns)))
    return got == wanted, "rows:\n" + "\n".join(got)


def items(name, wanted):
    lists = matching("list", name) + matching("tree", name)
    if not lists:
        return False, f"no list or tree {name!r}; " + seen("list") + seen("tree")
    got = [child.name for child in walk(lists[0]) if child.getRoleName() in ("list item", "tree item", "table cell")]
    return got == wanted, "items:\n" + "\n".join(got)


def watch_popups(folder):
    count = [0]

    def shown(event):
        menu = event.source
        if event.detail1 != 1 or menu is None or menu.getRoleName() != "popup menu":
            return
        lines = []
        for child in walk(menu):
            if child.getRoleName() == "menu item":
                box = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                lines.append(f"{child.name}\t{box.x} {box.y} {box.width} {box.height}\n")
        count[0] += 1
        path = os.path.join(folder, f"popup.{count[0]}")
        with open(path + ".part", "w", encoding="utf-8") as out:
            out.writelines(lines)
        os.rename(path + ".part", path)

    pyatspi.Registry.registerEventListener(shown, "object:state-changed:showing")
    pyatspi.Registry.start()
    return 0


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "watch-popups":
        return watch_popups(args[0])
    if command == "enable":
        check = enable
    elif command == "find":
        states = [args[i + 1] for i, arg in enumerate(args) if arg == "--state"]
        description = args[args.index("--description") + 1] if "--description" in args else None
        within = args[args.index("--in") + 1] if "--in" in args else None
        check = lambda: find(args[0], args[1], states, description, within)
    elif command == "gone":
        check = lambda: gone(args[0], args[1])
    elif command in ("rows", "items"):
        wanted = sys.stdin.read().splitlines()
        check = lambda: (rows if command == "rows" else items)(args[0], wanted)
    else:
        print(__doc__, file=sys.stderr)
        return 2

    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            ok, detail = check()
        except GLib.Error as error:  # the bus or the program not up yet
            ok, detail = False, str(error)
        if ok:
            if detail and command == "find":
                print(detail)
            return 0
        if time.monotonic() > deadline:
            print(f"{command} {' '.join(args)}: timed out; {detail}", file=sys.stderr)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
