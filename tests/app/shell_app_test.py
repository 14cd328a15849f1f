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
import threading
import unittest
import http.server

import urllib3
from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

PROGRAM, HARNESS = (sys.argv[1:3] + [None, None])[:2]
RECORDING_ID = "18c2f0a1b2c-0"
RECORDING_BYTES = 50 * 1024 * 1024
# The WebDriver client waits for an answer without end by default: a program that never answers
# (a session that never starts, a window that hangs) must fail its test instead. Every app test
# imports this module, so the bound holds for all of them; it is longer than the sessions' script
# timeout (60 s), which the driver enforces itself.
RemoteConnection.set_timeout(90)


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

    def __init__(self, binary, args=()):
        super().__init__()
        self.binary = binary
        self.args = list(args)

    @property
    def default_capabilities(self):
        return {}

    def to_capabilities(self):
        return {"webkitgtk:browserOptions": {"binary": self.binary,
                                              "args": ["--automation", *self.args]}}


class BoundedConnection(RemoteConnection):
    """WebDriver requests that fail after `timeout` seconds, once: without it a program that
    stops answering holds the test forever (and urllib3 would retry a timed-out request)."""

    def __init__(self, url, timeout):
        self.bound = timeout
        super().__init__(url, keep_alive=True)

    def _get_connection_manager(self):
        return urllib3.PoolManager(timeout=self.bound, retries=False)


