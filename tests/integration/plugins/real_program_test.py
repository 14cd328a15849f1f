#!/usr/bin/python3
"""The real program end to end: the first instance runs under WebKitWebDriver in a private X
server and environment. Later starts of the same binary hand over their deep link and end with
0, and the page of the first instance hears "deep-link://new-url"; save_recording's dialog is
answered with the keyboard through xdotool.

Usage: real_program_test.py PATH_TO_TRELVIK_DESKTOP
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

# A program that never answers the driver fails its test instead of holding the tier forever.
RemoteConnection.set_timeout(90)

PROGRAM = os.path.abspath(sys.argv.pop(1))
URL = "trelvik-desktop://auth/callback?code=abc"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="trelvik-real-")
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": os.path.join(self.dir, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "run"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
        }
        for key in ("HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        # Xvfb writes the number and the newline separately and dies if the pipe is closed
        # between the two: read the whole line.
        with os.fdopen(read_end) as announced:
            self.env["DISPLAY"] = ":" + announced.readline().strip()
        self.port = free_port()
        # The save dialog opens in the program's working folder: one of its own, so the only
        # names its entry can complete are the test's.
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.out)
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=self.env, cwd=self.out,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None

    def children_of(self, pid):
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if parent == pid:
                found.append(int(entry))
        return found

    def tearDown(self):
        # The program the driver started, by its process id: it must not outlive the test.
        started = self.children_of(self.driver_process.pid)
        if self.session:
            try:
                self.session.quit()
            except Exception:
                pass
        for process in (self.driver_process, self.xvfb):
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for pid in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_session(self, args):
        options = ArgOptions()
        options.set_capability("webkitgtk:browserOptions", {"binary": PROGRAM, "args": ["--automation", *args]})
        deadline = time.time() + 20
        while True:
            try:
                self.session = webdriver.Remote(f"http://127.0.0.1:{self.port}", options=options)
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        self.session.set_script_timeout(20)
        # Wait for the page's bridge, then listen to deep links as the page does.
        self.session.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const wait = () => window.__TRELVIK_SHELL__ ? done() : setTimeout(wait, 50);
            wait();""")

    def later_start(self, args, cwd=None):
        started = subprocess.run([PROGRAM, *args], env=self.env, timeout=30, cwd=cwd,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return started.returncode

    def instance_socket(self):
        return os.path.join(self.env["XDG_RUNTIME_DIR"], "com.trelvik.desktop", "instance.sock")

    def listen(self):
        self.session.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__links = [];
            window.__TRELVIK_SHELL__.listen("deep-link://new-url", (e) => window.__links.push(e.payload))
              .then(() => done());""")

    def links(self, count):
        deadline = time.time() + 10
        while time.time() < deadline:
            got = self.session.execute_script("return JSON.stringify(window.__links)")
            links = json.loads(got)
            if len(links) >= count:
                return links
            time.sleep(0.1)
        return json.loads(self.session.execute_script("return JSON.stringify(window.__links)"))

    def test_a_later_start_hands_its_link_to_the_running_page(self):
        self.start_session([])
        self.listen()
        self.assertEqual(self.later_start([URL]), 0)
        self.assertEqual(self.links(1), [[URL]])
        # Two URLs, or a URL of another scheme: handed over, but no deep link.
        self.assertEqual(self.later_start([URL, URL]), 0)
        self.assertEqual(self.later_start(["https://www.trelvik.com/auth/callback?code=abc"]), 0)
        last = "trelvik-desktop://auth/callback?code=last"
        self.assertEqual(self.later_start([last]), 0)
        self.assertEqual(self.links(2), [[URL], [last]])
        # The scheme is registered for the program that runs.
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/trelvik-desktop"],
                               env={**self.env, "XDG_DATA_DIRS": self.env["XDG_DATA_HOME"]},
                               capture_output=True, text=True)
        self.assertEqual(query.stdout, "trelvik-desktop.desktop\n")
        with open(os.path.join(self.env["XDG_DATA_HOME"], "applications", "trelvik-desktop.desktop")) as f:
            entry = f.read()
        self.assertIn(f'Exec="{PROGRAM}" %u', entry)

    def test_a_later_start_from_a_folder_with_bars_hands_its_link_over_intact(self):
        self.start_session([])
        self.listen()
        folder = os.path.join(self.dir, "Música | Reuniones")
        os.makedirs(folder)
        link = "trelvik-desktop://auth/callback?code=a|b"
        self.assertEqual(self.later_start([link], cwd=folder), 0)
        self.assertEqual(self.later_start([URL], cwd=folder), 0)
        self.assertEqual(self.links(2), [[link], [URL]])

    def test_idle_connections_to_the_instance_do_not_hold_up_a_later_start(self):
        self.start_session([])
        self.listen()
        idle = []
        for sent in (b"", b"", b"trelvik-hand-over", b"something else entirely"):
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(self.instance_socket())
            connection.sendall(sent)
            idle.append(connection)
        try:
            self.assertEqual(self.later_start([URL]), 0)
            self.assertEqual(self.links(1), [[URL]])
        finally:
            for connection in idle:
                connection.close()

    def test_a_later_start_gives_up_on_a_hung_instance_within_its_limit(self):
        self.start_session([])
        (program,) = self.children_of(self.driver_process.pid)
        os.kill(program, signal.SIGSTOP)
        try:
            began = time.monotonic()
            started = subprocess.run([PROGRAM, URL], env=self.env, timeout=30,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            took = time.monotonic() - began
        finally:
            os.kill(program, signal.SIGCONT)
        self.assertNotEqual(started.returncode, 0)
        self.assertIn("La aplicación abierta no respondió a tiempo.", started.stderr)
        # The later start waits at most 7 s for the running instance, whatever it does meanwhile.
        self.assertLess(took, 9.0)
        # The instance goes on and still takes a later start.
        self.listen()
        after = "trelvik-desktop://auth/callback?code=after"
        self.assertEqual(self.later_start([after]), 0)
        self.assertEqual(self.links(1)[-1], [after])

    def test_a_first_start_with_a_link_answers_it_from_get_current(self):
        self.start_session([URL])
        current = self.session.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__TRELVIK_SHELL__.invoke("plugin:deep-link|get_current", {})
              .then((v) => done(JSON.stringify(v)), (e) => done("error " + e));""")
        self.assertEqual(json.loads(current), [URL])


    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout

    def windows(self, pid):
        return set(self.xdotool("search", "--onlyvisible", "--pid", str(pid), "").split())

    def new_window(self, pid, known):
        deadline = time.time() + 15
        while time.time() < deadline:
            fresh = self.windows(pid) - known
            if fresh:
                return fresh.pop()
            time.sleep(0.05)
        self.fail("no dialog appeared")

    def save(self, recording_id):
        self.session.execute_script("""
            window.__saved = undefined;
            window.__TRELVIK_SHELL__.invoke("save_recording", { id: arguments[0] })
              .then((v) => (window.__saved = JSON.stringify(v)), (e) => (window.__saved = "error " + e));""",
            recording_id)

    def saved(self):
        deadline = time.time() + 15
        while time.time() < deadline:
            value = self.session.execute_script("return window.__saved")
            if value is not None:
                return value
            time.sleep(0.1)
        return None

    def answer(self, window, *keys):
        time.sleep(0.3)
        self.xdotool("windowfocus", "--sync", window)
        for key in keys:
            if key.startswith("type:"):
                self.xdotool("type", "--delay", "40", key[5:])
            else:
                self.xdotool("key", "--clearmodifiers", key)

    def test_save_recording_asks_through_the_dialog_and_copies_byte_for_byte(self):
        recording_id = "18c0a1b2c3d-0"
        folder = os.path.join(self.env["XDG_DATA_HOME"], "com.trelvik.desktop", "recordings")
        os.makedirs(folder)
        audio = os.urandom(64 * 1024)
        with open(os.path.join(folder, recording_id + ".mp3"), "wb") as f:
            f.write(audio)
        self.start_session([])
        (program,) = self.children_of(self.driver_process.pid)
        time.sleep(0.5)
        base = self.windows(program)
        target = os.path.join(self.out, "copy.mp3")

        self.save(recording_id)
        self.answer(self.new_window(program, base), "Escape")
        self.assertEqual(self.saved(), "false")
        self.assertFalse(os.path.exists(target))

        self.save(recording_id)
        self.answer(self.new_window(program, base), "ctrl+a", "type:copy.mp3", "Return")
        self.assertEqual(self.saved(), "true")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), audio)

        with open(target, "wb") as f:
            f.write(b"an older file")
        self.save(recording_id)
        dialog = self.new_window(program, base)
        self.answer(dialog, "ctrl+a", "type:copy.mp3", "Return")
        # The dialog asks before replacing; Return takes its default, replace.
        self.answer(self.new_window(program, base | {dialog}), "Return")
        self.assertEqual(self.saved(), "true")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), audio)


if __name__ == "__main__":
    unittest.main()
