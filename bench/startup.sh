#!/usr/bin/env bash
# Median of 10 cold starts of the program in BUILD_DIR under a private Xvfb, from exec to the
# page's first paint as the page reports it through the bridge.
# usage: bench/startup.sh BUILD_DIR   prints startup_ms: X
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/startup.sh BUILD_DIR}" && pwd)
exec /usr/bin/python3 - "$root" "$build/trelvik-desktop" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time
root, program = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(root, "tests", "app"))
from shell_app_test import Xvfb, environment

times = []
with Xvfb() as x:
    for _ in range(10):
        tmp = tempfile.mkdtemp(prefix="trelvik-start-")
        try:
            env = dict(environment(x.display, tmp), TRELVIK_REPORT_FIRST_PAINT="1")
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
                sys.exit("the page never reported its first paint")
            times.append((painted - start) * 1000)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
print(f"startup_ms: {statistics.median(times):.0f}")
PY