class Session:
    """One WebDriver session on window "main" of `binary`. The program's standard error (through
    the driver's) goes to `stderr_path` when one is given; with `http_timeout` every WebDriver
    request fails after that many seconds."""

    def __init__(self, binary, env, args=(), wait_for_bridge=True, stderr_path=None, http_timeout=None):
        self.port = free_port()
        self.stderr = open(stderr_path, "w") if stderr_path else subprocess.DEVNULL
        self.driver_proc = subprocess.Popen(
            ["/usr/bin/WebKitWebDriver", f"--port={self.port}"], env=env,
            stdout=subprocess.DEVNULL, stderr=self.stderr)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        try:
            url = f"http://127.0.0.1:{self.port}"
            self.driver = webdriver.Remote(
                command_executor=BoundedConnection(url, http_timeout) if http_timeout else url,
                options=ProgramOptions(binary, args))
        except Exception:
            self.driver_proc.terminate()
            self.driver_proc.wait(10)
            raise
        self.driver.set_script_timeout(60)
        # The page may still be loading when the session starts.
        deadline = time.time() + (15 if wait_for_bridge else 0)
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
            if self.stderr is not subprocess.DEVNULL:
                self.stderr.close()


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
        # A stand-in for the system browser: it writes down the URL it was asked to open.
        cls.opened = os.path.join(cls.root, "browser-opened")
        applications = os.path.join(cls.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                    f"Exec=/bin/sh -c 'printf %s \"$1\" > {cls.opened}' sh %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(cls.env["XDG_CONFIG_HOME"])
        with open(os.path.join(cls.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
                    "x-scheme-handler/http=fake-browser.desktop\n")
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
        # The program's page extension is beside it: the recording is handed over, and the ipc:
        # reply the bridge got named only the token.
        digest, reply_types = read_digest(self.session, "read_recording", {"id": RECORDING_ID})
        import hashlib
        self.assertEqual(digest, [True, RECORDING_BYTES, hashlib.sha256(self.mp3).hexdigest()])
        # (the page's own calls may come between; none of them is a streamed raw reply)
        self.assertIn("application/x-trelvik-handover", reply_types)
        self.assertNotIn("application/octet-stream", reply_types)
        self.assertEqual(self.session.call("read_recording", {"id": "dead-0"}),
                         ["err", "Esa grabación ya no está en el equipo."])

    def test_every_failed_read_of_a_recording_answers_that_it_is_gone(self):
        # The kinds of file that cannot be read at all answer at once; a file that loses its end
        # after the command answered (while the page has yet to claim its bytes) answers the
        # same sentence in the page's invoke, not the page extension's text. A file removed in
        # that gap still arrives whole: its bytes were already open for the page.
        recordings = os.path.join(self.env["XDG_DATA_HOME"], "com.trelvik.desktop", "recordings")
        os.mkfifo(os.path.join(recordings, "f1f0-0.mp3"))
        os.mkdir(os.path.join(recordings, "f01d-0.mp3"))
        size = 4 * 1024 * 1024
        for name in ("c0de-0", "dead1-0"):
            with open(os.path.join(recordings, name + ".mp3"), "wb") as f:
                f.write(os.urandom(size))
        gone = ["err", "Esa grabación ya no está en el equipo."]

        def cut_short(path):
            os.truncate(path, 1000)

        cases = [("f1f0-0", None, gone), ("f01d-0", None, gone),
                 ("c0de-0", cut_short, gone), ("dead1-0", os.remove, ["ok", size])]
        for recording, between, expected in cases:
            with self.subTest(recording=recording):
                path = os.path.join(recordings, recording + ".mp3")
                self.assertEqual(held_read(self.session, recording, lambda: between and between(path)),
                                 expected)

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

    NAVIGATE_AWAY = """const [how, done] = arguments;
        window.__marker = how;
        const away = "https://example.org/" + how;
        if (how === "link") {
          const a = document.createElement("a");
          a.href = away;
          document.body.appendChild(a);
          a.click();
        } else if (how === "form") {
          const form = document.createElement("form");
          form.method = "post";
          form.action = away;
          document.body.appendChild(form);
          form.submit();
        } else if (how === "location") {
          location = away;
        } else if (how === "foreign scheme") {
          location = "ipc://localhost/is_recording";
        } else if (how === "script window") {
          window.open(away, "_blank");
        }
        setTimeout(() => done([window.__marker, location.origin]), 300);"""

    def test_navigations_away_leave_the_page_in_place(self):
        for how in ("link", "form", "location", "foreign scheme", "script window"):
            with self.subTest(how=how):
                self.assertEqual(self.session.driver.execute_async_script(self.NAVIGATE_AWAY, how),
                                 [how, "trelvik://localhost"])
        self.assertEqual(self.session.call("is_recording"), ["ok", False])
        if os.path.exists(self.opened):
            with open(self.opened) as f:
                self.assertNotIn("example.org", f.read(), "a script's window.open reached the browser")

    def test_a_web_link_opened_in_a_new_window_goes_to_the_system_browser(self):
        from selenium.webdriver.common.by import By
        driver = self.session.driver
        driver.execute_script("""const a = document.createElement("a");
            a.id = "external"; a.href = "https://www.trelvik.com/dashboard"; a.target = "_blank";
            a.textContent = "panel"; a.style = "position:fixed;top:0;left:0;z-index:99999;padding:20px;background:#fff";
            document.body.appendChild(a);""")
        driver.find_element(By.ID, "external").click()
        deadline = time.time() + 15
        while not os.path.exists(self.opened) and time.time() < deadline:
            time.sleep(0.05)
        with open(self.opened) as f:
            self.assertEqual(f.read(), "https://www.trelvik.com/dashboard")
        self.assertEqual(driver.execute_script("return location.origin"), "trelvik://localhost")
        self.assertEqual(len(driver.window_handles), 1)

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


# Reads a raw reply in the page: [is an ArrayBuffer, its length, its SHA-256], and the Content-Type
# of every ipc: reply the bridge fetched for it.
READ_DIGEST = """const [command, args, done] = arguments;
    const fetched = window.fetch, types = [];
    window.fetch = async (...request) => {
      const response = await fetched(...request);
      types.push(response.headers.get("Content-Type"));
      return response;
    };
    window.__TRELVIK_SHELL__.invoke(command, args).then(async (buf) => {
      window.fetch = fetched;
      const hash = await crypto.subtle.digest("SHA-256", buf);
      done([[buf instanceof ArrayBuffer, buf.byteLength,
             Array.from(new Uint8Array(hash)).map(b => b.toString(16).padStart(2, "0")).join("")], types]);
    }, e => { window.fetch = fetched; done([["err", String(e)], types]); });"""


def read_digest(session, command, args):
    return session.driver.execute_async_script(READ_DIGEST, command, args)


# Starts invoke(command, args) in the page with the ipc: reply held back from the bridge until
# the test lets it go: the command has answered, the page has not yet taken the bytes.
HOLD_REPLY = """const [command, args] = arguments;
    const fetched = window.fetch;
    Object.assign(window, {__held: false, __release: false, __outcome: null});
    window.fetch = async (...request) => {
      const response = await fetched(...request);
      if (String(request[0]).endsWith(command)) {
        window.__held = true;
        while (!window.__release) await new Promise(r => setTimeout(r, 10));
      }
      return response;
    };
    window.__TRELVIK_SHELL__.invoke(command, args)
      .then(b => { window.__outcome = ["ok", b.byteLength]; },
            e => { window.__outcome = ["err", String(e)]; })
      .finally(() => { window.fetch = fetched; });"""


def held_read(session, recording, between, command="read_recording", args=None):
    """invoke() of `command` with `between()` run after the command answered and before the page
    takes the reply: ["ok", byte count] or ["err", reason]."""
    driver = session.driver
    driver.execute_script(HOLD_REPLY, command, args or {"id": recording})
    if wait_until(lambda: driver.execute_script("return window.__held || window.__outcome !== null")):
        between()
    driver.execute_script("window.__release = true")
    wait_until(lambda: driver.execute_script("return window.__outcome !== null"), 20)
    return driver.execute_script("return window.__outcome")


class Harness(unittest.TestCase):
    """The shell with a handler of the test's own."""

    def test_without_its_page_extension_a_file_reply_is_streamed(self):
        # The harness has no page-extensions folder beside it, like a program an update left
        # without its module: the page has no claim and the file comes through the scheme.
        root = tempfile.mkdtemp(prefix="trelvik-harness-")
        try:
            path = os.path.join(root, "reply.bin")
            data = os.urandom(3 * 1024 * 1024 + 7)
            with open(path, "wb") as f:
                f.write(data)
            with Xvfb() as x:
                session = Session(HARNESS, environment(x.display, root))
                try:
                    self.assertEqual(session.driver.execute_script(
                        "return typeof window.__TRELVIK_HANDOVER__"), "undefined")
                    digest, reply_types = read_digest(session, "read_file", {"path": path})
                    import hashlib
                    self.assertEqual(digest, [True, len(data), hashlib.sha256(data).hexdigest()])
                    self.assertIn("application/octet-stream", reply_types)
                    self.assertNotIn("application/x-trelvik-handover", reply_types)
                finally:
                    session.close()
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_a_streamed_file_cut_short_rejects_with_its_failure_text(self):
        # The file loses its end after the answer was made: the stream fails at the early end
        # and the page's invoke rejects with the reply's own text, not WebKit's TypeError.
        root = tempfile.mkdtemp(prefix="trelvik-harness-")
        try:
            path = os.path.join(root, "reply.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(1024 * 1024))
            with Xvfb() as x:
                session = Session(HARNESS, environment(x.display, root))
                try:
                    self.assertEqual(held_read(session, None, lambda: None, "read_file",
                                               {"path": path, "cutTo": 1000}),
                                     ["err", "El archivo llegó incompleto."])
                finally:
                    session.close()
        finally:
            shutil.rmtree(root, ignore_errors=True)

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

    def test_subscriptions_survive_a_load_that_turns_into_a_download(self):
        # The load starts but never commits a page: the page and what it listens to stay.
        root = tempfile.mkdtemp(prefix="trelvik-harness-")
        download = ForeignPageServer(b"\0" * 1000, [("Content-Type", "application/octet-stream"),
                                                    ("Content-Disposition", "attachment; filename=data.bin")])
        try:
            with Xvfb() as x, download:
                session = Session(HARNESS, environment(x.display, root))
                try:
                    driver = session.driver
                    driver.execute_async_script(
                        """const done = arguments[0];
                           window.__events = [];
                           window.__TRELVIK_SHELL__.listen("harness-event", e => window.__events.push(e.payload))
                             .then(() => done(true));""")
                    self.assertEqual(session.call("load_uri", {"url": download.url + "data.bin"}), ["ok", None])
                    # Its file written, the load has long started and turned into a download.
                    self.assertTrue(wait_until(lambda: any(
                        "data.bin" in files for _, _, files in os.walk(root))), "no download")
                    self.assertEqual(download.requests, ["/data.bin"])
                    self.assertEqual(session.call("emit_from_worker"), ["ok", None])
                    self.assertTrue(wait_until(lambda: driver.execute_script("return window.__events.length") > 0))
                    self.assertEqual(driver.execute_script("return [location.origin, window.__events]"),
                                     ["trelvik://localhost", [{"from": "worker"}]])
                finally:
                    session.close()
        finally:
            shutil.rmtree(root, ignore_errors=True)


def wait_until(condition, seconds=15):
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.05)
    return condition()


class ForeignPageServer:
    """A page of another origin, served on loopback; `requests` lists the paths asked for."""

    PAGE = b"<!doctype html><title>elsewhere</title><p>elsewhere</p>"

    def __init__(self, page=PAGE, headers=(("Content-Type", "text/html"),)):
        self.page, self.headers, self.requests = page, headers, []

    def __enter__(self):
        page, headers, requests = self.page, self.headers, self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class ForeignPage(unittest.TestCase):
    """A page from elsewhere that ends up in our view must reach none of the program's commands,
    not even while it starts a navigation to the application's origin."""

    # Starts a navigation to the application, fires calls at once, stops the navigation to stay
    # alive and keeps calling for a while.
    ATTACK = """const done = arguments[0];
        const call = () => fetch("ipc://localhost/program_command", {method: "POST", body: "{}",
                                 headers: {"Content-Type": "application/json"}})
          .then(r => r.text().then(t => r.status + " " + t), () => "network");
        const replies = [];
        try { location = "trelvik://localhost/"; } catch (e) { replies.push(Promise.resolve("threw")); }
        for (let i = 0; i < 20; i++) replies.push(call());
        window.stop();
        let left = 30;
        const more = () => {
          replies.push(call());
          if (--left > 0) setTimeout(more, 10);
          else Promise.all(replies).then(r => done([location.href, document.title,
                                                    !!window.__TRELVIK_SHELL__, r]));
        };
        more();"""

    # The ways a page loads or reads another origin's files, each aimed at the application's.
    LOADS = """const done = arguments[0];
        const app = "trelvik://localhost/";
        const element = (tag, attribute, url) => new Promise(resolve => {
          const e = document.createElement(tag);
          e.onload = () => resolve("loaded");
          e.onerror = () => resolve("refused");
          if (tag === "link") e.rel = "stylesheet";
          e[attribute] = url;
          document.body.appendChild(e);
          setTimeout(() => resolve("no answer"), 5000);
        });
        const read = (init) => fetch(app + "index.html", init)
          .then(r => r.text().then(t => "read " + r.type + " " + t.length), () => "refused");
        Promise.all([
          element("img", "src", app + "trelvikLogo.png"),
          element("script", "src", app + "index.html"),
          element("link", "href", app + "index.html"),
          read({}),
          read({mode: "no-cors"}),
          new Promise(resolve => {
            const request = new XMLHttpRequest();
            request.open("GET", app + "index.html");
            request.onload = () => resolve("read " + request.responseText.length);
            request.onerror = () => resolve("refused");
            request.send();
          }),
        ]).then(done);"""

    def foreign_session(self, x, root, foreign):
        log = os.path.join(root, "stderr.log")
        session = Session(HARNESS, environment(x.display, root), ["--foreign-page", foreign.url],
                          wait_for_bridge=False, stderr_path=log)
        self.assertTrue(wait_until(lambda: session.driver.title == "elsewhere"), session.driver.title)
        return session, log

    def test_a_foreign_page_cannot_load_or_read_the_applications_files(self):
        root = tempfile.mkdtemp(prefix="trelvik-foreign-")
        try:
            with Xvfb() as x, ForeignPageServer() as foreign:
                session, _ = self.foreign_session(x, root, foreign)
                try:
                    self.assertEqual(session.driver.execute_async_script(self.LOADS), ["refused"] * 6)
                finally:
                    session.close()
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_a_foreign_page_gets_only_refusals_while_it_navigates_to_the_app(self):
        root = tempfile.mkdtemp(prefix="trelvik-foreign-")
        try:
            with Xvfb() as x, ForeignPageServer() as foreign:
                session, log = self.foreign_session(x, root, foreign)
                try:
                    driver = session.driver
                    href, title, bridge, replies = driver.execute_async_script(self.ATTACK)
                    self.assertEqual((href, title, bridge), (foreign.url, "elsewhere", False))
                    self.assertEqual(len(replies), 50)
                    for reply in replies:
                        self.assertIn(reply.split(" ")[0], ("network", "400", "403"), replies)
                finally:
                    session.close()
                with open(log) as f:
                    self.assertNotIn("program_command ran", f.read())
        finally:
            shutil.rmtree(root, ignore_errors=True)


def program_pid(session):
    """The program the driver started, by its parent."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == session.driver_proc.pid and os.readlink(f"/proc/{entry}/exe") == os.path.realpath(PROGRAM):
                return int(entry)
        except (OSError, ValueError, IndexError):
            continue
    return None


def has_ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


class Quitting(unittest.TestCase):
    """Closing the window ends the process even with save dialogs asked for and queued."""

    def test_closing_with_more_pending_saves_than_workers_ends_and_the_next_start_opens(self):
        root = tempfile.mkdtemp(prefix="trelvik-quit-")
        try:
            with Xvfb() as x:
                env = environment(x.display, root)
                recordings = os.path.join(env["XDG_DATA_HOME"], "com.trelvik.desktop", "recordings")
                os.makedirs(recordings)
                with open(os.path.join(recordings, RECORDING_ID + ".mp3"), "wb") as f:
                    f.write(b"\xff\xfb" * 1000)
                with open(os.path.join(recordings, RECORDING_ID + ".json"), "w") as f:
                    json.dump({"id": RECORDING_ID, "startedAtMs": int(time.time() * 1000),
                               "seconds": 1.0, "finished": True, "systemAudio": False}, f)
                session = Session(PROGRAM, env)
                pid = program_pid(session)
                self.assertIsNotNone(pid)
                try:
                    # More calls than the command workers (at most eight): some wait in the queue.
                    session.driver.execute_script(
                        """for (let i = 0; i < 12; i++)
                             window.__TRELVIK_SHELL__.invoke("save_recording", {id: arguments[0]})
                               .catch(() => {});""", RECORDING_ID)
                    deadline = time.time() + 15
                    while time.time() < deadline and len(subprocess.run(
                            ["xdotool", "search", "--onlyvisible", "--pid", str(pid), ""],
                            env=env, capture_output=True, text=True).stdout.split()) < 2:
                        time.sleep(0.1)
                    session.driver.close()
                    deadline = time.time() + 30
                    while not has_ended(pid) and time.time() < deadline:
                        time.sleep(0.1)
                    self.assertTrue(has_ended(pid), "the program still runs after its window closed")
                finally:
                    try:
                        session.close()
                    except Exception:
                        pass
                again = Session(PROGRAM, env)
                try:
                    self.assertEqual(again.call("is_recording"), ["ok", False])
                finally:
                    again.close()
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
