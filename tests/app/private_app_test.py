#!/usr/bin/python3
"""What the development program keeps from other users of the machine: its files, and its
executable. The development build under a private Xvfb and PulseAudio, against the local backend
on its default ports, driven through WebKitWebDriver.

usage: private_app_test.py DEV_PROGRAM REPO_ROOT
"""
import faulthandler
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_flow_test import (DEMO, DEV_IDENTIFIER, PROGRAM, ROOT, Page, desktop, digest,  # noqa: E402
                            newer_build, processes_of, shots_folder, wait_for)
from shell_app_test import Session, environment  # noqa: E402

OLD_RECORDING = "18c2f0a1b2c-0"


def loose_entries(root):
    """Every file and folder from `root` down (root included) that the group or others may use,
    as (path, octal mode). Links are not followed."""
    loose = []
    for folder, folders, files in os.walk(root):
        for path in [folder] + [os.path.join(folder, name) for name in folders + files]:
            info = os.lstat(path)
            if not stat.S_ISLNK(info.st_mode) and info.st_mode & 0o077:
                loose.append((os.path.relpath(path, root), oct(info.st_mode & 0o7777)))
    return sorted(set(loose))


def processes_with(variable, value):
    """Pids of the processes whose environment holds variable=value: the program, its web
    view's processes and whatever else it started, which outlive it for a moment."""
    wanted = f"{variable}={value}".encode()
    pids = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def earlier_version_files(env):
    """What a version that ran with the session's umask left: open folders, a recording and its
    metadata, page storage and cache files that every local user could read."""
    data = os.path.join(env["XDG_DATA_HOME"], DEV_IDENTIFIER)
    cache = os.path.join(env["XDG_CACHE_HOME"], DEV_IDENTIFIER)
    for folder in (os.path.join(data, "recordings"), os.path.join(data, "localstorage"),
                   os.path.join(cache, "WebKitCache")):
        os.makedirs(folder, mode=0o755, exist_ok=True)
    left = [os.path.join(data, "recordings", OLD_RECORDING + ".mp3"),
            os.path.join(data, "recordings", OLD_RECORDING + ".json"),
            os.path.join(data, "localstorage", "trelvik_localhost_0.localstorage"),
            os.path.join(cache, "WebKitCache", "old-entry")]
    meta = {"id": OLD_RECORDING, "startedAtMs": int(time.time() * 1000) - 60_000, "seconds": 4.0,
            "finished": True, "systemAudio": False}
    for path in left:
        with open(path, "w") as f:
            f.write(json.dumps(meta, indent=2) if path.endswith(".json") else "x")
        os.chmod(path, 0o644)
    for folder in (data, cache):
        for sub, _, _ in os.walk(folder):
            os.chmod(sub, 0o755)
    return data, cache, left


class PrivateFiles(unittest.TestCase):
    """With the usual umask 022: files of an earlier version, a sign-in, a recording, the program
    quits; nothing under its data and cache folders is left to the group or others."""

    @classmethod
    def setUpClass(cls):
        desktop(cls, "trelvik-private-", own_microphone=True)

    def setUp(self):
        self.umask = os.umask(0o022)  # the program inherits it through the driver
        self.addCleanup(os.umask, self.umask)

    def test_recordings_session_and_cache_are_the_users_alone(self):
        data, cache, left = earlier_version_files(self.env)
        session = Session(PROGRAM, self.env)
        page = Page(session, shots_folder("private"), self.xvfb.display)
        try:
            page.sign_in(*DEMO)
            page.record(2)
            page.click("Detener grabación")
            page.wait_text("Grabación completada")
            page.shot("recorded")
        except Exception:
            page.shot_failure()
            session.close()
            raise
        session.close()  # closing window "main" quits the program
        wait_for("the program and its web view's processes to end",
                 lambda: not processes_with("XDG_DATA_HOME", self.env["XDG_DATA_HOME"]), 30)

        recordings = os.listdir(os.path.join(data, "recordings"))
        self.assertEqual(len([n for n in recordings if n.endswith(".mp3")]), 2, recordings)
        stored = [os.path.join(folder, name) for folder, _, files in os.walk(data) for name in files
                  if "recordings" not in folder and name != "trelvik_localhost_0.localstorage"]
        self.assertTrue(stored, "the web view stored nothing: the check would prove nothing")
        for path in left:
            self.assertTrue(os.path.exists(path), f"{path} was tightened, not removed")
        self.assertEqual(loose_entries(data), [], f"under {data}")
        self.assertEqual(loose_entries(cache), [], f"under {cache}")


def is_minisign_key(path):
    with open(path, errors="replace") as f:
        return f.read(64).startswith("untrusted comment: minisign")


def committed_secret_keys():
    """Every minisign secret key in the repository."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "*.key"], capture_output=True, text=True,
                            check=True, timeout=30).stdout.split()
    keys = [os.path.join(ROOT, path) for path in listed if is_minisign_key(os.path.join(ROOT, path))]
    assert keys, "no committed key found: the test would prove nothing"
    return keys


class CommittedKeysRefused(unittest.TestCase):
    """A newer build signed with any key whose secret half is in the repository, published where
    the development program looks for updates: offered, but refused on installing, and the
    program's file stays as it was."""

    @classmethod
    def setUpClass(cls):
        desktop(cls, "trelvik-keys-")
        # The updater replaces the program file it runs from, so the test runs a copy.
        os.makedirs(os.path.join(cls.root, "bin"))
        cls.installed = os.path.join(cls.root, "bin", "trelvik-desktop-dev")
        shutil.copy2(PROGRAM, cls.installed)
        cls.newer = os.path.join(cls.root, "trelvik-desktop-0.1.6")
        newer_build(PROGRAM, cls.newer, "0.1.6")

    @classmethod
    def tearDownClass(cls):
        for pid in processes_of(cls.installed):
            os.kill(pid, signal.SIGTERM)

    def test_an_update_signed_with_a_committed_key_is_not_installed(self):
        original = digest(self.installed)
        shots = shots_folder("committed-keys")
        for key in committed_secret_keys():
            name = os.path.splitext(os.path.basename(key))[0]
            with self.subTest(key=os.path.relpath(key, ROOT)):
                self.backend.publish(self.newer, "0.1.6", "Firmada con una clave del repositorio.", key)
                env = dict(environment(self.xvfb.display, os.path.join(self.root, name)), **self.pulse.env)
                session = Session(self.installed, env)
                page = Page(session, shots, self.xvfb.display)
                try:
                    page.sign_in(*DEMO)
                    page.wait_text("Hay una versión nueva de Trelvik (0.1.6).")
                    page.click("Actualizar")
                    page.wait_text("La actualización está firmada con otra clave que la esperada.")
                    page.shot(f"refused-{name}")
                    self.assertIn("Hay una versión nueva de Trelvik (0.1.6).", page.text())
                    self.assertEqual(digest(self.installed), original)
                except Exception:
                    page.shot_failure()
                    raise
                finally:
                    session.close()
        self.assertEqual(digest(self.installed), original)


if __name__ == "__main__":
    faulthandler.register(signal.SIGUSR1)  # kill -USR1 shows where a stuck run waits
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
