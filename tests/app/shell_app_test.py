#!/usr/bin/python3
"""Application tests of the shell: the real program under a private Xvfb, driven through
WebKitWebDriver with --automation; start-up failures checked on the process itself.

usage: shell_app_test.py PROGRAM HARNESS
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions

PROGRAM, HARNESS = (sys.argv[1:3] + [None, None])[:2]
RECORDING_ID = "18c2f0a1b2c-0"
RECORDING_BYTES = 50 * 1024 * 1024


class Xvfb:
    """A private X server on a display it picks itself."""

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(10)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ProgramOptions(ArgOptions):
    """Capabilities that name the program to start, with no browser name to match."""

    def __init__(self, binary):
        super().__init__()
        self.binary = binary

    @property
    def default_capabilities(self):
        return {}

    def to_capabilities(self):
        return {"webkitgtk:browserOptions": {"binary": self.binary, "args": ["--automation"]}}


class Session:
    """One WebDriver session on window "main" of `binary`."""

    def __init__(self, binary, env):
        self.port = free_port()
        self.driver_proc = subprocess.Popen(
            ["/usr/bin/WebKitWebDriver", f"--port={self.port}"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        try:
            self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}",
                                           options=ProgramOptions(binary))
        except Exception:
            self.driver_proc.terminate()
            self.driver_proc.wait(10)
            raise
        self.driver.set_script_timeout(60)
        # The page may still be loading when the session starts.
        deadline = time.time() + 15
        while time.time() < deadline:
            if self.driver.execute_script("return !!window.__TRELVIK_SHELL__ && document.readyState === 'complete'"):
                break
            time.sleep(0.05)

    def call(self, command, args=None):
        """invoke() in the page: ("ok", value) or ("err", reason)."""
        return self.driver.execute_async_script(
            """const [command, args, done] = arguments;
               window.__TRELVIK_SHELL__.invoke(command, args)
                 .then(v => done(["ok", v]), e => done(["err", String(e)]));""",
            command, args or {})

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.driver_proc.terminate()
            self.driver_proc.wait(10)


def environment(display, root):
    env = dict(os.environ, DISPLAY=display, HOME=root, XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_RUNTIME_DIR=os.path.join(root, "run"), XDG_CONFIG_HOME=os.path.join(root, "config"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


class RealProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="trelvik-app-")
        cls.xvfb = Xvfb().__enter__()
        cls.env = environment(cls.xvfb.display, cls.root)
        recordings = os.path.join(cls.env["XDG_DATA_HOME"], "com.trelvik.desktop", "recordings")
        os.makedirs(recordings)
        cls.mp3 = os.urandom(RECORDING_BYTES)
        with open(os.path.join(recordings, RECORDING_ID + ".mp3"), "wb") as f:
            f.write(cls.mp3)
        with open(os.path.join(recordings, RECORDING_ID + ".json"), "w") as f:
            json.dump({"id": RECORDING_ID, "startedAtMs": int(time.time() * 1000), "seconds": 12.5,
                       "finished": True, "systemAudio": False}, f, indent=2)
        cls.session = Session(PROGRAM, cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.xvfb.__exit__()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_program_commands_answer_from_the_native_side(self):
        status, backend = self.session.call("system_audio_backend")
        self.assertEqual(status, "ok")
        self.assertIn(backend, ("pulse", "wasapi", "none"))
        self.assertEqual(self.session.call("is_recording"), ["ok", False])
        status, pending = self.session.call("pending_recordings")
        self.assertEqual(status, "ok")
        self.assertEqual([p["id"] for p in pending], [RECORDING_ID])
        self.assertNotIn("bytes", pending[0])

    def test_read_recording_arrives_as_the_files_bytes(self):
        digest = self.session.driver.execute_async_script(
            """const [id, done] = arguments;
               window.__TRELVIK_SHELL__.invoke("read_recording", { id }).then(async (buf) => {
                 const hash = await crypto.subtle.digest("SHA-256", buf);
                 done([buf instanceof ArrayBuffer, buf.byteLength,
                       Array.from(new Uint8Array(hash)).map(b => b.toString(16).padStart(2, "0")).join("")]);
               }, e => done(["err", String(e)]));""", RECORDING_ID)
        import hashlib
        self.assertEqual(digest, [True, RECORDING_BYTES, hashlib.sha256(self.mp3).hexdigest()])

    def test_application_version_and_refused_plugin_commands(self):
        self.assertEqual(self.session.call("plugin:app|version"), ["ok", "0.1.5"])
        for command in ("plugin:dialog|save", "plugin:process|exit", "plugin:window|start_dragging",
                        "plugin:deep-link|register", "plugin:shell|execute"):
            with self.subTest(command=command):
                status, reason = self.session.call(command)
                self.assertEqual(status, "err")
                self.assertIn("not allowed", reason)

    def test_unknown_names_are_not_found(self):
        for name in ("x", "Is_recording", "is_recording ", "is_record"):
            with self.subTest(name=name):
                self.assertEqual(self.session.call(name), ["err", f"Command {name} not found"])

    def test_toggle_maximize_is_granted(self):
        # Without a window manager the X server does not maximize; what counts is the grant.
        self.assertEqual(self.session.call("plugin:window|internal_toggle_maximize"), ["ok", None])
        self.assertEqual(self.session.call("plugin:window|is_resizable"), ["ok", True])
        self.assertEqual(self.session.call("plugin:window|set_title", {"title": "x"})[0], "err")

    def test_policy_refuses_outside_origins(self):
        result = self.session.driver.execute_async_script(
            """const done = arguments[0];
               const violations = [];
               document.addEventListener("securitypolicyviolation", e => violations.push(e.blockedURI));
               fetch("https://example.org/").then(() => done(["fetched", violations]),
                                                  e => setTimeout(() => done(["refused", violations]), 100));""")
        self.assertEqual(result[0], "refused")
        self.assertTrue(any("example.org" in v for v in result[1]), result)

    def test_page_is_served_with_the_policy_header(self):
        # The inline script below is not in the policy, so it must not run.
        ran = self.session.driver.execute_async_script(
            """const done = arguments[0];
               window.__inlineRan = false;
               const s = document.createElement("script");
               s.textContent = "window.__inlineRan = true";
               document.head.appendChild(s);
               setTimeout(() => done(window.__inlineRan), 100);""")
        self.assertFalse(ran)
        self.assertEqual(self.session.driver.title, "Trelvik Desktop")


class Harness(unittest.TestCase):
    """The shell with a handler of the test's own."""

    def test_event_from_a_worker_thread_reaches_listen(self):
        root = tempfile.mkdtemp(prefix="trelvik-harness-")
        try:
            with Xvfb() as x:
                session = Session(HARNESS, environment(x.display, root))
                try:
                    got = session.driver.execute_async_script(
                        """const done = arguments[0];
                           const shell = window.__TRELVIK_SHELL__;
                           shell.listen("harness-event", e => done(["event", e.event, e.payload]))
                             .then(() => shell.invoke("emit_from_worker"))
                             .catch(e => done(["err", String(e)]));""")
                    self.assertEqual(got, ["event", "harness-event", {"from": "worker"}])
                finally:
                    session.close()
        finally:
            shutil.rmtree(root, ignore_errors=True)


