#!/usr/bin/python3
"""Recording through the real program: the development build under a private Xvfb and
PulseAudio, against the local backend on its default ports, driven through WebKitWebDriver.

usage: record_app_test.py DEV_PROGRAM REPO_ROOT MEETING_HELPER

The microphone is the monitor of a sink of its own where a 440 Hz tone plays; the default sink
"meeting" carries a 2,000 Hz tone from a process without a window, and, where a case starts it,
MEETING_HELPER (a stand-in call application with a window titled "Reunión") playing 1,000 Hz.
Which tones a saved MP3 holds tells which sources were recorded. Screenshots of every step go
to app-tests/record/ beside DEV_PROGRAM.
"""
import array
import hashlib
import json
import os
import signal
import subprocess
import sys
import math
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

PROGRAM, ROOT, HELPER = [os.path.abspath(a) for a in sys.argv[1:4]]
sys.argv[1:4] = []
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_flow_test  # noqa: E402
from page_flow_test import desktop, end_with_the_test, shots_folder, wait_for  # noqa: E402
from program_case import ProgramCase, program_processes  # noqa: E402

page_flow_test.PROGRAM, page_flow_test.ROOT = PROGRAM, ROOT  # as if it had our arguments
MICROPHONE_HZ, OTHER_APP_HZ, MEETING_HZ = 440, 2000, 1000
ANALYSIS_RATE = 16000


