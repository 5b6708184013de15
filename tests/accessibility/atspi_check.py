#!/usr/bin/python3
"""What a screen reader gets from the installer window, read through AT-SPI.

Runs the real vykInst on the X display of the environment (Xvfb in the test
command) with a real FTP server on 127.0.0.1, inside a D-Bus session with the
accessibility bus (dbus-run-session), and reads the accessibility tree as
Orca would: the window is a frame; the sessions question says its message as
the dialog's description; the progress line is the progress bar's
description while files arrive; a file that begins and one that failed are
announced as the window's notification, without the focus moving. Prints
what it checked; exits 1 on the first check that fails.

Usage: atspi_check.py VYKINST FTPD MAKE_PRODUCT
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def pump():
    """Delivers the events that have come from the accessibility bus."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, find, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        found = find()
        if found:
            return found
        time.sleep(0.2)
    fail("not found in %d s: %s" % (seconds, what))


def descendants(node):
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is None:
            continue
        yield child
        yield from descendants(child)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def first(node, role, name=None, showing=True):
    for child in descendants(node):
        try:
            if child.getRole() != role:
                continue
            if name is not None and child.name != name:
                continue
            if showing and not child.getState().contains(pyatspi.STATE_SHOWING):
                continue
            return child
        except Exception:
            continue
    return None


def names_of(state_change, role):
    """The names of the objects of `role` that take on `state_change`, from now on, as they come."""
    names = []

    def heard(event):
        try:
            if event.detail1 and event.source.getRole() == role:
                names.append(event.source.name)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(heard, state_change)
    return names


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    program, ftpd, make_product = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="vykInst-atspi-")
    server = app_process = None
    try:
        product = os.path.join(work, "product")
        subprocess.run([sys.executable, make_product, product, "--size", "200000"], check=True,
                       stdout=subprocess.DEVNULL)
        password = "atspi-Check7"
        # calls.txt is missing, and picks.txt after it stalls: the run stays
        # with its progress line. (No listing: without the sizes the files
        # go in the list's order, not largest first.)
        os.remove(os.path.join(product, "calls.txt"))
        server = subprocess.Popen([sys.executable, ftpd, "--root", product, "--password=" + password,
                                   "--stall", "picks.txt", "--no-mlsd"], stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            fail("the FTP server did not start")
        ini = os.path.join(work, "vykInst.ini")
        with open(ini, "w") as f:
            f.write("[server]\nhost=127.0.0.1:%s\nuser=files\npassword=%s\nconnections=1\n" % (line[1], password))
        home = os.path.join(work, "home")
        target = os.path.join(work, "Cloud")
        os.makedirs(os.path.join(home, "Desktop"))
        os.makedirs(target)
        with open(os.path.join(target, "vyk1ul.txt"), "w") as f:
            f.write("pc-office\npc-home\n")

        runtime = os.path.join(work, "runtime")
        temporary = os.path.join(work, "tmp")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(temporary)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, TMPDIR=temporary, VYKINST_CONFIG=ini,
                   LANGUAGE="en", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("XDG_STATE_HOME", None)
        env.pop("XDG_CONFIG_HOME", None)
        app_process = subprocess.Popen([program], env=env, cwd=work)

        app = wait_for("vykInst on the accessibility bus", lambda: application(app_process.pid))
        frame = wait_for("the installer window as a frame", lambda: first(app, pyatspi.ROLE_FRAME))
        print("ok: the window is a frame: %r" % frame.name)

        # What a screen reader speaks without the focus moving: the window's
        # notification, each time it appears (Orca says it and keeps it).
        # Listened for from here on: the program hears of listeners a moment later.
        announced = names_of("object:state-changed:showing", pyatspi.ROLE_NOTIFICATION)

        folder = wait_for("the folder field", lambda: first(frame, pyatspi.ROLE_TEXT, "Target folder"))
        folder.queryEditableText().setTextContents(target)
        start = wait_for("the Installation button", lambda: first(frame, pyatspi.ROLE_PUSH_BUTTON, "Installation"))
        wait_for("Installation enabled", lambda: start.getState().contains(pyatspi.STATE_ENABLED))
        press(start)

        dialog = wait_for("the sessions question", lambda: first(app, pyatspi.ROLE_DIALOG, "2x active"))
        description = dialog.description
        if "ready" not in description or "incorrect" not in description:
            fail("the question's message is not its description: %r" % description)
        print("ok: the sessions question says its message: %r" % description)

        # Each failed file's line is selected by the program, not by the user:
        # nothing in the list may say it has the focus.
        focused = names_of("object:state-changed:focused", pyatspi.ROLE_LIST_ITEM)

        # No: the report is declared wrong, and the files arrive.
        press(wait_for("the No button", lambda: first(dialog, pyatspi.ROLE_PUSH_BUTTON, "No")))
        activity = wait_for("the activity list", lambda: first(frame, pyatspi.ROLE_LIST, "Activity"))
        wait_for("the missing file's line", lambda: any(
            "calls.txt" in (activity.getChildAtIndex(i).name or "") for i in range(activity.childCount)))
        bar = wait_for("the progress bar", lambda: first(frame, pyatspi.ROLE_PROGRESS_BAR))
        described = wait_for("the progress line as the bar's description",
                             lambda: "picks.txt" in bar.description and bar.description)
        pump()
        if focused:
            fail("lines selected by the program said they had the focus: %s" % focused)
        print("ok: the failed file's line is selected without a focus event")
        print("ok: the progress bar describes the file under way: %r" % described)
        waiting = wait_for("the stalled run's words", lambda: "wait" in bar.description.lower() and bar.description,
                           seconds=30)
        print("ok: a stall is said: %r" % waiting)
        pump()
        for expected in ("File 1 of 17: vyk.exe", "calls.txt failed"):
            if expected not in announced:
                fail("not announced: %r (announced: %s)" % (expected, announced))
        print("ok: the run is announced without the focus: %s" % announced)

        # The session ends (SIGTERM): the run is cancelled as the close box
        # would, and nothing is left behind: no half-fetched file, no lock.
        app_process.send_signal(signal.SIGTERM)
        try:
            app_process.wait(30)
        except subprocess.TimeoutExpired:
            fail("vykInst did not end on SIGTERM")
        left = [name for name in os.listdir(target) if name.startswith("~$")]
        if left or os.listdir(temporary):
            fail("left behind: %s %s" % (left, os.listdir(temporary)))
        logs = sorted(os.listdir(os.path.join(home, ".local", "state", "vykInst")))
        with open(os.path.join(home, ".local", "state", "vykInst", logs[-1]), encoding="utf-8") as f:
            last = f.read().splitlines()[-1]
        if "End: cancelled, the program was asked to end" not in last:
            fail("the log does not end with the cancel: %r" % last)
        print("ok: SIGTERM cancels the run and leaves nothing behind")
    finally:
        for process in (app_process, server):
            if process and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