class ForeignPage(unittest.TestCase):
    """A page from elsewhere that ends up in our view must reach none of the program's commands."""

    DIRECT_CALL = """const done = arguments[0];
        fetch("ipc://localhost/is_recording", {method: "POST", body: "{}",
                                               headers: {"Content-Type": "application/json"}})
          .then(r => r.text().then(t => done([r.status, t])), e => done(["network", String(e)]));"""

    def test_only_the_application_page_reaches_program_commands(self):
        root = tempfile.mkdtemp(prefix="trelvik-foreign-")
        try:
            with Xvfb() as x:
                session = Session(PROGRAM, environment(x.display, root))
                try:
                    driver = session.driver
                    # The same direct request from our own page is answered.
                    self.assertEqual(driver.execute_async_script(self.DIRECT_CALL), [200, "false"])
                    driver.get("data:text/html,<title>elsewhere</title><p>elsewhere</p>")
                    status, text = driver.execute_async_script(self.DIRECT_CALL)
                    self.assertEqual(status, 400, text)
                    self.assertEqual(json.loads(text), "Command is_recording is only "
                                     "available to the application's own page")
                finally:
                    session.close()
        finally:
            shutil.rmtree(root, ignore_errors=True)


class StartupFailures(unittest.TestCase):
    def run_process(self, argv, display):
        root = tempfile.mkdtemp(prefix="trelvik-start-")
        try:
            env = environment(display or ":0", root)
            if display is None:
                env.pop("DISPLAY")
                env.pop("WAYLAND_DISPLAY", None)
            return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_failing_setup_step_stops_after_window_main_opened(self):
        with Xvfb() as x:
            done = self.run_process([HARNESS, "--fail-setup"], x.display)
        self.assertEqual(done.returncode, 101)
        self.assertIn("Failed to setup app: error encountered during setup hook: "
                      "no pudimos registrar el esquema (ventana main abierta)\n", done.stderr)

    def test_no_display_ends_with_the_shell_error(self):
        done = self.run_process([PROGRAM], None)
        self.assertEqual(done.returncode, 101)
        self.assertIn("error while running trelvik desktop application: ", done.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
