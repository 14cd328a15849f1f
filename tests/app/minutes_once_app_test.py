#!/usr/bin/python3
"""One recording makes exactly one minute through the real program, whatever happens to the
replies after the backend acted on them: a save whose reply is lost and then retried, "Cancelar"
while the save's reply is on its way, a reload while the job creation's reply is on its way, a
tab switch while the job runs (the recording is consumed by its minute), and signing out during
the job, in as another account and back.

usage: minutes_once_app_test.py DEV_PROGRAM REPO_ROOT

The tier's backend runs without its own rule of one minute per job, so the minutes counted are
the ones the page asked for. Screenshots of every step go to app-tests/minutes-once/ beside
DEV_PROGRAM.
"""
import json
import os
import sys
import time
import unittest

from selenium.webdriver.common.by import By

PROGRAM, ROOT = [os.path.abspath(a) for a in sys.argv[1:3]]
sys.argv[1:3] = []
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_flow_test  # noqa: E402
from page_flow_test import DEMO, desktop, shots_folder, wait_for  # noqa: E402
from program_case import ProgramCase  # noqa: E402

page_flow_test.PROGRAM, page_flow_test.ROOT = PROGRAM, ROOT  # as if it had our arguments

OTHER = ("free@trelvik.local", DEMO[1])
SAVE, CREATE = "/api/actas", "/api/generation-jobs/audio"
DONE = "¡Acta generada con éxito!"
IN_THE_LIST = "La encuentras en Mis actas"
# A second save of the same job would follow within one poll interval (2 s) of the first.
SETTLE_S = 4
# Long enough for a reload or a tab switch while the job still runs.
SLOW_JOB = {"steps": [{"status": "queued"}, {"status": "processing", "phase": "transcripcion"}], "stepMs": 4000}


