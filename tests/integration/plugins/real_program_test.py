#!/usr/bin/python3
"""The real program end to end: the first instance runs under WebKitWebDriver in a private X
server and environment, started as a desktop session starts programs (umask 022). Later starts of
the same binary hand over their deep link and end with 0, and the page of the first instance
hears "deep-link://new-url"; save_recording's dialog is answered with the keyboard through
xdotool. The user's own files: a broken mimeapps.list, the modes of what the program writes for
the user and of the browser it starts, a save cut short, and the development build started beside
an installed program.

Usage: real_program_test.py PATH_TO_TRELVIK_DESKTOP PATH_TO_TRELVIK_DESKTOP_DEV
"""
import json
import os
import resource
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
DEVELOPMENT_PROGRAM = os.path.abspath(sys.argv.pop(1))
URL = "trelvik-desktop://auth/callback?code=abc"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mode_of(path):
    return os.stat(path).st_mode & 0o7777


class Program(unittest.TestCase):
    def setUp(self):
        # The usual umask of a desktop session, which the program inherits through the driver.
        self.addCleanup(os.umask, os.umask(0o022))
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
        self.driver_process = None
        self.session = None

    def start_driver(self, file_size_limit=None):
        """The driver, and so the program it starts, optionally with a limit on the size of the
        files they write (a write beyond it ends the process, as a quit cut short would)."""
        def limit():
            if file_size_limit:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=self.env, cwd=self.out,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limit)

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
        started = self.children_of(self.driver_process.pid) if self.driver_process else []
        if self.session:
            try:
                self.session.quit()
            except Exception:
                pass
        for process in (self.driver_process, self.xvfb):
            if process is None:
                continue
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
        if not self.driver_process:
            self.start_driver()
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
        # The copy is the user's file, with the session's mode; the recording stays private.
        self.assertEqual(mode_of(target), 0o644)
        self.assertEqual(mode_of(os.path.join(folder, recording_id + ".mp3")), 0o600)
        self.assertEqual(mode_of(folder), 0o700)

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
        self.assertEqual(mode_of(target), 0o644, "a replaced file keeps its mode")

    def test_a_save_cut_short_leaves_the_chosen_file_as_it_was(self):
        recording_id = "18c0a1b2c3d-1"
        folder = os.path.join(self.env["XDG_DATA_HOME"], "com.trelvik.desktop", "recordings")
        os.makedirs(folder)
        with open(os.path.join(folder, recording_id + ".mp3"), "wb") as f:
            f.write(os.urandom(80 << 20))
        target = os.path.join(self.out, "copy.mp3")
        with open(target, "wb") as f:
            f.write(b"an older file")
        # The copy meets the limit half way and the program ends there.
        self.start_driver(file_size_limit=32 << 20)
        self.start_session([])
        (program,) = self.children_of(self.driver_process.pid)
        time.sleep(0.5)
        base = self.windows(program)
        self.save(recording_id)
        dialog = self.new_window(program, base)
        self.answer(dialog, "ctrl+a", "type:copy.mp3", "Return")
        self.answer(self.new_window(program, base | {dialog}), "Return")
        def ended():
            try:
                with open(f"/proc/{program}/stat") as stat:
                    return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
            except FileNotFoundError:
                return True
        deadline = time.time() + 15
        while not ended() and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(ended(), "the copy was cut short")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"an older file")

    def test_a_broken_mimeapps_list_is_kept_and_the_program_starts(self):
        mimeapps = os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list")
        with open(mimeapps, "w") as f:
            f.write("[Default Applications]\ntext/html=firefox.desktop\nthis line has no equals sign\n\n"
                    "[Added Associations]\nimage/png=gimp.desktop;\n")
        self.start_session([])
        self.assertEqual(self.session.execute_script("return typeof window.__TRELVIK_SHELL__"), "object")
        with open(mimeapps) as f:
            self.assertEqual(f.read(),
                             "[Default Applications]\ntext/html=firefox.desktop\nthis line has no equals sign\n"
                             "x-scheme-handler/trelvik-desktop=trelvik-desktop.desktop\n\n"
                             "[Added Associations]\nimage/png=gimp.desktop;\n")

    def test_what_it_writes_for_the_user_and_the_browser_it_starts_get_the_sessions_umask(self):
        data = self.env["XDG_DATA_HOME"]
        # The system browser of this desktop: a script that tells its umask and the link.
        browser = os.path.join(self.dir, "browser")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\n{{ umask; echo "$1"; }} > {browser}.out\n')
        os.chmod(browser, 0o755)
        applications = os.path.join(self.dir, "system", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "test-browser.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Browser\nExec={browser} %u\n"
                    "MimeType=x-scheme-handler/https;\n")
        with open(os.path.join(applications, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n")
        self.env["XDG_DATA_DIRS"] = os.path.join(self.dir, "system") + ":/usr/local/share:/usr/share"
        self.start_session([])
        opened = self.session.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__TRELVIK_SHELL__.invoke("plugin:shell|open", { path: "https://www.trelvik.com/dashboard" })
              .then(() => done("ok"), (e) => done("error " + e));""")
        self.assertEqual(opened, "ok")
        deadline = time.time() + 10
        while not os.path.exists(browser + ".out") and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(0.2)
        with open(browser + ".out") as f:
            self.assertEqual(f.read(), "0022\nhttps://www.trelvik.com/dashboard\n")
        for path, mode in [
            (os.path.join(data, "applications"), 0o755),
            (os.path.join(data, "applications", "trelvik-desktop.desktop"), 0o644),
            (os.path.join(data, "icons"), 0o755),
            (os.path.join(data, "icons", "hicolor", "16x16", "apps"), 0o755),
            (os.path.join(data, "icons", "hicolor", "16x16", "apps", "trelvik-desktop.png"), 0o644),
            (os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), 0o644),
            # The program's own data stays its own.
            (os.path.join(data, "com.trelvik.desktop"), 0o700),
        ]:
            self.assertEqual(mode_of(path), mode, path)

    def programs_of_this_test(self):
        """The program's processes that run with this test's home folder."""
        found = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{entry}/exe") != PROGRAM:
                    continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if ("HOME=" + self.env["HOME"]).encode() in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def test_the_restarted_program_keeps_the_sessions_umask(self):
        self.start_session([])
        entry = os.path.join(self.env["XDG_DATA_HOME"], "applications", "trelvik-desktop.desktop")
        os.unlink(entry)
        (first,) = self.programs_of_this_test()
        # Asked after the script returned: the program ends with the restart, and its session.
        self.session.execute_script(
            'setTimeout(() => window.__TRELVIK_SHELL__.invoke("plugin:process|restart", {}), 200)')

        def stop_the_restarted():
            for pid in self.programs_of_this_test():
                if pid != first:
                    os.kill(pid, signal.SIGKILL)
        self.addCleanup(stop_the_restarted)
        # The next program writes the entry again at its start, with the session's mode.
        deadline = time.time() + 30
        while not os.path.exists(entry) and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(0.3)
        self.assertNotIn(first, self.programs_of_this_test(), "the first program ended")
        self.assertEqual(mode_of(entry), 0o644)

    def test_the_development_build_leaves_the_installed_programs_registration(self):
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        installed = os.path.join(applications, "trelvik-desktop.desktop")
        entry = ("[Desktop Entry]\nType=Application\nName=Trelvik\nExec=/bin/true %u\n"
                 "MimeType=x-scheme-handler/trelvik-desktop;\n")
        with open(installed, "w") as f:
            f.write(entry)
        mimeapps = os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list")
        defaults = "[Default Applications]\nx-scheme-handler/trelvik-desktop=trelvik-desktop.desktop\n"
        with open(mimeapps, "w") as f:
            f.write(defaults)
        own = os.path.join(applications, "trelvik-desktop-dev.desktop")
        development = subprocess.Popen([DEVELOPMENT_PROGRAM], env=self.env, cwd=self.out,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.time() + 30
            while not os.path.exists(own) and time.time() < deadline:
                time.sleep(0.1)
            time.sleep(0.5)  # the registration is done once its entry is there
        finally:
            development.terminate()
            development.wait(timeout=10)
        with open(own) as f:
            self.assertIn(f'Exec="{DEVELOPMENT_PROGRAM}" %u', f.read())
        with open(installed) as f:
            self.assertEqual(f.read(), entry)
        with open(mimeapps) as f:
            self.assertEqual(f.read(), defaults)
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/trelvik-desktop"],
                               env={**self.env, "XDG_DATA_DIRS": self.env["XDG_DATA_HOME"]},
                               capture_output=True, text=True)
        self.assertEqual(query.stdout, "trelvik-desktop.desktop\n")


if __name__ == "__main__":
    unittest.main()
