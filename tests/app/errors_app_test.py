#!/usr/bin/python3
"""Failures in the real program (WebKitGTK) end in a true Spanish sentence with no English word on
the screen: a sign-in whose token request hangs or answers 503, a job creation answered with a
body that is not JSON, a session ended on the server, and the maker's web API unreachable.

usage: errors_app_test.py DEV_PROGRAM REPO_ROOT

The development build under a private Xvfb and PulseAudio, against the local backend on its
default ports (page_flow_test.desktop). Screenshots of each end go to app-tests/errors/ beside
DEV_PROGRAM.
"""
import json
import os
import re
import sys
import tempfile
import unittest
import urllib.request
from contextlib import contextmanager

PROGRAM, ROOT = [os.path.abspath(a) for a in sys.argv[1:3]]
sys.argv[1:3] = []
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_flow_test  # noqa: E402
from page_flow_test import DEMO, Page, desktop, shots_folder, wait_for  # noqa: E402
from shell_app_test import Session, environment, free_port  # noqa: E402

page_flow_test.PROGRAM, page_flow_test.ROOT = PROGRAM, ROOT  # as if it had our arguments

CONNECTION = "No pudimos conectar con Trelvik. Revisa tu conexión e intenta de nuevo."
SERVICE = "El servicio de Trelvik no responde. Intenta de nuevo en unos minutos."
CREDENTIALS = "Correo o contraseña incorrectos."
START_FAILED = "No pudimos iniciar la generación del acta."
SESSION_ENDED = "Tu sesión terminó. Vuelve a iniciar sesión para seguir."
AUTH = "http://localhost:54321"
# The backend's sign-in timer: the page gives up on an unanswered token request after this.
SIGN_IN_LIMIT_S = 30
# Access tokens this short make the backend client renew the session at each of its 30-second
# ticks, so a session ended on the server meets its refused refresh within one tick.
TOKEN_TTL_S = 60

# Words of the engines' and transports' English (parsers, fetch, curl, the web view's form
# bubbles) that no Spanish screen of the program holds.
ENGLISH = set("""
    the to of and is was after not could couldn't can't cannot failed failure connect connection
    server timed timeout out fetch aborted abort load network request property expected position
    unexpected unrecognized token json parse undefined object read service unavailable invalid
    login credentials fill field enter address please this with from resolve refused reset peer
    empty reply operation signal expired missing port host couldn reached internal
    """.split())


def english_words(text):
    return sorted({w for w in re.findall(r"[a-zA-ZÀ-ÿ']+", text.lower()) if w in ENGLISH})


def anon_key():
    with open(os.path.join(ROOT, "config", "profiles", "development.json")) as f:
        return json.load(f)["supabaseAnonKey"]


@contextmanager
def backend_settings(**values):
    """The local backend reads its settings from the environment it starts in."""
    saved = {key: os.environ.get(key) for key in values}
    os.environ.update({key: str(value) for key, value in values.items()})
    try:
        yield
    finally:
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value


class ErrorsCase(unittest.TestCase):
    """Each case starts the program with a profile of its own (signed out, nothing stored)."""

    def start(self):
        env = dict(environment(self.xvfb.display, tempfile.mkdtemp(dir=self.root)), **self.pulse.env)
        self.session = Session(PROGRAM, env)
        self.addCleanup(self.session.close)
        self.page = Page(self.session, self.shots, self.xvfb.display)
        self.page.shot_count = len(os.listdir(self.shots))
        return self.page

    def screen_text(self):
        """What the window shows (hidden elements left out)."""
        return self.session.driver.execute_script("return document.body.innerText")

    def ends_on(self, sentence, name, timeout=20):
        """Waits for `sentence` on the screen; then the screen holds no English word."""
        try:
            wait_for(repr(sentence), lambda: sentence in self.screen_text(), timeout)
        except AssertionError:
            self.page.shot_failure()
            raise AssertionError(f"{sentence!r} did not show; the screen read:\n{self.screen_text()}") from None
        self.page.shot(name)
        text = self.screen_text()
        self.assertEqual(english_words(text), [], text)
        return text

    def type_credentials(self):
        driver = self.session.driver
        field = wait_for("the sign-in form", lambda: driver.find_elements("id", "login-email"))[0]
        field.send_keys(DEMO[0])
        driver.find_element("id", "login-password").send_keys(DEMO[1])
        self.page.click("Entrar")


