#!/usr/bin/python3
"""The real program's second launch, end to end: the first instance runs under WebKitWebDriver
in a private X server and environment; later starts of the same binary hand over their deep link
and end with 0, and the page of the first instance hears "deep-link://new-url".

Usage: real_program_deep_link.py PATH_TO_TRELVIK_DESKTOP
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
        self.env["DISPLAY"] = ":" + os.read(read_end, 16).decode().strip()
        os.close(read_end)
        self.port = free_port()
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=self.env,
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

    def later_start(self, args):
        started = subprocess.run([PROGRAM, *args], env=self.env, timeout=30,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return started.returncode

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

    def test_a_first_start_with_a_link_answers_it_from_get_current(self):
        self.start_session([URL])
        current = self.session.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__TRELVIK_SHELL__.invoke("plugin:deep-link|get_current", {})
              .then((v) => done(JSON.stringify(v)), (e) => done("error " + e));""")
        self.assertEqual(json.loads(current), [URL])


if __name__ == "__main__":
    unittest.main()
