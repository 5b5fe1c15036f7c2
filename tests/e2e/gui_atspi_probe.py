#!/usr/bin/python3
# What a screen reader sees of the main window over AT-SPI: the names of the menu button, the
# check box and both path displays, the tree table's rows after the load, and the focused row
# following Down with its events.
#   gui_atspi_probe.py PID SOURCE DESTINATION
# Exit 0 when every check passed, 1 when one failed, 77 when the AT-SPI bus cannot be had.
import os
import sys
import time

try:
    import pyatspi
    from gi.repository import GLib
except Exception as why:  # noqa: BLE001 - any import failure means no AT-SPI here
    print("SKIP: pyatspi cannot be loaded: %s" % why)
    sys.exit(77)

pid, src, dst = int(sys.argv[1]), sys.argv[2], sys.argv[3]
failures = 0
events = []


def check(what, ok, detail=""):
    global failures
    if not ok:
        failures += 1
        print("FAIL: %s %s" % (what, detail))
    else:
        print("ok: %s" % what)


def pump(seconds):
    """Lets AT-SPI events in for a while."""
    ctx = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        while ctx.iteration(False):
            pass
        time.sleep(0.02)


def wait_for(what, fn, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        try:
            got = fn()
        except Exception:  # noqa: BLE001 - objects come and go while the window starts
            got = None
        if got:
            return got
        pump(0.1)
    return None


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(obj, depth=0):
    """Every object below obj, leaving out what a tree table manages itself."""
    if obj is None or depth > 40:
        return
    yield obj
    if obj.getRole() == pyatspi.ROLE_TREE_TABLE:
        return
    for i in range(obj.childCount):
        yield from walk(obj.getChildAtIndex(i), depth + 1)


def find(app, role, name=None):
    for obj in walk(app):
        if obj.getRole() == role and (name is None or obj.name == name):
            return obj
    return None


def rows_of(table):
    return [table.getChildAtIndex(i) for i in range(table.childCount)]


def focused_index(rows):
    for i, row in enumerate(rows):
        if row.getState().contains(pyatspi.STATE_FOCUSED):
            return i
    return -1


def on_event(ev):
    events.append((ev.type, ev.detail1, ev.any_data, ev.source))


app = wait_for("the application on the bus", find_app)
if app is None:
    try:
        os.kill(pid, 0)
    except OSError:
        print("FAIL: the program ended before it showed up on the AT-SPI bus")
        sys.exit(1)
    print("SKIP: the program never showed up on the AT-SPI bus")
    sys.exit(77)
frame = wait_for("the main window", lambda: find(app, pyatspi.ROLE_FRAME, "Quillmere"))
check("main window", frame is not None)
if frame is None:
    sys.exit(1)

# The About box of start-up (a window of its own) closes by itself; its button closes it sooner.
def about_box():
    for top in app:
        if top is not None and top.name.startswith("about") and top.getState().contains(pyatspi.STATE_SHOWING):
            return top
    return None


about = wait_for("the About box", about_box, 15)
if about is not None:
    button = find(about, pyatspi.ROLE_PUSH_BUTTON)
    if button is not None:
        button.queryAction().doAction(0)
    check("About box of start-up closed", wait_for("the About box gone", lambda: about_box() is None, 20) is not None)

menu = find(frame, pyatspi.ROLE_PUSH_BUTTON, "メニュー")
check("menu button named", menu is not None)
box = find(frame, pyatspi.ROLE_CHECK_BOX, "差異チェックモード")
check("check box named", box is not None)
if box is not None:
    check("check box ticked as the setting file says", box.getState().contains(pyatspi.STATE_CHECKED))
for label, path in (("コピー元", src), ("コピー先", dst)):
    shown = find(frame, pyatspi.ROLE_PUSH_BUTTON, label + "のフォルダ")
    check("path display of %s named" % label, shown is not None)
    if shown is not None:
        check("path display of %s reads its path" % label, shown.description == path + "/",
              repr(shown.description))
for label in ("コピー元", "コピー先"):
    check("file panel of %s named" % label, find(frame, pyatspi.ROLE_PANEL, label + "のファイル情報") is not None)
log = find(frame, pyatspi.ROLE_LOG, "ログ")
check("log pane named", log is not None)
if log is not None:
    check("log pane reads a line", bool(log.description), repr(log.description))

table = find(frame, pyatspi.ROLE_TREE_TABLE)
check("tree is a tree table", table is not None)
if table is None:
    sys.exit(1)
check("tree table named", table.name == "フォルダツリー", repr(table.name))
want = {"alpha.txt", "beta", "delta.txt", "gamma.txt"}
rows = wait_for("the rows after the load", lambda: (lambda r: r if {x.name for x in r} == want else None)(rows_of(table)))
check("rows named after the load", rows is not None, repr([x.name for x in rows_of(table)]))
if rows is None:
    sys.exit(1)
check("rows are table rows", all(r.getRole() == pyatspi.ROLE_TABLE_ROW for r in rows))
by_name = {r.name: r for r in rows}


def cells(row):
    return [row.getChildAtIndex(i).name for i in range(row.childCount)]


# name, kind, source, destination, mark, check mark, selection
check("a destination-only file's cells", cells(by_name["delta.txt"])[:4] == ["delta.txt", "ファイル", "なし", "あり"],
      repr(cells(by_name["delta.txt"])))
check("a source-only file has its check mark", cells(by_name["gamma.txt"])[5] == "オン"
      and by_name["gamma.txt"].getState().contains(pyatspi.STATE_CHECKED), repr(cells(by_name["gamma.txt"])))
check("a folder is expandable", cells(by_name["beta"])[1] == "フォルダ"
      and by_name["beta"].getState().contains(pyatspi.STATE_EXPANDABLE))
check("a file of both sides compared", cells(by_name["alpha.txt"])[2:5] == ["あり", "あり", "コピー元が新しい"],
      repr(cells(by_name["alpha.txt"])))

# The keyboard: the tree takes the focus, Down moves the focused child one row on.
pyatspi.Registry.registerEventListener(on_event, "object:active-descendant-changed", "object:state-changed:focused",
                                       "object:state-changed:checked")
# Keys go to the window under the pointer when no window manager gives the focus.
x, y, w, h = table.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "abs")
pump(0.5)
table.queryComponent().grabFocus()
check("tree takes the keyboard", wait_for("tree focused", lambda: table.getState().contains(pyatspi.STATE_FOCUSED), 10)
      is not None)
