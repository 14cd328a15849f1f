#!/usr/bin/env bash
# Cold starts under a private Xvfb, from exec to the page's first paint as the page reports it:
# the program in BUILD_DIR, and bench/bare-webview (the same toolkit, renderer switches and view
# settings with a one-line page), alternating, ten of each; medians and their ratio.
# usage: bench/startup.sh BUILD_DIR   prints startup_ms, bare_startup_ms, startup_ratio
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/startup.sh BUILD_DIR}" && pwd)
source "$root/bench/lib.sh"
require_optimised_build "$build"
exec /usr/bin/python3 - "$root" "$build/trelvik-desktop" "$build/bench/bare-webview" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time
root, program, bare = sys.argv[1:4]
sys.path.insert(0, os.path.join(root, "tests", "app"))
from shell_app_test import Xvfb, environment


def first_paint_ms(command, display):
    tmp = tempfile.mkdtemp(prefix="trelvik-start-")
    try:
        env = dict(environment(display, tmp), TRELVIK_REPORT_FIRST_PAINT="1")
        start = time.time()
        proc = subprocess.Popen([command], env=env, stdout=subprocess.DEVNULL,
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
            sys.exit(f"{command} never reported its first paint")
        return (painted - start) * 1000
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


ours, theirs = [], []
with Xvfb() as x:
    for _ in range(10):
        ours.append(first_paint_ms(program, x.display))
        theirs.append(first_paint_ms(bare, x.display))
mine, base = statistics.median(ours), statistics.median(theirs)
print(f"startup_ms: {mine:.0f}")
print(f"bare_startup_ms: {base:.0f}")
print(f"startup_ratio: {mine / base:.2f}")
PY
