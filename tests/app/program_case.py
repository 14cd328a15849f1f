"""A test case that drives the development program with a profile of its own: its own session in
the page and its own recordings folder, one or more starts of the program, screenshots numbered
across them. The class using it sets up the desktop (`page_flow_test.desktop`) and `shots`."""
import json
import os
import tempfile
import unittest

import page_flow_test
from page_flow_test import DEMO, DEV_IDENTIFIER, Page, wait_for
from shell_app_test import Session, environment

# Every WebDriver request ends within this time, so a hung program fails the case instead of
# hanging the run (scripts may take up to 60 s, Session's script timeout).
HTTP_TIMEOUT_S = 75


def program_processes(session):
    """The program that `session`'s driver started (its child running the program)."""
    pids = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent == session.driver_proc.pid and os.readlink(f"/proc/{entry}/exe") == page_flow_test.PROGRAM:
                pids.append(int(entry))
        except (OSError, ValueError):
            pass
    return pids


class ProgramCase(unittest.TestCase):
    shots = None

    def setUp(self):
        # A short path: the program's instance socket lives under it.
        home = tempfile.mkdtemp(dir=self.root, prefix="p")
        os.rmdir(home)
        self.env = dict(environment(self.xvfb.display, home), **self.pulse.env)
        self.recordings = os.path.join(self.env["XDG_DATA_HOME"], DEV_IDENTIFIER, "recordings")
        self.sessions = []
        self.started = self.step = 0
        self.short = "_".join(self._testMethodName.split("_")[1:3])

    def tearDown(self):
        for session in list(self.sessions):
            try:  # what the window showed last, for whoever reads a failure
                self.shot(Page(session, self.shots, self.xvfb.display), "end")
            except Exception:
                pass
            self.end(session)

    def start(self):
        self.started += 1
        errors = os.path.join(self.env["HOME"], f"program-{self.started}.err")
        try:
            session = Session(page_flow_test.PROGRAM, self.env, stderr_path=errors, http_timeout=HTTP_TIMEOUT_S)
        except Exception as error:
            with open(errors, errors="replace") as f:
                raise AssertionError(f"the program did not start ({error!r}); it wrote:\n{f.read()[-3000:]}") from None
        self.sessions.append(session)
        return session, Page(session, self.shots, self.xvfb.display)

    def end(self, session):
        if session in self.sessions:
            self.sessions.remove(session)
            try:
                session.close()
            except Exception:
                pass  # the program it drove has gone

    def shot(self, page, what):
        """The X screen as `<case>-NN-<what>.png`, numbered across the case's program starts."""
        page.shot_count = self.step
        page.shot(f"{self.short}-{what}")
        self.step = page.shot_count

    def signed_in(self):
        session, page = self.start()
        page.sign_in(*DEMO)
        return session, page

    def files(self):
        """The recordings folder: {recording id: metadata} of those with an MP3 beside them."""
        if not os.path.isdir(self.recordings):
            return {}
        found = {}
        for name in os.listdir(self.recordings):
            stem, extension = os.path.splitext(name)
            if extension == ".json" and os.path.exists(os.path.join(self.recordings, stem + ".mp3")):
                try:
                    with open(os.path.join(self.recordings, name)) as f:
                        found[stem] = json.load(f)
                except ValueError:
                    pass  # being rewritten in place this moment
        return found

    def only_recording(self):
        found = wait_for("one recording on disk", lambda: list(self.files().items()) if len(self.files()) == 1
                         else None, 10)
        return found[0][0], os.path.join(self.recordings, found[0][0] + ".mp3")
