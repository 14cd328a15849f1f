#!/usr/bin/python3
"""Quitting through the real program: the development build under a private Xvfb (and
PulseAudio where a recording runs), its release server on the default port played by this test.
Closing the window ends the process within the quit bound whatever that server does, a start
made meanwhile never runs beside it, and a recording or an update download in flight at the
close neither aborts the process nor loses the recording.

usage: quit_app_test.py DEV_PROGRAM
"""
import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = os.path.abspath(sys.argv[1])
sys.argv[1:2] = []
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_flow_test import PortsLock, Pulse, end_child, end_with_the_test, wait_for  # noqa: E402
from shell_app_test import Session, Xvfb, environment  # noqa: E402

# The program's quit bound, and what a loaded machine may add to it before the process is gone.
QUIT_BOUND_S = 5
SLACK_S = 3
RELEASE_PORT = 54321  # the development profile's backend, where the release manifest lives
NEWER = "9.9.9"


class ReleaseServer:
    """The release bucket on the default port. "hang": every connection is taken and never
    answered. "update": the manifest announces a newer version whose artifact arrives a few
    bytes at a time and never ends. `requests` lists the paths asked for."""

    def __init__(self, mode):
        self.mode, self.requests, self.connections = mode, [], []
        self.listener = socket.create_server(("127.0.0.1", RELEASE_PORT), reuse_port=False)
        self.stopped = threading.Event()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopped.is_set():
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                piece = connection.recv(4096)
                if not piece:
                    return
                head += piece
            path = head.split(b" ", 2)[1].decode()
            self.requests.append(path)
            if self.mode == "hang":
                self.stopped.wait()
            elif path.endswith("/latest.json"):
                url = f"http://127.0.0.1:{RELEASE_PORT}/artifact"
                body = json.dumps({"version": NEWER, "notes": "", "pub_date": "2026-01-01T00:00:00Z",
                                   "platforms": {"linux-x86_64": {"url": url, "signature": "c2lnbmF0dXJl"}}}).encode()
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
            elif path == "/artifact":
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\n\r\n")
                while not self.stopped.wait(0.2):
                    connection.sendall(b"\x7fELF" * 256)
            else:
                connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass

    def close(self):
        self.stopped.set()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept: a close alone keeps the port
        except OSError:
            pass
        self.listener.close()
        for connection in self.connections:
            connection.close()


def top_level_windows(display, pid):
    """The shown windows of process `pid` (a window of the program has a title; the empty pattern
    would also name the root window)."""
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "."],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    return found.stdout.split()


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(display, pid):
    """What a window manager's close button does: WM_DELETE_WINDOW to the program's windows.
    The program then ends by itself (the WebDriver session, if any, is left alone)."""
    windows = top_level_windows(display, pid)
    assert windows, "the program shows no window"
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x.XOpenDisplay(display.encode())
    assert connection, f"cannot open {display}"
    try:
        protocols = x.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        for window in windows:
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = int(window)
            event.xclient.message_type = protocols
            event.xclient.format = 32
            event.xclient.data[0] = delete
            x.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event))
        x.XFlush(connection)
    finally:
        x.XCloseDisplay(connection)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


class Desktop:
    """A private display and home for one test; PulseAudio too with `audio`."""

    def __init__(self, case, prefix, audio=False):
        self.root = tempfile.mkdtemp(prefix=prefix)
        case.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.xvfb = Xvfb().__enter__()
        case.addCleanup(self.xvfb.__exit__)
        self.env = environment(self.xvfb.display, self.root)
        if audio:
            pulse = Pulse(self.root)
            case.addCleanup(pulse.close)
            self.env.update(pulse.env)
        self.log = os.path.join(self.root, "program.log")

    def start(self, name):
        """The program started as a user would, its standard error in the log `name`."""
        err = open(os.path.join(self.root, name), "w")
        proc = subprocess.Popen([PROGRAM], env=self.env, stdout=subprocess.DEVNULL, stderr=err,
                                preexec_fn=end_with_the_test)
        err.close()
        return proc

    def text(self, name):
        with open(os.path.join(self.root, name)) as f:
            return f.read()

    @staticmethod
    def read(path):
        try:
            with open(path) as f:
                return f.read().strip()
        except OSError:
            return None

    def status(self):
        return self.read(self.status_file)

    def wrapped(self):
        """A program file for WebDriver that runs the real one and writes down its pid and its
        exit status, which a process started by the driver cannot tell the test otherwise."""
        self.status_file = os.path.join(self.root, "status")
        self.pid_file = os.path.join(self.root, "pid")
        wrapper = os.path.join(self.root, "program-with-status")
        with open(wrapper, "w") as f:
            f.write(f"""#!/bin/sh
"{PROGRAM}" "$@" &
child=$!
echo $child > "{self.pid_file}"
wait $child
echo $? > "{self.status_file}"
""")
        os.chmod(wrapper, 0o755)
        return wrapper


