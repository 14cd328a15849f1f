"""Cold starts of the program under a private Xvfb, timed from exec to the page's first heading
("#root h1") painted, as the page reports it (TRELVIK_REPORT_FIRST_PAINT; bench/bare-webview
reports its one-line page's heading the same way). Used by bench/startup.sh and bench/page.sh.
Every wait is bounded: a start that never reports ends the run with a message and status 1."""
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from shell_app_test import Xvfb, environment  # noqa: E402

PAINT_TIMEOUT_S = 30  # a cold start on a loaded machine takes a few seconds at most
EXIT_TIMEOUT_S = 10


def first_paint(proc, deadline):
    """The epoch ms of the "first-paint: " line on `proc`'s stderr, or an error text once the
    deadline passes or the process ends without one. Reads the pipe itself (no buffered line
    reads) so that no read blocks past the deadline."""
    fd, pending = proc.stderr.fileno(), b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None, f"no first paint within {PAINT_TIMEOUT_S} s"
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            proc.wait(EXIT_TIMEOUT_S)
            return None, f"it ended (status {proc.returncode}) before its first paint"
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            if line.startswith(b"first-paint: "):
                return int(line.split()[1]) / 1000.0, None


def stop(proc):
    """Ends a start: SIGTERM, then SIGKILL if it does not go within the bound."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(EXIT_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(EXIT_TIMEOUT_S)
    proc.stderr.close()


def paint_ms(program, display, extra_env=None):
    """One start of `program` on a fresh profile: milliseconds from exec to the first paint."""
    tmp = tempfile.mkdtemp(prefix="trelvik-start-")
    try:
        env = dict(environment(display, tmp), TRELVIK_REPORT_FIRST_PAINT="1", **(extra_env or {}))
        start = time.time()
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            painted, failure = first_paint(proc, time.monotonic() + PAINT_TIMEOUT_S)
        finally:
            stop(proc)
        if failure:
            sys.exit(f"{program}: {failure}")
        return (painted - start) * 1000
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def median_paint_ms(programs, runs=10):
    """{name: program} -> {name: median ms}; the programs take turns, so a machine that gets
    busier or quieter during the run weighs on all of them alike."""
    times = {name: [] for name in programs}
    with Xvfb() as x:
        for _ in range(runs):
            for name, program in programs.items():
                times[name].append(paint_ms(program, x.display))
    return {name: statistics.median(values) for name, values in times.items()}
