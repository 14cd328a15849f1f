#!/usr/bin/python3
"""The whole application through the real program: the development build under a private Xvfb
and PulseAudio, against the local backend on its default ports, driven through WebKitWebDriver.

usage: page_flow_test.py DEV_PROGRAM REPO_ROOT

The development build's URLs are fixed to the default ports (54321, 3000), so the run holds
/tmp/trelvik-default-ports.lock while the backend is up: other checkouts run this tier too.
"""
import ctypes
import faulthandler
import fcntl
import hashlib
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

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_app_test import Session, Xvfb, environment  # noqa: E402

PROGRAM, ROOT = (sys.argv[1:3] + [None, None])[:2]
API = "http://localhost:3000"
DEMO = ("demo@trelvik.local", "trelvik-demo")
# The development build's own identifier, apart from the installed program's.
DEV_IDENTIFIER = "com.trelvik.desktop.dev"
WAIT_S = 30


def update_key():
    """The updater key the build made for its build folder (beside the program), the only one the
    development program trusts."""
    return os.path.join(os.path.dirname(os.path.abspath(PROGRAM)), "updater", "development.key")


def shots_folder(name):
    """A fresh folder for the screenshots of test `name`, in the build folder next to the program,
    kept after the run for whoever looks at the screens."""
    folder = os.path.join(os.path.dirname(os.path.abspath(PROGRAM)), "app-tests", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def wait_for(what, check, timeout=WAIT_S, every=0.1):
    """check() until it gives something truthy; fails the test with `what` after `timeout`."""
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = check()
            if last:
                return last
        except WebDriverException as error:
            last = error
        time.sleep(every)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class PortsLock:
    """The default ports are shared by every checkout on this machine. The lock is awaited in a
    blocking call, so the kernel hands it over in turn rather than to whoever polls first."""

    def __init__(self, timeout=600):
        self.timeout = timeout

    def __enter__(self):
        self.file = open("/tmp/trelvik-default-ports.lock", "w")
        started = time.time()

        def expired(*_):
            raise AssertionError(f"timed out after {self.timeout} s waiting for the default ports "
                                 "(held by another checkout's run)")

        previous = signal.signal(signal.SIGALRM, expired)
        signal.alarm(self.timeout)
        try:
            fcntl.flock(self.file, fcntl.LOCK_EX)
        except BaseException:
            self.file.close()
            raise
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)
        if time.time() - started > 1:
            print(f"[waited {time.time() - started:.0f} s for the default ports]", file=sys.stderr)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.file, fcntl.LOCK_UN)
        self.file.close()


def end_with_the_test():
    """For Popen's preexec_fn: the child gets SIGTERM when the test's process dies, so a test
    killed by its time-out leaves no backend holding the shared default ports."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def end_child(proc, grace=10):
    """Asks a child to end; one that has not ended after `grace` seconds is killed."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Pulse:
    """A private PulseAudio server: a null sink as the speakers, its monitor remapped as the
    microphone, and a tone playing into the sink so recordings hold sound. The player asks for a
    short latency: with its default two-second buffer the null sink renders in bursts that long,
    the monitor delivers nothing in between, and a recording stopped within its first second came
    out empty. With `own_microphone` the microphone is the monitor of a sink of its own ("room")
    where the tone plays, so the speakers carry only what others play into them."""

    def __init__(self, root, own_microphone=False):
        self.dir = os.path.join(root, "pulse")
        os.makedirs(os.path.join(self.dir, "run"), mode=0o700)
        socket = os.path.join(self.dir, "native")
        self.env = {"PULSE_SERVER": "unix:" + socket, "PULSE_RUNTIME_PATH": os.path.join(self.dir, "run")}
        config = os.path.join(self.dir, "server.pa")
        microphone = "room" if own_microphone else "meeting"
        with open(config, "w") as f:
            f.write(f"load-module module-native-protocol-unix socket={socket} auth-anonymous=1\n"
                    "load-module module-null-sink sink_name=meeting\n"
                    + ("load-module module-null-sink sink_name=room\n" if own_microphone else "") +
                    f"load-module module-remap-source source_name=mic master={microphone}.monitor\n"
                    "set-default-sink meeting\nset-default-source mic\n")
        self.log = open(os.path.join(self.dir, "pulseaudio.log"), "w")
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
             "--disallow-exit", "--realtime=no", "--high-priority=no", "--log-target=stderr"],
            env=dict(os.environ, **self.env, HOME=self.dir), stdout=self.log, stderr=self.log,
            preexec_fn=end_with_the_test)
        wait_for("PulseAudio", lambda: subprocess.run(["pactl", "info"], env=dict(os.environ, **self.env),
                                                        capture_output=True).returncode == 0, 15)
        tone = os.path.join(self.dir, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", tone, "synth", "600", "sine", "440",
                        "vol", "0.5"], check=True)
        self.player = subprocess.Popen(["paplay", f"--device={microphone}", "--latency-msec=20", tone],
                                       env=dict(os.environ, **self.env),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       preexec_fn=end_with_the_test)

    def close(self):
        for proc in (self.player, self.server):
            end_child(proc)
        self.log.close()


