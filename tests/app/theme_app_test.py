#!/usr/bin/python3
"""The look of the real program in both themes: the development build under a private Xvfb and
PulseAudio, against the local backend on its default ports, driven through WebKitWebDriver.

usage: theme_app_test.py DEV_PROGRAM REPO_ROOT

WebKitGTK draws form controls itself, with the system's look unless the page says otherwise,
which Chromium's screenshots of the browser tests never show. This test reads the X screen's
pixels inside each select of the recording screen in the light and the dark theme: its text
must stand out from its background, and the background must be the theme's. Screenshots of every
screen in both themes go to app-tests/theme/ beside DEV_PROGRAM, for looking at.
"""
import os
import subprocess
import sys
import unittest
from collections import Counter

from selenium.webdriver.common.by import By

PROGRAM, ROOT = [os.path.abspath(a) for a in sys.argv[1:3]]
sys.argv[1:3] = []
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_flow_test  # noqa: E402
from page_flow_test import DEMO, Page, desktop, shots_folder, wait_for  # noqa: E402
from shell_app_test import Session  # noqa: E402

page_flow_test.PROGRAM, page_flow_test.ROOT = PROGRAM, ROOT  # as if it had our arguments

SELECTS = ("microphone", "audio-application")


def luminance(rgb):
    """Relative luminance of an sRGB colour (0-255 channels)."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def pixels(png, x, y, width, height):
    """The RGB pixels of a rectangle of a screenshot."""
    raw = subprocess.run(["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                         check=True, capture_output=True, timeout=20).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


class Themes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        desktop(cls, "trelvik-theme-")
        cls.shots = shots_folder("theme")

    def setUp(self):
        self.session = Session(PROGRAM, self.env)
        self.page = Page(self.session, self.shots, self.xvfb.display)
        self.driver = self.session.driver

    def tearDown(self):
        self.session.close()

    def choose_theme(self, label):
        """Picks the theme in the settings, as a user does, and goes back to the recording tab."""
        self.page.go("Ajustes")
        self.page.wait_text("Apariencia e Interfaz")
        self.driver.find_element(By.XPATH, f"//*[@role='radio'][normalize-space()='{label}']").click()
        dark = label == "Oscuro"
        wait_for(f"the {label} theme", lambda: self.driver.execute_script(
            "return document.documentElement.classList.contains('dark') === arguments[0]", dark))

    def window_origin(self):
        """Where the page's top-left corner is on the X screen."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program_pid()), "--name", "."],
                               env=self.env, capture_output=True, text=True, timeout=10).stdout.split()
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], env=self.env,
                                  capture_output=True, text=True, timeout=10, check=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        return int(values["X"]), int(values["Y"])

    def program_pid(self):
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                if parent == self.session.driver_proc.pid and os.readlink(f"/proc/{entry}/exe") == PROGRAM:
                    return int(entry)
            except (OSError, ValueError):
                pass
        raise AssertionError("the program is not running")

    def select_inside(self, select_id):
        """The rectangle inside the select's border, without its arrow, in screen pixels."""
        box = self.driver.execute_script(
            """const r = document.getElementById(arguments[0]).getBoundingClientRect();
               const k = window.devicePixelRatio;
               return [r.left * k, r.top * k, r.width * k, r.height * k];""", select_id)
        left, top, width, height = (round(v) for v in box)
        ox, oy = self.window_origin()
        inset = 4
        return ox + left + inset, oy + top + inset, width - 2 * inset - 36, height - 2 * inset

    def assert_readable(self, theme, select_id):
        png = os.path.join(self.shots, f"select-{select_id}-{theme}.png")
        subprocess.run(["import", "-display", self.xvfb.display, "-window", "root", png],
                       check=True, timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        inside = pixels(png, *self.select_inside(select_id))
        background = Counter(inside).most_common(1)[0][0]
        text = max(inside, key=lambda p: contrast(p, background))
        where = f"the {select_id} select in the {theme} theme (background {background}, text {text})"
        self.assertGreaterEqual(contrast(text, background), 4.5, f"unreadable: {where}")
        if theme == "dark":
            self.assertLess(luminance(background), 0.1, f"a light box in the dark layout: {where}")
        else:
            self.assertGreater(luminance(background), 0.6, f"a dark box in the light layout: {where}")

    def test_selects_are_readable_in_both_themes(self):
        self.page.sign_in(*DEMO)
        for label, theme in (("Oscuro", "dark"), ("Claro", "light")):
            self.choose_theme(label)
            self.page.go("Grabar reunión")
            for select_id in SELECTS:
                wait_for(f"the {select_id} select", lambda: self.driver.find_elements(By.ID, select_id))
            # Nothing under the pointer, no focus ring: the select as it sits on the screen.
            self.driver.execute_script("document.activeElement?.blur()")
            for select_id in SELECTS:
                with self.subTest(theme=theme, select=select_id):
                    self.assert_readable(theme, select_id)

    def shot(self, name):
        """A screenshot once the page's images have loaded and its colours have eased over."""
        wait_for("the images", lambda: self.driver.execute_script(
            "return [...document.images].every(i => i.complete) && document.getAnimations()"
            ".every(a => !(a instanceof CSSTransition))"))
        self.page.shot(name)

    def test_every_screen_in_both_themes(self):
        """Screenshots only, for whoever looks at the screens."""
        for label, theme in (("Oscuro", "dark"), ("Claro", "light")):
            self.driver.execute_script("localStorage.setItem('trelvik-theme', arguments[0])", theme)
            self.driver.refresh()
            wait_for(f"the sign-in screen in the {theme} theme", lambda: self.driver.execute_script(
                "return document.documentElement.classList.contains('dark') === arguments[0]"
                " && !!document.getElementById('login-email')", theme == "dark"))
            self.shot(f"{theme}-sign-in")
            self.page.click("Regístrate")
            self.page.wait_text("Ten tu acta.")
            self.shot(f"{theme}-register")
            self.page.click("Inicia sesión")
            self.page.click("¿Olvidaste tu contraseña?")
            self.page.wait_text("Recuperar contraseña")
            self.shot(f"{theme}-recovery")
            self.page.click("Volver al inicio de sesión")
            self.page.sign_in(*DEMO)
            self.shot(f"{theme}-record")
            self.page.go("Mis actas")
            self.page.wait_text("Historial de actas")
            self.shot(f"{theme}-minutes")
            self.page.go("Ajustes")
            self.page.wait_text("Necesita un servidor de sonido PulseAudio o PipeWire.")
            self.shot(f"{theme}-settings")
            self.page.click("Cerrar sesión")


if __name__ == "__main__":
    unittest.main(verbosity=2)
