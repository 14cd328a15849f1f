#!/usr/bin/python3
"""CPU time of the development program at three screens, in % of one core over MEASURE_S each:
the sign-in screen nobody touches, the recording screen not recording, and a recording of the
microphone stand-in and the system audio with a tone playing; the program and every process it
started (its web and network processes) together. Then the same three for bench/bare-webview
showing the same moving parts (bench/cpu_pages/), so the ratio is in one run.

usage: cpu_use.py REPO_ROOT DEV_PROGRAM BARE_WEBVIEW
prints cpu_signin_idle_pct, cpu_record_idle_pct, cpu_recording_pct and bare_cpu_*_pct; on
standard error the share of each process and the machine's load at each measurement. With
TRELVIK_BENCH_CPU_SHOTS=FOLDER it also leaves screenshots of the X screen there, taken after the
measurements: the sign-in screen in the light and the dark theme, and the recording screen.

The development build's URLs are the backend's default ports, so the run holds
/tmp/trelvik-default-ports.lock while the backend is up, as the application tests do."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT, PROGRAM, BARE = sys.argv[1:4]
sys.path.insert(0, os.path.join(ROOT, "tests", "app"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import page_flow_test  # noqa: E402
from page_flow_test import DEMO, Backend, Page, PortsLock, Pulse, end_child, wait_for  # noqa: E402
from program_session import program_pid  # noqa: E402
from shell_app_test import Session, Xvfb, environment  # noqa: E402

page_flow_test.ROOT = ROOT  # where Backend finds backend/start
MEASURE_S = float(os.environ.get("TRELVIK_BENCH_CPU_SECONDS", "20"))
SETTLE_S = 3  # a screen's entrance transitions and first frames are not its steady state
TICKS = os.sysconf("SC_CLK_TCK")
SCREENS = ("signin_idle", "record_idle", "recording")
SHOTS = os.environ.get("TRELVIK_BENCH_CPU_SHOTS")


def cpu_ticks(pid):
    """User + system clock ticks of `pid` so far, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError):
        return None


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def tree(root):
    """`root` and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_pct(root, what):
    """% of one core that `root` and its descendants use over MEASURE_S; a process started
    meanwhile counts from zero. Writes each process's share and the load to standard error."""
    before = {pid: cpu_ticks(pid) for pid in tree(root)}
    start = time.monotonic()
    time.sleep(MEASURE_S)
    wall = time.monotonic() - start
    shares = {}
    for pid in set(before) | set(tree(root)):
        now = cpu_ticks(pid)
        if now is not None:
            shares[pid] = (now - (before.get(pid) or 0)) / TICKS / wall * 100
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    detail = ", ".join(f"{name_of(pid)} {pct:.1f}" for pid, pct in sorted(shares.items()) if pct >= 0.05)
    print(f"[{what}: {sum(shares.values()):.1f} % ({detail}); load {load}]", file=sys.stderr)
    return sum(shares.values())


def program_figures(tmp, x):
    figures = {}
    pulse = Pulse(tmp)
    try:
        backend = Backend(tmp)
        try:
            env = dict(environment(x.display, tmp), **pulse.env)
            session = Session(PROGRAM, env)
            try:
                program = program_pid(PROGRAM, session.driver_proc.pid)
                page = Page(session, SHOTS, x.display)
                wait_for("the sign-in form", lambda: session.driver.execute_script(
                    "return !!document.getElementById('login-email')"))
                time.sleep(SETTLE_S)
                figures["signin_idle"] = cpu_pct(program, "program, sign-in screen")
                if SHOTS:
                    page.shot("sign-in-light")
                    page.click("Cambiar a modo oscuro")
                    time.sleep(1)
                    page.shot("sign-in-dark")
                    page.click("Cambiar a modo claro")
                page.sign_in(*DEMO)
                time.sleep(SETTLE_S)
                figures["record_idle"] = cpu_pct(program, "program, recording screen")
                page.click("Iniciar grabación")
                page.wait_text("GRABANDO REUNIÓN")
                time.sleep(SETTLE_S)
                figures["recording"] = cpu_pct(program, "program, recording")
                page.shot("recording")
                page.click("Detener grabación")
            finally:
                session.close()
        finally:
            backend.close()
    finally:
        pulse.close()
    return figures


def bare_figures(tmp, x):
    figures = {}
    for screen in SCREENS:
        env = dict(environment(x.display, os.path.join(tmp, "bare-" + screen)))
        page = os.path.join(ROOT, "bench", "cpu_pages", screen.split("_")[0] + ".html")
        proc = subprocess.Popen([BARE, "--page", page], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            time.sleep(SETTLE_S)
            if proc.poll() is not None:
                sys.exit(f"bare-webview ended with status {proc.returncode}")
            figures[screen] = cpu_pct(proc.pid, f"bare web view, {screen}")
        finally:
            end_child(proc)
    return figures


def main():
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="trelvik-bench-cpu-")
    try:
        with Xvfb() as x:
            with PortsLock():
                program = program_figures(tmp, x)
            bare = bare_figures(tmp, x)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for screen in SCREENS:
        print(f"cpu_{screen}_pct: {program[screen]:.1f}")
    for screen in SCREENS:
        print(f"bare_cpu_{screen}_pct: {bare[screen]:.1f}")


if __name__ == "__main__":
    main()
