"""Cold starts of the program under a private Xvfb, timed from exec to the page's first heading
painted, as the page reports it through the bridge (TRELVIK_REPORT_FIRST_PAINT). Used by
bench/startup.sh and bench/page.sh."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from shell_app_test import Xvfb, environment  # noqa: E402


def paint_ms(program, display):
    """One start of `program` on a fresh profile: milliseconds from exec to the first paint."""
    tmp = tempfile.mkdtemp(prefix="trelvik-start-")
    try:
        env = dict(environment(display, tmp), TRELVIK_REPORT_FIRST_PAINT="1")
        start = time.time()
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        painted = None
        deadline = start + 30
        for line in proc.stderr:
            if line.startswith("first-paint: "):
                painted = int(line.split()[1]) / 1000.0
                break
            if time.time() > deadline:
                break
        proc.terminate()
        proc.wait(10)
        if painted is None:
            sys.exit(f"{program}: the page never reported its first paint")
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