class Backend:
    """backend/start with its control routes, in a data folder of the test's own."""

    def __init__(self, root):
        self.data = os.path.join(root, "backend")
        self.log = open(os.path.join(root, "backend.log"), "w+")
        # Every minute the page asks for is made: the tests count the page's creations, not
        # what the server's one-minute-per-job rule lets through.
        env = dict(os.environ, TRELVIK_BACKEND_DATA=self.data, TRELVIK_BACKEND_TEST="1",
                   TRELVIK_BACKEND_STEP_MS="200", TRELVIK_BACKEND_MINUTE_DEDUPE="0")
        self.proc = subprocess.Popen([os.path.join(ROOT, "backend", "start")], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     preexec_fn=end_with_the_test)
        wait_for("the backend", self.ready, 30)

    def ready(self):
        if self.proc.poll() is not None:
            self.log.seek(0)
            raise AssertionError("the backend ended: " + self.log.read())
        self.log.seek(0)
        return "ready" in self.log.read()

    def control(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(API + path, data=data, method="POST" if data else "GET",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read() or b"null")

    def minutes(self):
        with open(os.path.join(self.data, "minutes.json")) as f:
            return json.load(f)["minutes"]

    def uploads(self, content_type):
        """Paths of the stored objects of `content_type`, from their descriptions beside them."""
        found = []
        for folder, _, files in os.walk(self.data):
            for name in files:
                if name.endswith(".json") and os.path.exists(os.path.join(folder, name[:-5])):
                    try:
                        with open(os.path.join(folder, name)) as f:
                            meta = json.load(f)
                    except ValueError:
                        continue
                    if isinstance(meta, dict) and meta.get("contentType") == content_type:
                        found.append(os.path.join(folder, name[:-5]))
        return found

    def publish(self, program, version, notes, key=None):
        subprocess.run([os.path.join(ROOT, "backend", "publish-update"), program, version, key or update_key(), notes],
                       env=dict(os.environ, TRELVIK_BACKEND_DATA=self.data), check=True,
                       capture_output=True, timeout=60)

    def close(self):
        end_child(self.proc, grace=15)
        self.log.close()


def test_browser(env, root):
    """Makes a small script the system's browser: it writes each URL it is asked to open to a
    file. Returns that file's path."""
    opened = os.path.join(root, "opened-urls.txt")
    script = os.path.join(root, "test-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    os.chmod(script, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "trelvik-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=trelvik-test-browser.desktop\n"
                "x-scheme-handler/https=trelvik-test-browser.desktop\n")
    return opened


class Page:
    """What a user does on the page, through the WebDriver session."""

    def __init__(self, session, shots=None, display=None):
        self.session = session
        self.driver = session.driver
        self.shots = shots
        self.display = display
        self.shot_count = 0

    def shot(self, name):
        """The X screen as `NN-name.png` in the shots folder, when there are both. Taken from the
        X server rather than through the driver: WebKit's screenshot waits for the next painting,
        which a page with nothing moving may not do for minutes."""
        if self.shots is None or self.display is None:
            return
        self.shot_count += 1
        subprocess.run(["import", "-display", self.display, "-window", "root",
                        os.path.join(self.shots, f"{self.shot_count:02d}-{name}.png")],
                       check=True, timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def shot_failure(self):
        """The window as it was when a step failed; the program may have gone by then."""
        try:
            self.shot("FAILED")
        except Exception:
            pass

    def text(self):
        # The DOM's text: WebKit's element text leaves out parts of the header.
        return self.driver.execute_script("return document.body.textContent")

    def wait_text(self, text, timeout=WAIT_S):
        try:
            return wait_for(repr(text), lambda: text in self.text(), timeout)
        except AssertionError as error:
            raise AssertionError(f"{error}\npage text:\n{self.text()}") from None

    def button(self, label):
        """The button whose accessible text or label is `label`."""
        found = self.driver.execute_script(
            """const label = arguments[0];
               return [...document.querySelectorAll("button, [role=button]")].find(b =>
                 b.getAttribute("aria-label") === label || b.textContent.trim() === label ||
                 b.textContent.trim().startsWith(label + " ") || b.title === label) || null;""", label)
        if found is None:
            raise AssertionError(f"no button {label!r} on the page:\n{self.text()}")
        return found

    def click(self, label):
        wait_for(f"button {label!r}", lambda: self.driver.execute_script(
            "return !arguments[0].disabled", self.button(label)))
        self.button(label).click()

    def go(self, label):
        """Opens a tab from the sidebar."""
        self.driver.execute_script(
            """[...document.querySelectorAll("nav button")].find(b =>
                 b.textContent.startsWith(arguments[0])).click();""", label)

    def nav_text(self, label):
        return self.driver.execute_script(
            """return [...document.querySelectorAll("nav button")].find(b =>
                 b.textContent.startsWith(arguments[0]))?.textContent ?? null;""", label)

    def open_minute(self, title):
        row = self.driver.execute_script(
            """return [...document.querySelectorAll("[role=button]")].find(r =>
                 r.querySelector("h3")?.textContent === arguments[0]) ?? null;""", title)
        if row is None:
            raise AssertionError(f"no minute {title!r} in the list:\n{self.text()}")
        row.click()

    def sign_in(self, email, password):
        field = wait_for("the sign-in form", lambda: self.driver.find_elements(By.ID, "login-email"))[0]
        field.send_keys(email)
        self.driver.find_element(By.ID, "login-password").send_keys(password)
        self.click("Entrar")
        self.wait_text("Grabación en vivo")

    def record(self, seconds):
        self.click("Iniciar grabación")
        self.wait_text("GRABANDO REUNIÓN")
        wait_for(f"{seconds} s of recording", lambda: f"00:{seconds:02d}" in self.text(), seconds + 30)


def desktop(case, prefix, own_microphone=False):
    """Gives the test class `case` a private desktop for its run: a temporary folder (`root`),
    the default ports, Xvfb, PulseAudio (`own_microphone` as in Pulse), the local backend and the
    program's environment (`env`). Each piece is taken down by a class cleanup, also when a later
    one fails to start."""
    case.root = tempfile.mkdtemp(prefix=prefix)
    case.addClassCleanup(shutil.rmtree, case.root, ignore_errors=True)
    case.ports = PortsLock().__enter__()
    case.addClassCleanup(case.ports.__exit__)
    case.xvfb = Xvfb().__enter__()
    case.addClassCleanup(case.xvfb.__exit__)
    case.pulse = Pulse(case.root, own_microphone)
    case.addClassCleanup(case.pulse.close)
    case.backend = Backend(case.root)
    case.addClassCleanup(case.backend.close)
    case.env = dict(environment(case.xvfb.display, case.root), **case.pulse.env)


class FullFlow(unittest.TestCase):
    """Sign in, record, generate, find and open the minute, settings, sign out."""

    @classmethod
    def setUpClass(cls):
        desktop(cls, "trelvik-flow-")
        cls.opened = test_browser(cls.env, cls.root)

    def test_sign_in_record_generate_open_settings_sign_out(self):
        session = Session(PROGRAM, self.env)
        page = Page(session, shots_folder("page-flow"), self.xvfb.display)
        try:
            page.sign_in(*DEMO)
            page.shot("signed-in")
            self.assertEqual(page.nav_text("Mis actas"), "Mis actas")  # no minutes yet, no badge

            started = time.time()
            page.record(3)
            page.shot("recording")
            page.click("Detener grabación")
            page.wait_text("Grabación completada")
            recorded_at_most = time.time() - started
            session.driver.find_element(By.ID, "acta-title").send_keys("Comité semanal")
            page.shot("recorded")
            page.click("Generar acta con IA")
            page.wait_text("¡Acta generada con éxito!")
            page.shot("generated")

            saved = self.backend.minutes()
            self.assertEqual(len(saved), 1)
            minute = saved[0]
            # What reached the backend is the recording: the tone, from about when the counter
            # passed 00:02 (less the capture's latency) up to no later than the stop's answer.
            [audio] = self.backend.uploads("audio/mpeg")
            self.assertGreaterEqual(mp3_seconds(audio), 1.5)
            self.assertLessEqual(mp3_seconds(audio), recorded_at_most + 0.2)
            self.assertGreater(mp3_mean_volume_db(audio), -30)
            wait_for("the badge", lambda: page.nav_text("Mis actas") == "Mis actas1")

            page.go("Mis actas")
            page.wait_text("Historial de actas")
            page.wait_text(minute["title"])
            self.assertIn("Grabación", page.text())
            self.assertIn("Hoy", page.text())
            page.shot("minutes")
            page.open_minute(minute["title"])
            wait_for("the browser to be asked", lambda: os.path.exists(self.opened))
            with open(self.opened) as f:
                self.assertEqual(f.read().split(), [f"{API}/actas/{minute['id']}"])

            page.go("Ajustes")
            page.wait_text("Trelvik Desktop, versión 0.1.5. Asistente Ejecutivo de Reuniones")
            self.assertIn("Linux PulseAudio / PipeWire", page.text())
            self.assertIn("Plan Profesional, sesión activa", page.text())
            page.shot("settings")

            session.driver.find_element(By.CSS_SELECTOR, "aside button[title='Cerrar sesión']").click()
            wait_for("the sign-in form", lambda: session.driver.find_elements(By.ID, "login-email"))
            page.shot("signed-out")
        except Exception:
            page.shot_failure()
            raise
        finally:
            session.close()


def mp3_seconds(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                           capture_output=True, text=True, check=True, timeout=30)
    return float(probe.stdout)


def mp3_mean_volume_db(path):
    """The mean volume of an MP3's samples in dB below full scale, through ffmpeg."""
    run = subprocess.run(["ffmpeg", "-nostdin", "-i", path, "-af", "volumedetect", "-f", "null", "-"],
                         capture_output=True, text=True, check=True, timeout=30)
    line = next(l for l in run.stderr.splitlines() if "mean_volume:" in l)
    return float(line.split("mean_volume:")[1].split()[0])


def newer_build(program, path, version):
    """The same program reporting `version`: its version texts rewritten in place (same length),
    which is all that tells two of our builds apart for the updater."""
    with open(program, "rb") as f:
        data = f.read()
    old, new = b"0.1.5\0", version.encode() + b"\0"
    assert len(old) == len(new) and data.count(old) >= 1, "the program holds no version text"
    with open(path, "wb") as f:
        f.write(data.replace(old, new))
    os.chmod(path, 0o755)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def processes_of(program):
    """Pids of the running processes started from `program`."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def end_process(pid):
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        return
    def ended():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except FileNotFoundError:
            return True

    wait_for(f"process {pid} to end", ended, 15)


class UpdateEndToEnd(unittest.TestCase):
    """A newer signed build published in the release bucket: offered, refused while recording,
    installed after the stop, restarted into, and then the version the program shows."""

    @classmethod
    def setUpClass(cls):
        desktop(cls, "trelvik-update-")
        # The updater replaces the program file it runs from, so the test runs a copy.
        os.makedirs(os.path.join(cls.root, "bin"))
        cls.installed = os.path.join(cls.root, "bin", "trelvik-desktop-dev")
        shutil.copy2(PROGRAM, cls.installed)
        cls.newer = os.path.join(cls.root, "trelvik-desktop-0.1.6")
        newer_build(PROGRAM, cls.newer, "0.1.6")
        cls.backend.publish(cls.newer, "0.1.6", "Mejoras de prueba.\nSegunda línea.")

    @classmethod
    def tearDownClass(cls):
        for pid in processes_of(cls.installed):
            end_process(pid)

    def downloads(self):
        return [r for r in self.backend.control("/__control/requests")
                if r["method"] == "GET" and "trelvik-desktop-0.1.6" in r["path"]]

    def test_update_waits_for_the_recording_then_installs_and_restarts(self):
        original = digest(self.installed)
        shots = shots_folder("update")
        # The driver's standard error, which the program and the one it restarts inherit.
        stderr = os.path.join(self.root, "program-stderr.log")
        session = Session(self.installed, self.env, stderr_path=stderr)
        page = Page(session, shots, self.xvfb.display)
        try:
            page.sign_in(*DEMO)
            page.wait_text("Hay una versión nueva de Trelvik (0.1.6).")
            self.assertIn("Mejoras de prueba.\nSegunda línea.", page.text())
            page.shot("offered")

            page.record(1)
            page.click("Actualizar")
            page.wait_text("Hay una grabación en curso. La actualización te espera: instálala cuando "
                           "termines la reunión.")
            page.shot("refused-while-recording")
            self.assertIn("Hay una versión nueva de Trelvik (0.1.6).", page.text())
            self.assertEqual(self.downloads(), [])
            self.assertEqual(digest(self.installed), original)

            page.click("Detener grabación")
            page.wait_text("Grabación completada")
            page.shot("recording-stopped")
            old = set(processes_of(self.installed))
            page.click("Actualizar")
            # The program replaces itself and starts again without the test's driver.
            wait_for("the new program file", lambda: digest(self.installed) == digest(self.newer))
            try:
                restarted = wait_for("the restarted program", lambda: set(processes_of(self.installed)) - old)
            except AssertionError as error:
                with open(stderr) as f:
                    raise AssertionError(f"{error}\nthe programs' standard error:\n{f.read()[-3000:]}") from None
            self.assertEqual(len(self.downloads()), 1)
        except Exception:
            page.shot_failure()
            raise
        finally:
            try:
                session.close()
            except Exception:
                pass  # the program it drove has gone
        for pid in restarted:
            end_process(pid)

        session = Session(self.installed, self.env)
        page = Page(session, shots, self.xvfb.display)
        page.shot_count = 10
        try:
            page.wait_text("Grabación en vivo")  # still signed in
            self.assertNotIn("Hay una versión nueva", page.text())
            page.shot("restarted")
            page.go("Ajustes")
            page.wait_text("Trelvik Desktop, versión 0.1.6. Asistente Ejecutivo de Reuniones")
            page.shot("new-version")
        except Exception:
            page.shot_failure()
            raise
        finally:
            session.close()


if __name__ == "__main__":
    faulthandler.register(signal.SIGUSR1)  # kill -USR1 shows where a stuck run waits
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
