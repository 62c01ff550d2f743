#!/usr/bin/python3
"""The viewer as a screen reader meets it: read through AT-SPI, the interface
Orca and others use, with keys typed by xdotool. Run by xvfb_screen_reader.sh
inside a virtual X server and a private D-Bus session with the AT-SPI bus.

    xvfb_screen_reader.py TSKVIEW
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

TITLE = "Orvanta Theme Viewer v1.0"
# A 1 x 1 GIF: header, screen of one pixel with a two-colour table, image.
GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
       b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
failures = []
# What the viewer announced: (role, name) of each object that took the focus.
focused = []


def on_focus(event):
    if event.detail1:
        focused.append((event.source.getRole(), event.source.name))


def check(what, ok, seen=""):
    print(("ok   " if ok else "FAIL ") + what + (f": {seen!r}" if not ok else ""), flush=True)
    if not ok:
        failures.append(what)


def wait_for(probe, timeout=10.0):
    """probe() until it returns something true, or None after timeout."""
    end = time.monotonic() + timeout
    while True:
        while GLib.MainContext.default().iteration(False):  # events for the listeners
            pass
        try:
            value = probe()
        except Exception:  # the tree changes under a walk
            value = None
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find(root, role, name=None):
    root.clear_cache()
    for node, _ in walk(root):
        if node.getRole() == role and (name is None or node.name == name):
            return node
    return None


def states(node):
    node.clear_cache()
    return node.getState()


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def package(path, today):
    staging = path + ".members"
    os.makedirs(staging)
    with open(os.path.join(staging, "tdywater.001"), "wb") as f:
        f.write(today)
    with open(os.path.join(staging, "0stwater.002"), "wb") as f:
        f.write(GIF)
    subprocess.run(["gcab", "-c", path, "tdywater.001", "0stwater.002"], cwd=staging, check=True)
    shutil.rmtree(staging)


def main():
    viewer = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tskview-a11y-")
    themes = os.path.join(work, "Themes")
    os.makedirs(themes)
    package(os.path.join(themes, "good.tsk"), GIF)
    package(os.path.join(themes, "odd.tsk"), b"not a picture at all")
    env = dict(os.environ, TEMP=work, HOME=work, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1")
    # The registry is started on first use: before the viewer, which
    # announces itself to it once at start.
    desktop = pyatspi.Registry.getDesktop(0)
    desktop.childCount
    err = open(os.path.join(work, "stderr"), "w+")
    proc = subprocess.Popen([viewer, themes], env=env, stdin=subprocess.DEVNULL, stderr=err)

    def viewer_on_bus():
        desktop.clear_cache()
        return next((a for a in desktop if a is not None and a.name == "tskview"), None)

    try:
        app = wait_for(viewer_on_bus, 20)
        check("the viewer on the AT-SPI bus", app is not None)
        if app is None:
            err.seek(0)
            print(err.read(), file=sys.stderr)
            return
        frame = wait_for(lambda: next(w for w in app if w is not None and w.name == TITLE))
        check("the main window shown", frame is not None)
        if frame is None:
            return
        check("the main window a frame", frame.getRole() == pyatspi.ROLE_FRAME, frame.getRoleName())
        subprocess.run(["xdotool", "search", "--sync", "--name", TITLE, "windowfocus", "--sync"], check=True)

        # Panes in reading order; the folder tree one column.
        panes = [frame.getChildAtIndex(i) for i in range(frame.childCount)]
        check("panes are panels", all(p.getRole() == pyatspi.ROLE_PANEL for p in panes),
              [p.getRoleName() for p in panes])
        check("panes read as the window shows them", [p.name for p in panes] ==
              ["Folder", "Theme list pane", "Folder tree pane", "Preview pane"], [p.name for p in panes])
        tree = find(frame, pyatspi.ROLE_TREE, "Folders")
        check("folder tree of one column", tree is not None and tree.queryTable().nColumns == 1,
              tree and tree.queryTable().nColumns)

        # Down from no selection: the first package, opened and focused.
        the_list = find(frame, pyatspi.ROLE_LIST, "Theme packages")
        for _ in range(4):  # wherever the focus starts, Tab reaches the list
            if wait_for(lambda: states(the_list).contains(pyatspi.STATE_FOCUSED), 1):
                break
            key("Tab")
        check("the list focused", states(the_list).contains(pyatspi.STATE_FOCUSED))
        key("Down")
        first = the_list.getChildAtIndex(0).name
        label = wait_for(lambda: find(frame, pyatspi.ROLE_LABEL, first))
        check("Down opens the first package and the label says its name", label is not None, first)
        item = the_list.getChildAtIndex(0)
        check("the first package selected and focused",
              wait_for(lambda: states(item).contains(pyatspi.STATE_SELECTED) and
                       states(item).contains(pyatspi.STATE_FOCUSED)))

        # The preview with a picture and without.
        for name, shown in (("good.tsk", True), ("odd.tsk", False)):
            index = next(i for i in range(the_list.childCount) if the_list.getChildAtIndex(i).name == name)
            while True:
                selected = next(i for i in range(the_list.childCount)
                                if states(the_list.getChildAtIndex(i)).contains(pyatspi.STATE_SELECTED))
                if selected == index:
                    break
                key("Down" if selected < index else "Up")
                time.sleep(0.3)
            expected = ("Today picture of " if shown else "No Today picture of ") + name
            preview = wait_for(lambda: find(frame, pyatspi.ROLE_IMAGE, expected))
            check(f"the preview of {name} an image named {expected!r}", preview is not None)
            if preview is not None:
                description = preview.description
                check(f"the preview of {name} described", ("saves it as" in description) == shown and
                      ("Not shown" in description) != shown, description)

        # The preview's menu from the keyboard: a popup is no child of the
        # application, a screen reader hears of it by the focus it takes.
        pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
        key("shift+F10")
        check("Shift+F10 announces the menu's first item",
              wait_for(lambda: (pyatspi.ROLE_MENU_ITEM, "Save As") in focused), focused)
        pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
        key("Escape")
        time.sleep(0.3)

        # "..." leads into the tree, Escape back to the list, Enter there
        # lists the folder and lands on the list.
        tree_pane = panes[2]
        key("shift+Tab", "space")
        check('"..." puts the focus in the tree',
              wait_for(lambda: states(tree).contains(pyatspi.STATE_FOCUSED)), str(states(tree).getStates()))
        key("Escape")
        check("Escape goes back to the list", wait_for(lambda: states(the_list).contains(pyatspi.STATE_FOCUSED) and
                                                       not states(tree_pane).contains(pyatspi.STATE_SHOWING)))
        key("shift+Tab", "space")
        wait_for(lambda: states(tree).contains(pyatspi.STATE_FOCUSED))
        key("Return")
        check("Enter in the tree lands on the list", wait_for(lambda: states(the_list).contains(pyatspi.STATE_FOCUSED)))

        # A whole walk, as a screen reader's review does, warns about nothing.
        count = sum(1 for _ in walk(app))
        time.sleep(0.3)
        err.seek(0)
        warnings = [line for line in err.read().splitlines() if "QAccessible" in line]
        check(f"a walk of {count} objects warns about nothing", not warnings, warnings[:3])
    finally:
        proc.terminate()
        proc.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
    print("FAILED: " + ", ".join(failures) if failures else "all passed")
    sys.exit(1 if failures else 0)