pump(0.5)
start = focused_index(rows_of(table))
k_down = 0xFF54  # XK_Down
for step in (1, 2):
    del events[:]
    pyatspi.Registry.generateKeyboardEvent(k_down, None, pyatspi.KEY_SYM)
    want_at = start + step
    now = rows_of(table)
    got = wait_for("focused row moved", lambda: focused_index(rows_of(table)) == want_at or None, 10)
    check("Down %d: focused child is row %d" % (step, want_at), got is not None,
          "(at %d)" % focused_index(rows_of(table)))
    pump(0.3)
    target = now[want_at] if want_at < len(now) else None
    check("Down %d: active-descendant-changed to that row" % step,
          any(t == "object:active-descendant-changed" and d == target for t, _, d, _ in events),
          repr([(t, v, getattr(d, "name", d), src.name) for t, v, d, src in events]))
    check("Down %d: state-changed:focused on that row" % step,
          any(t == "object:state-changed:focused" and v == 1 and s == target for t, v, _, s in events))

# Space on the focused row takes its check mark off, and a reader is told.
row = rows_of(table)[start + 2]
if cells(row)[5] == "オン":
    del events[:]
    pyatspi.Registry.generateKeyboardEvent(0x20, None, pyatspi.KEY_SYM)  # XK_space
    got = wait_for("check mark off", lambda: not row.getState().contains(pyatspi.STATE_CHECKED) or None, 10)
    check("Space: the focused row is no longer checked", got is not None and cells(row)[5] == "オフ", repr(cells(row)))
    pump(0.3)
    check("Space: state-changed:checked on that row",
          any(t == "object:state-changed:checked" and v == 0 and s == row for t, v, _, s in events))
else:
    check("the focused row has a check mark", False, repr(cells(row)))
sys.exit(1 if failures else 0)
