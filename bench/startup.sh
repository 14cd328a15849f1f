#!/usr/bin/env bash
# Median of 10 cold starts of the program in BUILD_DIR under a private Xvfb, from exec to the
# page's first heading painted as the page reports it through the bridge.
# usage: bench/startup.sh BUILD_DIR   prints startup_ms: X
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/startup.sh BUILD_DIR}" && pwd)
exec /usr/bin/python3 - "$root" "$build/trelvik-desktop" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "bench"))
from paint_time import median_paint_ms
print(f"startup_ms: {median_paint_ms({'program': sys.argv[2]})['program']:.0f}")
PY