class SignInAndSession(ErrorsCase):
    @classmethod
    def setUpClass(cls):
        with backend_settings(TRELVIK_BACKEND_TOKEN_TTL_S=TOKEN_TTL_S):
            desktop(cls, "trelvik-errors-")
        cls.shots = shots_folder("errors")

    def setUp(self):
        self.backend.control("/__control/scenario", {"clear": True})

    def fault(self, **fault):
        self.backend.control("/__control/scenario", {"faults": [fault]})

    def test_an_unanswered_token_request_says_it_could_not_connect(self):
        page = self.start()
        self.fault(method="POST", path="/auth/v1/token", hang=True)
        self.type_credentials()
        text = self.ends_on(CONNECTION, "sign-in-hung", timeout=SIGN_IN_LIMIT_S + 20)
        self.assertNotIn(CREDENTIALS, text)
        self.assertTrue(page.button("Entrar"))  # the form is free again

    def test_a_503_token_request_says_the_service_does_not_answer(self):
        self.start()
        self.fault(method="POST", path="/auth/v1/token", status=503, body={"message": "Service Unavailable"})
        self.type_credentials()
        self.assertNotIn(CREDENTIALS, self.ends_on(SERVICE, "sign-in-503"))

    def test_a_job_creation_answered_with_no_json_says_the_generation_did_not_start(self):
        page = self.start()
        page.sign_in(*DEMO)
        page.record(2)
        page.click("Detener grabación")
        page.wait_text("Grabación completada")
        self.fault(method="POST", path="/api/generation-jobs/audio", status=201,
                   body='{"job": {"id": "job-1", "status": "queued"', contentType="application/json")
        page.click("Generar acta con IA")
        self.ends_on(START_FAILED, "job-creation-not-json")
        self.assertIn("No pudimos procesar el acta", self.screen_text())

    def test_a_session_ended_on_the_server_returns_to_sign_in_saying_so(self):
        page = self.start()
        page.sign_in(*DEMO)
        stored = json.loads(self.session.driver.execute_script(
            "return localStorage.getItem('sb-localhost-auth-token')"))
        # Another device signs the account out everywhere: this session's refresh token is gone.
        request = urllib.request.Request(
            f"{AUTH}/auth/v1/logout?scope=global", method="POST", data=b"{}",
            headers={"apikey": anon_key(), "Authorization": f"Bearer {stored['access_token']}",
                     "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            self.assertEqual(answer.status, 204)
        # Within one refresh tick, well before the access token runs out.
        self.ends_on(SESSION_ENDED, "session-ended", timeout=45)
        self.assertTrue(self.session.driver.find_elements("id", "login-email"))
        self.assertIsNone(self.session.driver.execute_script(
            "return localStorage.getItem('sb-localhost-auth-token')"))


class UnreachableApi(ErrorsCase):
    """The maker's web API moved off the port the program calls: nothing answers there."""

    @classmethod
    def setUpClass(cls):
        with backend_settings(TRELVIK_BACKEND_WEB_PORT=free_port()):
            desktop(cls, "trelvik-errors-api-")
        cls.shots = shots_folder("errors-api")

    def test_the_minutes_list_says_in_spanish_that_the_request_failed(self):
        page = self.start()
        page.sign_in(*DEMO)
        page.go("Mis actas")
        page.wait_text("Historial de actas")
        text = self.ends_on("No pudimos", "minutes-unreachable")
        self.assertNotIn("Aún no tienes actas registradas", text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
