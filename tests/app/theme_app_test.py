#!/usr/bin/python3
"""The look of the real program in both themes: the development build under a private Xvfb and
PulseAudio, against the local backend on its default ports, driven through WebKitWebDriver.

usage: theme_app_test.py DEV_PROGRAM REPO_ROOT

WebKitGTK draws form controls itself, with the system's look unless the page says otherwise,
which Chromium's screenshots of the browser tests never show. This test reads the X screen's
pixels inside each select of the recording screen in the light and the dark theme: its text
must stand out from its background, and the background must be the theme's; the list GTK opens
for a select follows the page's theme too. The sign-in screens are measured in the window at its
default and its smallest size, with an error line, and with a long address in the sent panels:
nothing scrolls and nothing runs out of the window. Screenshots of every screen in both themes and
both sizes go to app-tests/theme/ beside DEV_PROGRAM, for looking at.
"""
import os
import subprocess
import sys
import time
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
# The page's brand colour (brand-600), as the screen shows it.
BRAND = (146, 47, 177)
# The window's default size and its smallest.
SIZES = ((1000, 700), (800, 600))
# A legal address as long as they come: a 64-character local part and a 60-character label.
LONG_ADDRESS = "a" * 64 + "@" + "b" * 60 + ".com"

# What would scroll or leave the window: the document and every element that scrolls, and where
# the given elements lie.
MEASURE = """
const [selectors, link] = arguments;
const scrolling = [document.scrollingElement, ...document.querySelectorAll("*")].filter(e => {
  const style = getComputedStyle(e);
  return e === document.scrollingElement || /(auto|scroll)/.test(style.overflowX + style.overflowY);
});
const overflows = scrolling.map(e => ({
  element: e === document.scrollingElement ? "document" : e.tagName + "." + e.className,
  height: [e.scrollHeight, e === document.scrollingElement ? innerHeight : e.clientHeight],
  width: [e.scrollWidth, e === document.scrollingElement ? innerWidth : e.clientWidth],
})).filter(o => o.height[0] > o.height[1] || o.width[0] > o.width[1]);
const boxes = {};
for (const [name, selector] of Object.entries(selectors)) {
  const found = [...document.querySelectorAll(selector)].filter(e => e.getClientRects().length);
  boxes[name] = found.map(e => { const r = e.getBoundingClientRect();
    return {left: r.left, top: r.top, right: r.right, bottom: r.bottom}; });
}
boxes.link = [...document.querySelectorAll("button")].filter(b => b.textContent.trim() === link)
  .map(e => { const r = e.getBoundingClientRect();
    return {left: r.left, top: r.top, right: r.right, bottom: r.bottom}; });
return {width: innerWidth, height: innerHeight, overflows, boxes};
"""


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
        # Each test starts signed out, with no theme chosen, whatever the one before left.
        self.driver.execute_script("localStorage.clear()")
        self.driver.refresh()
        wait_for("the sign-in form", lambda: self.driver.find_elements(By.ID, "login-email"))

    def tearDown(self):
        self.session.close()

    def size_window(self, width, height):
        self.driver.set_window_rect(width=width, height=height)
        wait_for(f"a {width} x {height} page", lambda: self.driver.execute_script(
            "return innerWidth === arguments[0] && innerHeight === arguments[1]", width, height))

    def fail_next(self, path):
        """The local backend answers the page's next requests to `path` with a server error."""
        self.backend.control("/__control/scenario", {"faults": [
            {"method": "POST", "path": path, "status": 500, "count": 5}]})
        self.addCleanup(self.backend.control, "/__control/scenario", {"clear": True})

    def assert_fits(self, where, bottom_link, inside=None):
        """Nothing scrolls, the error line and the link at the bottom are inside the window, the
        theme button lies over nothing of the media, and `inside` (selector of a text, selector of
        its panel) stays in its panel."""
        selectors = {"error": "[role=alert]", "media": "[data-testid=auth-media] > *",
                     "toggle": "button[aria-label^='Cambiar a modo']"}
        if inside:
            selectors["text"], selectors["panel"] = inside
        found = self.driver.execute_script(MEASURE, selectors, bottom_link)
        width, height = found["width"], found["height"]
        self.assertEqual(found["overflows"], [], f"{where}: scrolls")
        self.assertTrue(found["boxes"]["link"], f"{where}: no link {bottom_link!r}")
        for name in ("link", "error", "text"):
            for box in found["boxes"].get(name, []):
                self.assertTrue(0 <= box["left"] and box["right"] <= width and 0 <= box["top"]
                                and box["bottom"] <= height, f"{where}: the {name} {box} leaves the window")
        if inside:
            [panel] = found["boxes"]["panel"]
            for box in found["boxes"]["text"]:
                self.assertTrue(panel["left"] <= box["left"] and box["right"] <= panel["right"],
                                f"{where}: {box} runs out of its panel {panel}")
        for media in found["boxes"]["media"]:
            for toggle in found["boxes"]["toggle"]:
                apart = (toggle["left"] >= media["right"] or toggle["right"] <= media["left"]
                         or toggle["top"] >= media["bottom"] or toggle["bottom"] <= media["top"])
                self.assertTrue(apart, f"{where}: the theme button {toggle} lies over the media {media}")

    def test_sign_in_screens_fit_the_window_with_their_error_lines(self):
        page, driver = self.page, self.driver
        wait_for("the sign-in form", lambda: driver.find_elements(By.ID, "login-email"))
        for width, height in SIZES:
            size = f"{width}x{height}"
            with self.subTest(size=size):
                self.size_window(width, height)
                driver.find_element(By.ID, "login-email").send_keys("nadie@trelvik.local")
                driver.find_element(By.ID, "login-password").send_keys("no-es-esta")
                page.click("Entrar")
                wait_for("the sign-in error", lambda: driver.find_elements(By.CSS_SELECTOR, "[role=alert]"))
                self.shot(f"fit-{size}-sign-in-error")
                self.assert_fits(f"the sign-in screen at {size}", "Regístrate")

                page.click("Regístrate")
                page.wait_text("Ten tu acta.")
                self.fail_next("/auth/v1/signup")
                driver.find_element(By.ID, "register-name").send_keys("Ana")
                driver.find_element(By.ID, "register-email").send_keys("ana@trelvik.local")
                driver.find_element(By.ID, "register-password").send_keys("secreto-largo")
                page.click("Crear cuenta")
                wait_for("the registration error", lambda: driver.find_elements(By.CSS_SELECTOR, "[role=alert]"))
                self.shot(f"fit-{size}-register-error")
                self.assert_fits(f"the registration screen at {size}", "Inicia sesión")

                page.click("Inicia sesión")
                page.click("¿Olvidaste tu contraseña?")
                page.wait_text("Recuperar contraseña")
                self.fail_next("/auth/v1/recover")
                driver.find_element(By.ID, "forgot-password-email").send_keys("ana@trelvik.local")
                page.click("Enviar enlace")
                wait_for("the recovery error", lambda: driver.find_elements(By.CSS_SELECTOR, "[role=alert]"))
                self.shot(f"fit-{size}-recovery-error")
                self.assert_fits(f"the recovery screen at {size}", "Volver al inicio de sesión")
                page.click("Volver al inicio de sesión")
                wait_for("the sign-in form", lambda: driver.find_elements(By.ID, "login-email"))

    def test_long_addresses_break_inside_the_sent_panels(self):
        page, driver = self.page, self.driver
        wait_for("the sign-in form", lambda: driver.find_elements(By.ID, "login-email"))
        for (width, height), local in zip(SIZES, "ac"):
            size = f"{width}x{height}"
            address = LONG_ADDRESS.replace("a", local)
            with self.subTest(size=size):
                self.size_window(width, height)
                page.click("¿Olvidaste tu contraseña?")
                driver.find_element(By.ID, "forgot-password-email").send_keys(address)
                page.click("Enviar enlace")
                page.wait_text(address)
                self.shot(f"long-address-{size}-recovery-sent")
                self.assert_fits(f"the recovery's sent panel at {size}", "Volver al inicio de sesión",
                                 ("main h1 + p span", "main h1 + p"))
                page.click("Volver al inicio de sesión")

                page.click("Regístrate")
                driver.find_element(By.ID, "register-name").send_keys("Ana")
                driver.find_element(By.ID, "register-email").send_keys(address.replace("b", "d"))
                driver.find_element(By.ID, "register-password").send_keys("secreto-largo")
                page.click("Crear cuenta")
                page.wait_text(address.replace("b", "d"))
                self.shot(f"long-address-{size}-register-sent")
                self.assert_fits(f"the registration's sent panel at {size}", "Volver al inicio de sesión",
                                 ("main h1 + p strong", "main h1 + p"))
                page.click("Volver al inicio de sesión")
                wait_for("the sign-in form", lambda: driver.find_elements(By.ID, "login-email"))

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

    def open_list(self, select_id):
        """Opens the select's list with a click on the X screen, as a user does: GTK draws the
        list in a window of its own. Returns the screenshot showing it and the rectangle of the
        list's first rows under the select, in screen pixels."""
        box = self.driver.execute_script(
            """const r = document.getElementById(arguments[0]).getBoundingClientRect();
               const k = window.devicePixelRatio;
               return [r.left * k, r.bottom * k, r.width * k, r.height * k];""", select_id)
        left, bottom, width, height = (round(v) for v in box)
        ox, oy = self.window_origin()
        below = (ox + left + 4, oy + bottom + 2, width - 8, 40)
        png = os.path.join(self.shots, f"list-{select_id}.png")

        def capture():
            subprocess.run(["import", "-display", self.xvfb.display, "-window", "root", png],
                           check=True, timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return pixels(png, *below)

        closed = capture()
        subprocess.run(["xdotool", "mousemove", str(ox + left + width // 2), str(oy + bottom - height // 2),
                        "click", "1"], env=self.env, check=True, timeout=10)
        wait_for(f"the {select_id} list", lambda: capture() != closed, timeout=10, every=0.3)
        time.sleep(0.5)  # drawn in full
        capture()
        return png, below

    def close_list(self):
        subprocess.run(["xdotool", "key", "Escape"], env=self.env, check=True, timeout=10)

    def native_theme(self):
        status, theme = self.session.call("plugin:window|theme")
        self.assertEqual(status, "ok", theme)
        return theme

    def test_gtk_follows_the_page_theme(self):
        # A stored choice holds from the start, before anyone signs in.
        self.driver.execute_script("localStorage.setItem('trelvik-theme', 'dark')")
        self.driver.refresh()
        wait_for("GTK's dark variant on the sign-in screen", lambda: self.native_theme() == "dark")
        self.page.click("Cambiar a modo claro")
        wait_for("GTK's light variant after the toggle", lambda: self.native_theme() == "light")
        self.page.sign_in(*DEMO)
        # This desktop's own scheme is light: with "Sistema" GTK gives back its own preference,
        # which is also what the page's query of the system's scheme reads.
        for label, theme in (("Oscuro", "dark"), ("Claro", "light"), ("Oscuro", "dark"), ("Sistema", "light")):
            with self.subTest(choice=label):
                self.choose_theme(label)
                wait_for(f"GTK's {theme} variant", lambda: self.native_theme() == theme)
                wait_for(f"the {theme} page", lambda: self.driver.execute_script(
                    "return document.documentElement.classList.contains('dark') === arguments[0]", theme == "dark"))
                self.page.go("Grabar reunión")
                wait_for("the microphone select", lambda: self.driver.find_elements(By.ID, "microphone"))
                png, below = self.open_list("microphone")
                try:
                    shown = pixels(png, *below)
                finally:
                    self.close_list()
                os.replace(png, os.path.join(self.shots, f"list-open-{theme}-{label}.png"))
                # The list's rows and text: in the dark theme hardly a light pixel, in the light
                # theme hardly a dark one (the text's own pixels aside).
                off = [p for p in shown if (luminance(p) > 0.5 if theme == "dark" else luminance(p) < 0.05)]
                self.assertLess(len(off) / len(shown), 0.25,
                                f"the microphone list in the {theme} theme: {Counter(shown).most_common(3)}")
                # Its chosen row in the page's brand colour, not the system's blue.
                self.assertIn(BRAND, set(shown), f"the microphone list's chosen row in the {theme} theme")

    def test_every_screen_in_both_themes(self):
        """Screenshots only, for whoever looks at the screens: at both sizes, with a select's list
        open and the settings' checkbox in view."""
        for label, theme in (("Oscuro", "dark"), ("Claro", "light")):
            self.driver.execute_script("localStorage.setItem('trelvik-theme', arguments[0])", theme)
            self.driver.refresh()
            wait_for(f"the sign-in screen in the {theme} theme", lambda: self.driver.execute_script(
                "return document.documentElement.classList.contains('dark') === arguments[0]"
                " && !!document.getElementById('login-email')", theme == "dark"))
            for width, height in SIZES:
                size = f"{width}x{height}"
                self.size_window(width, height)
                self.shot(f"{theme}-{size}-sign-in")
                self.page.click("Regístrate")
                self.page.wait_text("Ten tu acta.")
                self.shot(f"{theme}-{size}-register")
                self.page.click("Inicia sesión")
                self.page.click("¿Olvidaste tu contraseña?")
                self.page.wait_text("Recuperar contraseña")
                self.shot(f"{theme}-{size}-recovery")
                self.driver.find_element(By.ID, "forgot-password-email").send_keys(f"ana.{theme}.{width}@trelvik.local")
                self.page.click("Enviar enlace")
                self.page.wait_text("Revisa tu correo")
                self.shot(f"{theme}-{size}-recovery-sent")
                self.page.click("Volver al inicio de sesión")
            self.page.sign_in(*DEMO)
            for width, height in SIZES:
                size = f"{width}x{height}"
                self.size_window(width, height)
                self.page.go("Grabar reunión")
                wait_for("the microphone select", lambda: self.driver.find_elements(By.ID, "microphone"))
                self.shot(f"{theme}-{size}-record")
                self.open_list("microphone")
                self.page.shot(f"{theme}-{size}-record-list-open")
                self.close_list()
                self.page.go("Mis actas")
                self.page.wait_text("Historial de actas")
                self.shot(f"{theme}-{size}-minutes")
                self.page.go("Ajustes")
                self.page.wait_text("Necesita un servidor de sonido PulseAudio o PipeWire.")
                self.shot(f"{theme}-{size}-settings")
                self.driver.execute_script(
                    "document.querySelector('input[type=checkbox]').scrollIntoView({block: 'center'})")
                self.shot(f"{theme}-{size}-settings-checkbox")
            self.page.click("Cerrar sesión")

if __name__ == "__main__":
    unittest.main(verbosity=2)