class QuitWhileTheReleaseServerHangs(unittest.TestCase):
    """The update check runs as soon as the page starts; here its server takes the connection and
    never answers."""

    def setUp(self):
        self.ports = PortsLock().__enter__()
        self.addCleanup(self.ports.__exit__)
        self.server = ReleaseServer("hang")
        self.addCleanup(self.server.close)
        self.desktop = Desktop(self, "trelvik-quit-")

    def test_the_process_ends_within_the_bound_and_a_start_meanwhile_waits_for_it(self):
        desktop = self.desktop
        first = desktop.start("first.log")
        self.addCleanup(end_child, first)
        wait_for("the program's window", lambda: top_level_windows(desktop.xvfb.display, first.pid), 30)
        wait_for("the update check's request",
                 lambda: any(p.endswith("/latest.json") for p in self.server.requests), 30)

        close_window(desktop.xvfb.display, first.pid)
        closed = time.monotonic()
        second = desktop.start("second.log")
        self.addCleanup(end_child, second)
        # Watch both: the later start may show its window only once the first has gone.
        side_by_side = False
        while first.poll() is None and time.monotonic() - closed < 40:
            if second.poll() is None and top_level_windows(desktop.xvfb.display, second.pid):
                side_by_side = True
            time.sleep(0.05)
        took = time.monotonic() - closed
        self.assertIsNotNone(first.returncode, "the program still runs 40 s after its window closed")
        print(f"[quit with a hanging release server: {took:.2f} s; a start made meanwhile "
              f"{'showed its window beside it' if side_by_side else 'waited for it'}]", file=sys.stderr)
        self.assertLess(took, QUIT_BOUND_S + SLACK_S, desktop.text("first.log"))
        self.assertEqual(first.returncode, 0, desktop.text("first.log"))
        self.assertFalse(side_by_side, "the later start opened its window beside the quitting instance\n"
                         + desktop.text("first.log") + desktop.text("second.log"))
        self.assertNotIn("starting anyway", desktop.text("second.log"))

        # The later start became the running instance: a third one hands over to it and ends.
        wait_for("the later start's window", lambda: top_level_windows(desktop.xvfb.display, second.pid), 30)
        third = desktop.start("third.log")
        self.addCleanup(end_child, third)
        self.assertEqual(third.wait(30), 0, desktop.text("third.log"))
        self.assertTrue(alive(second.pid))


class QuitWhileWorkRuns(unittest.TestCase):
    """Closing during a recording and during an update download: the threads at work hold no
    claim on the application, so the process ends cleanly within the bound, and the recording
    comes back on the next start as one that was not finished."""

    def setUp(self):
        self.ports = PortsLock().__enter__()
        self.addCleanup(self.ports.__exit__)
        self.server = ReleaseServer("update")
        self.addCleanup(self.server.close)
        self.desktop = Desktop(self, "trelvik-quit-work-", audio=True)

    def session(self, stderr_name):
        session = Session(self.desktop.wrapped(), self.desktop.env,
                          stderr_path=os.path.join(self.desktop.root, stderr_name))
        self.addCleanup(self.close_quietly, session)
        pid = int(wait_for("the program's pid", lambda: self.desktop.read(self.desktop.pid_file), 10))
        return session, pid

    @staticmethod
    def close_quietly(session):
        try:
            session.close()
        except Exception:
            pass

    def test_closing_during_a_recording_and_a_download_ends_cleanly_and_keeps_the_recording(self):
        desktop = self.desktop
        session, pid = self.session("first.log")
        status, started = session.call("start_recording", {"includeSystemAudio": False, "trimSilence": False})
        self.assertEqual(status, "ok", started)
        self.assertEqual(session.call("plugin:updater|check")[0], "ok")
        # The download runs on its own (its answer would come only at its end).
        session.driver.execute_script(
            """window.__TRELVIK_SHELL__.invoke("plugin:updater|download", {channel: "quit-test-download"})
                 .catch(() => {});""")
        wait_for("the artifact's transfer", lambda: "/artifact" in self.server.requests, 15)
        time.sleep(6)  # past the recorder's first periodic flush

        close_window(desktop.xvfb.display, pid)
        closed = time.monotonic()
        wait_for("the program to end", lambda: not alive(pid), QUIT_BOUND_S + SLACK_S)
        took = time.monotonic() - closed
        print(f"[quit during a recording and a download: {took:.2f} s]", file=sys.stderr)
        self.assertEqual(wait_for("its exit status", lambda: desktop.status(), 5), "0", desktop.text("first.log"))
        log = desktop.text("first.log")
        for sign in ("terminate called", "Aborted", "core dumped", "resource deadlock"):
            self.assertNotIn(sign, log)
        self.close_quietly(session)

        again, _ = self.session("second.log")
        status, pending = again.call("pending_recordings")
        self.assertEqual(status, "ok", pending)
        self.assertEqual([(p["id"], p["finished"]) for p in pending], [(started["id"], False)])
        self.assertGreater(pending[0]["seconds"], 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