class MinutesOnce(ProgramCase):
    @classmethod
    def setUpClass(cls):
        desktop(cls, "trelvik-once-")
        cls.shots = shots_folder("minutes-once")

    def setUp(self):
        super().setUp()
        # The tier's backend makes every minute asked for: what is counted is the page's doing.
        self.assertFalse(self.scenario({"clear": True})["minuteDedupe"])
        self.addCleanup(self.scenario, {"clear": True})
        self.addCleanup(self.backend.control, "/__control/release-replies", {})
        self.before = {m["id"] for m in self.backend.minutes()}
        self.jobs_before = {j["id"] for j in self.jobs()}

    def scenario(self, body):
        return self.backend.control("/__control/scenario", body)

    def made(self):
        """The minutes this case made."""
        return [m for m in self.backend.minutes() if m["id"] not in self.before]

    def jobs(self):
        with open(os.path.join(self.backend.data, "jobs.json")) as f:
            return json.load(f)["jobs"]

    def only_new_job(self):
        made = [j for j in self.jobs() if j["id"] not in self.jobs_before]
        self.assertEqual(len(made), 1, f"jobs made: {made}")
        return made[0]

    def record(self, page):
        page.record(2)
        page.click("Detener grabación")
        page.wait_text("Grabación completada")
        self.shot(page, "ready")
        return self.only_recording()[0]

    def wait_held(self, path):
        """Until the backend has handled a request to `path` and holds its reply."""
        wait_for(f"the reply to {path} to be held", lambda: any(
            r["path"] == path for r in self.backend.control("/__control/held-replies")), 60)

    def wait_done(self, page, timeout=60):
        """Until the completed card shows. Whenever the screen says the minute is saved, it must be
        in the backend already."""
        def done():
            text = page.text()
            if DONE in text or IN_THE_LIST in text:
                self.assertTrue(self.made(), "the screen says the minute is saved; the backend has none")
            return DONE in text

        try:
            wait_for("the completed card", done, timeout)
        except AssertionError as error:
            self.shot(page, "not-done")
            raise AssertionError(f"{error}\npage text:\n{page.text()}") from None
        self.shot(page, "completed")

    def assert_one_minute(self, page):
        """Once the page has settled: exactly one minute made in this case. Answers it."""
        time.sleep(SETTLE_S)
        made = self.made()
        self.assertEqual(len(made), 1, f"minutes made (title, job): {[(m['title'], m['generationJobId']) for m in made]}"
                                       f"\npage text:\n{page.text()}")
        return made[0]

    def assert_consumed(self, recording):
        wait_for("the recording's files to go", lambda: recording not in self.files(), 10)

    def either(self, page, *labels):
        """Waits until one of the buttons `labels` is on the page; answers its label."""
        def shown():
            return next((label for label in labels if page.driver.execute_script(
                """return [...document.querySelectorAll("button")].some(b =>
                     b.textContent.trim() === arguments[0] && !b.disabled)""", label)), None)

        try:
            return wait_for(f"one of the buttons {labels}", shown, 60)
        except AssertionError as error:
            raise AssertionError(f"{error}\npage text:\n{page.text()}") from None

    def test_a_save_whose_reply_was_lost_makes_no_second_minute_when_retried(self):
        session, page = self.signed_in()
        recording = self.record(page)
        self.scenario({"replyFaults": [{"method": "POST", "path": SAVE, "reply": "drop"}]})
        page.click("Generar acta con IA")
        wait_for("the save to reach the backend", self.made, 60)
        if self.either(page, "Reintentar el guardado", "Grabar otra reunión") == "Reintentar el guardado":
            self.shot(page, "save-failed")
            page.click("Reintentar el guardado")
        self.wait_done(page)
        self.assert_one_minute(page)
        self.assert_consumed(recording)

    def test_cancel_while_saving_lets_the_save_finish_and_reports_it(self):
        session, page = self.signed_in()
        recording = self.record(page)
        self.scenario({"replyFaults": [{"method": "POST", "path": SAVE, "reply": "hold"}]})
        page.click("Generar acta con IA")
        page.wait_text("Guardando el acta...", 60)
        self.wait_held(SAVE)
        self.shot(page, "saving")
        cancel = session.driver.find_elements(By.XPATH, "//button[normalize-space()='Cancelar']")
        if cancel:
            cancel[0].click()
            time.sleep(1)  # the page acts on the click before the reply arrives
            self.shot(page, "cancelled")
        self.backend.control("/__control/release-replies", {"path": SAVE})
        # A screen that offers the generation again invites a second minute of this recording.
        if self.either(page, "Generar acta con IA", "Grabar otra reunión") == "Generar acta con IA":
            self.shot(page, "offered-again")
            page.click("Generar acta con IA")
        self.wait_done(page)
        self.assert_one_minute(page)
        self.assert_consumed(recording)

    def test_a_reload_while_the_job_is_created_saves_its_minute_once(self):
        session, page = self.signed_in()
        recording = self.record(page)
        self.scenario({"nextJob": SLOW_JOB, "replyFaults": [{"method": "POST", "path": CREATE, "reply": "hold"}]})
        page.click("Generar acta con IA")
        self.wait_held(CREATE)
        self.shot(page, "creating")
        session.driver.refresh()
        page.wait_text("Grabación en vivo")
        self.shot(page, "reloaded")
        self.wait_done(page)
        minute = self.assert_one_minute(page)
        # From the job whose reply never came: no second upload and job after the reload.
        self.assertEqual(minute["generationJobId"], self.only_new_job()["id"])
        self.assert_consumed(recording)

    def test_a_tab_switch_while_the_job_runs_consumes_the_recording_once_its_minute_is_saved(self):
        session, page = self.signed_in()
        recording = self.record(page)
        self.scenario({"nextJob": SLOW_JOB})
        page.click("Generar acta con IA")
        page.wait_text("En cola de procesamiento...", 60)
        page.go("Mis actas")
        page.wait_text("Historial de actas")
        page.go("Grabar reunión")
        self.shot(page, "back")
        self.wait_done(page)
        self.assert_one_minute(page)
        self.assert_consumed(recording)
        page.click("Grabar otra reunión")
        page.wait_text("Haz clic en el micrófono para comenzar a grabar")
        self.assertNotIn("Grabaciones sin procesar", page.text())

    def test_another_account_between_does_not_take_the_job_from_its_user(self):
        session, page = self.signed_in()
        self.record(page)
        self.scenario({"nextJob": SLOW_JOB})
        page.click("Generar acta con IA")
        page.wait_text("En cola de procesamiento...", 60)
        job = self.only_new_job()
        self.sign_out(page)
        self.backend.control("/__control/reset-requests", {})
        page.sign_in(*OTHER)
        # The other account's screen has looked for jobs (its own, or any running).
        wait_for("the other account's look-up", lambda: any(
            r["path"].startswith("/api/generation-jobs") for r in self.backend.control("/__control/requests")), 30)
        self.shot(page, "other-account")
        self.sign_out(page)
        page.sign_in(*DEMO)
        self.wait_done(page, 90)
        minute = self.assert_one_minute(page)
        self.assertEqual((minute["generationJobId"], minute["userId"]), (job["id"], job["userId"]))

    def sign_out(self, page):
        page.driver.find_element(By.CSS_SELECTOR, "aside button[title='Cerrar sesión']").click()
        wait_for("the sign-in form", lambda: page.driver.find_elements(By.ID, "login-email"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
