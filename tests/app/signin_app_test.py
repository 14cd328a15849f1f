#!/usr/bin/python3
"""Sign-in through the real program (development profile) under a private Xvfb, driven through
WebKitWebDriver, against the local backend on the profile's own ports (54321 and 3000).

Those ports are the same for every worktree, so the whole run holds
/tmp/trelvik-default-ports.lock. The program's opener goes to tests/app/test_browser.py, the
default http handler of a private XDG configuration, which follows the local backend's consent
page and starts the program a second time with the returned link.

usage: signin_app_test.py DEV_PROGRAM REPO_ROOT
"""
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.common.options import ArgOptions

PROGRAM = os.path.abspath(sys.argv.pop(1))
ROOT = os.path.abspath(sys.argv.pop(1))
sys.path.insert(0, os.path.join(ROOT, "tests", "app"))
from page_flow_test import end_child  # noqa: E402
from shell_app_test import Xvfb, free_port  # noqa: E402

LOCK = "/tmp/trelvik-default-ports.lock"
CONTROL = "http://127.0.0.1:3000/__control"
DEMO = ("demo@trelvik.local", "trelvik-demo")


def wait_until(what, probe, timeout=20):
    deadline = time.time() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def control(path, body=None):
    request = urllib.request.Request(f"{CONTROL}/{path}", method="POST" if body is not None else "GET",
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.load(answer)


def hold_default_ports():
    lock = open(LOCK, "w")
    deadline = time.time() + 600
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return lock
        except BlockingIOError:
            if time.time() > deadline:
                raise RuntimeError(f"{LOCK} stayed held for 10 minutes")
            time.sleep(0.5)


class LocalBackend:
    def __enter__(self):
        self.data = tempfile.mkdtemp(prefix="trelvik-app-backend-")
        env = dict(os.environ, TRELVIK_BACKEND_TEST="1", TRELVIK_BACKEND_DATA=self.data)
        self.proc = subprocess.Popen([os.path.join(ROOT, "backend", "start")], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        deadline = time.time() + 60
        seen = []
        for line in self.proc.stdout:
            seen.append(line)
            if line.strip() == "ready":
                return self
            if time.time() > deadline:
                break
        self.proc.kill()
        raise RuntimeError("the local backend did not start:\n" + "".join(seen))

    def __exit__(self, *exc):
        end_child(self.proc)
        shutil.rmtree(self.data, ignore_errors=True)


class SignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lock = hold_default_ports()
        cls.backend = LocalBackend().__enter__()
        cls.x = Xvfb().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__()
        cls.backend.__exit__()
        cls.lock.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="trelvik-app-signin-")
        self.browser_dir = os.path.join(self.dir, "browser")
        env = {
            "PATH": "/usr/bin:/bin",
            "DISPLAY": self.x.display,
            "HOME": os.path.join(self.dir, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "run"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "TRELVIK_TEST_BROWSER_DIR": self.browser_dir,
        }
        for key in ("HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
            os.makedirs(env[key], mode=0o700)
        os.makedirs(self.browser_dir)
        # The system browser of this private desktop: the test's own.
        applications = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "trelvik-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec=/usr/bin/python3 {os.path.join(ROOT, 'tests', 'app', 'test_browser.py')} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
        with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=trelvik-test-browser.desktop\n"
                    "x-scheme-handler/https=trelvik-test-browser.desktop\n")
        self.env = env
        self.port = free_port()
        self.driver_proc = subprocess.Popen(["/usr/bin/WebKitWebDriver", f"--port={self.port}"], env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.driver = None
        control("scenario", {"clear": True})
        control("reset-requests", {})

    def tearDown(self):
        self.quit()
        self.driver_proc.terminate()
        self.driver_proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)

    # The program ---------------------------------------------------------------------------

    def start(self, *args):
        options = ArgOptions()
        options.set_capability("webkitgtk:browserOptions", {"binary": PROGRAM, "args": ["--automation", *args]})
        deadline = time.time() + 20
        while True:
            try:
                self.driver = webdriver.Remote(f"http://127.0.0.1:{self.port}", options=options)
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        self.driver.set_script_timeout(20)

    def programs(self):
        """The programs the driver started that still run."""
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if parent == self.driver_proc.pid:
                found.append(int(entry))
        return found

    def quit(self):
        """Ends the session and waits for the program to end: a start while it still ran would
        hand its link over to it instead of opening a window."""
        if self.driver:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        try:
            wait_until("the program to end", lambda: not self.programs(), timeout=15)
        except AssertionError:
            for pid in self.programs():
                os.kill(pid, signal.SIGKILL)

    def find(self, xpath, timeout=20):
        def probe():
            found = self.driver.find_elements(By.XPATH, xpath)
            return found[0] if found and found[0].is_displayed() else None
        try:
            return wait_until(xpath, probe, timeout)
        except AssertionError:
            # What the window showed instead, for whoever reads the failure.
            shots = os.path.join(ROOT, "build", "app-tests")
            os.makedirs(shots, exist_ok=True)
            self.driver.save_screenshot(os.path.join(shots, f"FAILED-{self._testMethodName}.png"))
            raise

    def button(self, text):
        return self.find(f"//button[normalize-space()='{text}']")

    def signed_in_as(self, email):
        self.find(f"//*[normalize-space()='{email}']")

    def wait_for_sign_in_screen(self):
        self.find("//h1[contains(normalize-space(), 'Tú hablas.')]")

    # The test browser ----------------------------------------------------------------------

    def browser_will(self, account, launch):
        with open(os.path.join(self.browser_dir, "browser.json"), "w") as f:
            json.dump({"account": account, "launch": PROGRAM if launch else None}, f)

    def browser_log(self):
        try:
            with open(os.path.join(self.browser_dir, "log.jsonl")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def requests(self, path):
        return [r for r in control("requests") if r["path"] == path]

    # Tests ---------------------------------------------------------------------------------

    def test_the_form_signs_in_and_api_me_goes_through_the_shells_fetch(self):
        self.start()
        self.wait_for_sign_in_screen()
        self.find("//input[@id='login-email']").send_keys(DEMO[0])
        self.find("//input[@id='login-password']").send_keys(DEMO[1])
        self.button("Entrar").click()
        self.signed_in_as(DEMO[0])
        token = self.requests("/auth/v1/token?grant_type=password")
        self.assertEqual(len(token), 1)
        # The hosted backend is reached by the web view's own fetch, from the program's origin.
        self.assertEqual(token[0]["headers"].get("origin"), "trelvik://localhost")
        me = wait_until("GET /api/me", lambda: self.requests("/api/me"))
        self.assertRegex(me[0]["headers"]["authorization"], r"^Bearer ey")
        # The maker's API through the HTTP plug-in: a request from the native side, no origin.
        self.assertNotIn("origin", me[0]["headers"])

        self.button("Cerrar sesión").click()
        self.wait_for_sign_in_screen()
        self.assertEqual(len(self.requests("/auth/v1/logout?scope=global")), 1)

    def test_sign_out_with_the_backend_stopped_signs_out(self):
        self.start()
        self.wait_for_sign_in_screen()
        self.find("//input[@id='login-email']").send_keys(DEMO[0])
        self.find("//input[@id='login-password']").send_keys(DEMO[1])
        self.button("Entrar").click()
        self.signed_in_as(DEMO[0])
        stored = "return Object.keys(localStorage).filter(k => k.startsWith('sb-localhost-auth-token'))"
        self.assertEqual(self.driver.execute_script(stored), ["sb-localhost-auth-token"])
        type(self).backend.__exit__()
        try:
            # The user card's button: an icon with the title.
            self.find("//aside//button[@title='Cerrar sesión']").click()
            self.wait_for_sign_in_screen()
            self.assertEqual(self.driver.execute_script(stored), [])
            self.driver.refresh()
            self.wait_for_sign_in_screen()
            self.assertEqual(self.driver.execute_script(stored), [])
        finally:
            type(self).backend = LocalBackend().__enter__()

    def test_provider_sign_in_returns_through_a_second_start(self):
        self.browser_will("demo@trelvik.local", launch=True)
        self.start()
        self.wait_for_sign_in_screen()
        self.button("Continuar con Google").click()
        self.signed_in_as(DEMO[0])
        log = self.browser_log()
        self.assertTrue(log[0]["opened"].startswith("http://localhost:54321/auth/v1/authorize?provider=google"), log)
        self.assertTrue(log[1]["returned"].startswith("trelvik-desktop://auth/callback?code="), log)
        wait_until("the second start to end", lambda: any("launched" in e for e in self.browser_log()))
        self.assertEqual(self.browser_log()[2], {"launched": 0})
        self.assertEqual(len(self.requests("/auth/v1/token?grant_type=pkce")), 1)

    def test_a_start_with_the_return_url_signs_in_from_the_launch_urls(self):
        self.browser_will("lite@trelvik.local", launch=False)
        self.start()
        self.wait_for_sign_in_screen()
        self.button("Continuar con Apple").click()
        self.button("Termina en Apple...")
        returned = wait_until("the browser's return URL",
                              lambda: next((e["returned"] for e in self.browser_log() if "returned" in e), None))
        self.quit()
        # The browser starts the program anew with the link; the code verifier waited in the
        # web view's storage.
        self.start(returned)
        self.signed_in_as("lite@trelvik.local")
        self.assertEqual(len(self.requests("/auth/v1/token?grant_type=pkce")), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