def tone_amplitudes(mp3, frequencies):
    """Amplitude (full scale 1.0) of each frequency in the MP3's audio after its first half
    second (captures open with a short delay), by the Goertzel filter."""
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", mp3, "-f", "s16le", "-ac", "1",
                          "-ar", str(ANALYSIS_RATE), "-"], capture_output=True, check=True, timeout=30).stdout
    samples = array.array("h", pcm)[ANALYSIS_RATE // 2:]
    assert len(samples) >= ANALYSIS_RATE, f"{mp3} holds under 1.5 s of audio"
    found = {}
    for hz in frequencies:
        coefficient = 2 * math.cos(2 * math.pi * hz / ANALYSIS_RATE)
        s1 = s2 = 0.0
        for x in samples:
            s1, s2 = x / 32768 + coefficient * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
        found[hz] = 2 * math.sqrt(max(power, 0)) / len(samples)
    return found


class MeetingApp:
    """The stand-in call application: a window titled "Reunión" whose process plays a tone."""

    def __init__(self, env, tone):
        self.proc = subprocess.Popen([HELPER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1, preexec_fn=end_with_the_test)
        self.window = self.expect("ready ")
        self.proc.stdin.write(f"play {tone}\n")
        self.expect("playing ")

    def expect(self, prefix):
        line = wait_for(f"the meeting application to answer {prefix!r}", self.proc.stdout.readline, 10)
        assert line.startswith(prefix), line
        return line[len(prefix):].strip()

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def web_processes(program):
    """The web processes among `program`'s descendants."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0]
        except (OSError, ValueError):
            continue
        children.setdefault(parent, []).append((int(entry), command))
    found, parents = [], [program]
    while parents:
        for pid, command in children.get(parents.pop(), []):
            parents.append(pid)
            if os.path.basename(command) == b"WebKitWebProcess":
                found.append(pid)
    return found


class RecordApp(ProgramCase):
    """Record, stop and generate; a recording cut short by a killed program, processed on the
    next start; a recording that goes on when the page's web process is killed, stopped from the
    page loaded again; the audio of the window chosen in the chooser."""

    @classmethod
    def setUpClass(cls):
        desktop(cls, "trelvik-record-", own_microphone=True)
        cls.shots = shots_folder("record")
        cls.tones = {}
        for hz in (OTHER_APP_HZ, MEETING_HZ):
            cls.tones[hz] = os.path.join(cls.root, f"tone-{hz}.wav")
            subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", cls.tones[hz], "synth", "60", "sine", str(hz),
                            "vol", "0.5"], check=True, timeout=60)

    def other_application(self):
        """Another program, without a window, playing into the speakers: recordings of the whole
        system hold its tone, recordings of one application must not."""
        player = subprocess.Popen(["paplay", "--device=meeting", "--latency-msec=20", self.tones[OTHER_APP_HZ]],
                                  env=dict(os.environ, **self.pulse.env),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  preexec_fn=end_with_the_test)
        self.addCleanup(lambda: (player.terminate(), player.wait(10)))
        return player

    def assert_tones(self, mp3, present, absent):
        found = tone_amplitudes(mp3, present + absent)
        if os.environ.get("TRELVIK_SHOW_TONES"):
            print(self._testMethodName, {hz: round(a, 4) for hz, a in found.items()}, file=sys.stderr)
        weakest = min(found[hz] for hz in present)
        self.assertGreater(weakest, 0.02, found)
        for hz in absent:
            self.assertLess(found[hz], weakest / 30, found)  # at least 30 dB under

    def source_levels(self, page):
        """{label: percent} of the input card's rows."""
        rows = page.driver.execute_script(
            """return [...document.querySelectorAll("[data-testid=source-level]")].map(row =>
                 [row.children[1].textContent, row.lastElementChild.textContent]);""")
        return {label: int(percent.rstrip("%")) for label, percent in rows}

    def wait_levels(self, page, check):
        """Waits until check(microphone %, system %) holds for the input card's two rows."""
        def levels():
            found = self.source_levels(page)
            self.assertEqual(len(found), 2, found)
            return found if check(*found.values()) else None
        return wait_for("the sources' levels", levels, 10)

    def clock(self, page):
        return page.driver.execute_script(
            "return document.querySelector('[data-testid=recording-clock]')?.textContent ?? null")

    def wait_clock(self, page, text, readings, timeout=30):
        """Waits until the clock shows `text` or later, adding each new reading to `readings`."""
        def shows():
            reading = self.clock(page)
            if reading and (not readings or readings[-1] != reading):
                readings.append(reading)
            return reading is not None and reading >= text

        wait_for(f"the clock at {text}", shows, timeout)

    def generate(self, page, name):
        """Names the held recording, generates its minute and answers (minute, job)."""
        before = {m["id"] for m in self.backend.minutes()}
        if name:
            page.driver.find_element(By.ID, "acta-title").send_keys(name)
        page.click("Generar acta con IA")
        page.wait_text("¡Acta generada con éxito!", 60)
        self.shot(page, "completed")
        minute = wait_for("the new minute in the backend",
                          lambda: [m for m in self.backend.minutes() if m["id"] not in before], 10)
        self.assertEqual(len(minute), 1)
        with open(os.path.join(self.backend.data, "jobs.json")) as f:
            job = next(j for j in json.load(f)["jobs"] if j["id"] == minute[0]["generationJobId"])
        return minute[0], job

    def test_record_stop_generate(self):
        session, page = self.signed_in()
        self.shot(page, "signed-in")
        page.click("Iniciar grabación")
        page.wait_text("GRABANDO REUNIÓN")
        readings = []
        self.wait_clock(page, "00:01", readings)
        # The speakers are silent until another program plays: only the microphone moves.
        levels = self.wait_levels(page, lambda mic, system: mic > 0)
        self.assertEqual(levels, {"Tu micrófono": levels["Tu micrófono"], "Audio del sistema": 0})
        self.shot(page, "recording-microphone")
        player = self.other_application()
        self.wait_levels(page, lambda mic, system: mic > 0 and system > 0)
        self.shot(page, "recording-both")
        self.wait_clock(page, "00:03", readings)
        player.terminate()
        self.wait_levels(page, lambda mic, system: mic > 0 and system == 0)
        self.wait_clock(page, "00:05", readings)
        self.assertEqual(readings, sorted(set(readings)), "the clock went back or stood still")
        self.assertGreaterEqual(len(readings), 5, readings)

        page.click("Detener grabación")
        page.wait_text("Grabación completada")
        self.shot(page, "ready")
        recording, mp3 = self.only_recording()
        meta = self.files()[recording]
        self.assertEqual((meta["finished"], meta["systemAudio"]), (True, True))
        # Most of the five seconds on the clock: the captures open within the first second.
        self.assertGreater(meta["seconds"], 3.0)
        self.assert_tones(mp3, [MICROPHONE_HZ, OTHER_APP_HZ], [MEETING_HZ])
        with open(mp3, "rb") as f:
            recorded = hashlib.sha256(f.read()).hexdigest()

        minute, job = self.generate(page, "Revisión trimestral")
        self.assertEqual(minute["title"], "Revisión trimestral")
        self.assertEqual(job["audioName"], "Revisión trimestral.mp3")
        self.assertAlmostEqual(job["durationSeconds"], meta["seconds"], delta=1)
        self.assertEqual(self.uploaded(job["audioPath"]), recorded)
        # The minute replaces the recording it was made from.
        wait_for("the recording's files to go", lambda: not os.listdir(self.recordings), 10)

    def test_the_meeting_follows_headphones_that_become_the_default_output(self):
        session, page = self.signed_in()
        self.other_application()
        page.click("Iniciar grabación")
        page.wait_text("GRABANDO REUNIÓN")
        self.wait_levels(page, lambda mic, system: mic > 0 and system > 0)
        pulse_env = dict(os.environ, **self.pulse.env)
        module = subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=headphones",
                                 "sink_properties=device.description=Auriculares"],
                                env=pulse_env, capture_output=True, text=True, check=True).stdout.strip()
        self.addCleanup(lambda: subprocess.run(["pactl", "unload-module", module], env=pulse_env))
        self.addCleanup(lambda: subprocess.run(["pactl", "set-default-sink", "meeting"], env=pulse_env))
        # Plugged in and chosen: the server moves the players there, the old monitor goes silent.
        subprocess.run(["pactl", "set-default-sink", "headphones"], env=pulse_env, check=True)
        page.wait_text("Volvimos a capturar el audio de la reunión por Auriculares.", 10)
        self.shot(page, "output-switched")
        # The meeting is heard again on the new output.
        self.wait_levels(page, lambda mic, system: mic > 0 and system > 0)
        readings = []
        self.wait_clock(page, "00:06", readings)
        page.click("Detener grabación")
        page.wait_text("Grabación completada")
        self.shot(page, "ready")
        _, mp3 = self.only_recording()
        self.assert_tones(mp3, [MICROPHONE_HZ, OTHER_APP_HZ], [MEETING_HZ])

    def uploaded(self, path):
        """Digest of the stored object whose name is `path` in the upload bucket."""
        bucket = os.path.join(self.backend.data, "objects", "audio-uploads")
        for name in os.listdir(bucket):
            if name.endswith(".json"):
                with open(os.path.join(bucket, name)) as f:
                    description = json.load(f)
                if path in json.dumps(description):
                    with open(os.path.join(bucket, name[:-len(".json")]), "rb") as f:
                        return hashlib.sha256(f.read()).hexdigest()
        self.fail(f"no object {path} in {os.listdir(bucket)}")

    def test_a_recording_cut_short_by_a_killed_program_is_processed_on_the_next_start(self):
        session, page = self.signed_in()
        page.click("Iniciar grabación")
        page.wait_text("GRABANDO REUNIÓN")
        # The metadata is rewritten every 5 s while recording: wait for the first rewrite.
        recording = wait_for("the recording's metadata to count audio", lambda: next(
            (r for r, meta in self.files().items() if meta["seconds"] > 0), None), 20)
        self.shot(page, "recording")
        programs = program_processes(session)
        self.assertEqual(len(programs), 1, programs)
        os.kill(programs[0], signal.SIGKILL)
        wait_for("the program to end", lambda: not program_processes(session), 10)
        self.end(session)
        left = self.files()[recording]
        self.assertFalse(left["finished"])
        mp3 = os.path.join(self.recordings, recording + ".mp3")
        self.assert_tones(mp3, [MICROPHONE_HZ], [OTHER_APP_HZ, MEETING_HZ])

        session, page = self.start()
        page.wait_text("Grabaciones sin procesar (1)")
        self.assertIn("Sesión interrumpida, audio recuperado", page.text())
        shown = f", 00:{round(left['seconds']):02d}"
        self.assertIn(shown, page.text())
        self.shot(page, "pending")
        page.click("Procesar")
        page.wait_text("Grabación completada")
        self.assertIn(f"Duración: 00:{round(left['seconds']):02d}", page.text())
        self.shot(page, "ready")
        with open(mp3, "rb") as f:
            recorded = hashlib.sha256(f.read()).hexdigest()

        minute, job = self.generate(page, "")
        self.assertEqual(job["audioName"], "Grabación de escritorio.mp3")
        self.assertEqual(self.uploaded(job["audioPath"]), recorded)
        # The kept audio reaches past the last metadata rewrite; the job measured the MP3 itself.
        self.assertGreaterEqual(job["durationSeconds"], left["seconds"] - 0.5)
        wait_for("the recording's files to go", lambda: not os.listdir(self.recordings), 10)
        page.click("Grabar otra reunión")
        page.wait_text("Haz clic en el micrófono para comenzar a grabar")
        self.assertNotIn("Grabaciones sin procesar", page.text())

    def screen_area(self, x, y, width, height):
        """The pixels of a rectangle of the X screen, as raw bytes."""
        return subprocess.run(["import", "-display", self.xvfb.display, "-window", "root", "-crop",
                               f"{width}x{height}+{x}+{y}", "-depth", "8", "rgb:-"],
                              capture_output=True, timeout=20, check=True).stdout

    def test_a_recording_outlives_the_pages_web_process_and_is_stopped_from_the_new_page(self):
        session, page = self.signed_in()
        page.click("Iniciar grabación")
        page.wait_text("GRABANDO REUNIÓN")
        self.wait_clock(page, "00:02", [])
        self.shot(page, "recording")
        (program,) = program_processes(session)
        # Where the stop button and the clock are on the screen.
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program), "--name", "."],
                                env=self.env, capture_output=True, text=True, timeout=10).stdout.split()[0]
        geometry = dict(line.split("=", 1) for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window], env=self.env, capture_output=True, text=True,
            timeout=10, check=True).stdout.split())
        origin = int(geometry["X"]), int(geometry["Y"])
        button = page.button("Detener grabación").rect
        # A point of the button's face beside its icon: red while it stops a recording, the
        # brand's violet while it starts one.
        face = (origin[0] + round(button["x"] + button["width"] * 0.2),
                origin[1] + round(button["y"] + button["height"] / 2))

        def stop_button_shown():
            red, green, blue = self.screen_area(*face, 1, 1)
            return red > 150 and green < 90 and blue < 120
        self.assertTrue(stop_button_shown())
        box = session.driver.find_element(By.CSS_SELECTOR, "[data-testid=recording-clock]").rect
        clock = (origin[0] + round(box["x"]), origin[1] + round(box["y"]), round(box["width"]), round(box["height"]))

        ended = web_processes(program)
        self.assertEqual(len(ended), 1, ended)
        os.kill(ended[0], signal.SIGKILL)
        frozen = self.screen_area(*clock)
        wait_for("a new web process", lambda: set(web_processes(program)) - set(ended), 20)
        errors = os.path.join(self.env["HOME"], "program-1.err")

        def logged():
            with open(errors, errors="replace") as f:
                return "ended (it crashed); loading the page again" in f.read()
        wait_for("the program's line on the ended page", logged, 10)
        # WebKit ends the driver's session with the page's process: the new page is watched and
        # used through the X server, as a person would. It shows the running recording, its
        # clock moving on and its stop button where it was.
        shown = []

        def recording_shown():
            now = self.screen_area(*clock)
            if now != frozen and (not shown or shown[-1] != now):
                shown.append(now)
            return len(shown) >= 2 and stop_button_shown()
        wait_for("the running recording on the new page", recording_shown, 30)
        self.shot(page, "recording-again")
        recording, mp3 = self.only_recording()
        self.assertFalse(self.files()[recording]["finished"])
        subprocess.run(["xdotool", "mousemove", "--sync", *map(str, face), "click", "1"], env=self.env,
                       timeout=10, check=True)
        wait_for("the stopped recording's final metadata", lambda: self.files()[recording]["finished"], 20)
        wait_for("the stop button to go", lambda: not stop_button_shown(), 10)
        self.shot(page, "stopped")
        self.assertGreater(self.files()[recording]["seconds"], 3.0)
        self.assert_tones(mp3, [MICROPHONE_HZ], [OTHER_APP_HZ, MEETING_HZ])

    def test_lost_contact_then_a_retry_follows_the_same_job_and_saves_its_minute_once(self):
        # The job outlasts 15 failed polls, 2 s apart, and the retry after them.
        self.backend.control("/__control/scenario", {
            "clear": True, "nextJob": {"steps": [{"status": "queued"}], "stepMs": 45_000}})
        self.addCleanup(self.backend.control, "/__control/scenario", {"clear": True})
        session, page = self.signed_in()
        page.click("Iniciar grabación")
        page.wait_text("GRABANDO REUNIÓN")
        self.wait_clock(page, "00:02", [])
        page.click("Detener grabación")
        page.wait_text("Grabación completada")
        recording, _ = self.only_recording()
        before = {m["id"] for m in self.backend.minutes()}
        page.click("Generar acta con IA")
        page.wait_text("En cola de procesamiento...", 30)
        # The signed-in user's own job, as the page keeps it (one key per user).
        stored = """const key = Object.keys(localStorage).find(k => k.startsWith('trelvik:own-generation-job:'));
                    return key ? JSON.parse(localStorage.getItem(key)).jobId : null;"""
        job = session.driver.execute_script(stored)
        self.assertTrue(job)

        self.backend.control("/__control/scenario", {"faults": [
            {"method": "GET", "path": f"/api/generation-jobs/{job}", "count": 15, "status": 503}]})
        page.wait_text("No pudimos procesar el acta", 60)
        self.assertIn("La solicitud falló con estado 503", page.text())
        self.shot(page, "lost-contact")
        self.assertEqual(session.driver.execute_script(stored), job)

        page.click("Reintentar")
        page.wait_text("¡Acta generada con éxito!", 60)
        self.shot(page, "completed")
        # Followed as the page's own job, not as somebody else's.
        self.assertNotIn("generación que tenías en curso", page.text())
        minutes = wait_for("the minute in the backend",
                           lambda: [m for m in self.backend.minutes() if m["id"] not in before], 10)
        self.assertEqual([m["generationJobId"] for m in minutes], [job])
        self.assertIsNone(session.driver.execute_script(stored))
        # The minute replaces the recording it was made from.
        wait_for("the recording's files to go", lambda: recording not in self.files(), 10)

    def test_the_chosen_window_records_its_applications_audio(self):
        session, page = self.signed_in()
        self.other_application()
        meeting = MeetingApp(self.env, self.tones[MEETING_HZ])
        self.addCleanup(meeting.close)
        chooser = wait_for("the window chooser", lambda: session.driver.find_elements(By.ID, "audio-application"))[0]
        page.click("Actualizar aplicaciones")
        wait_for("the meeting window in the chooser", lambda: "Reunión" in chooser.text)
        Select(chooser).select_by_visible_text("Reunión")
        self.assertEqual(Select(chooser).first_selected_option.get_attribute("value"), meeting.window)
        self.shot(page, "chosen")

        page.click("Iniciar grabación")
        page.wait_text("GRABANDO REUNIÓN")
        self.wait_clock(page, "00:03", [])
        levels = self.wait_levels(page, lambda mic, application: mic > 0 and application > 0)
        self.assertEqual(list(levels), ["Tu micrófono", "Audio de la aplicación"])
        self.shot(page, "recording")
        page.click("Detener grabación")
        page.wait_text("Grabación completada")
        recording, mp3 = self.only_recording()
        self.assertTrue(self.files()[recording]["systemAudio"])
        self.assert_tones(mp3, [MICROPHONE_HZ, MEETING_HZ], [OTHER_APP_HZ])

        page.click("Descartar")
        page.wait_text("Haz clic en el micrófono para comenzar a grabar")
        self.shot(page, "discarded")
        wait_for("the recording's files to go", lambda: not os.listdir(self.recordings), 10)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
