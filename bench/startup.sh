#!/usr/bin/env bash
# Cold starts under a private Xvfb, from exec to the page's first heading painted as the page
# reports it: the program in BUILD_DIR and bench/bare-webview (the same toolkit, renderer switches
# and view settings with a one-line page that is its heading), taking turns, ten of each.
# usage: bench/startup.sh BUILD_DIR   prints startup_ms, bare_startup_ms, startup_ratio
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/startup.sh BUILD_DIR}" && pwd)
source "$root/bench/lib.sh"
require_optimised_build "$build"
exec /usr/bin/python3 - "$root" "$build/trelvik-desktop" "$build/bench/bare-webview" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "bench"))
from paint_time import median_paint_ms
medians = median_paint_ms({"program": sys.argv[2], "bare": sys.argv[3]})
print(f"startup_ms: {medians['program']:.0f}")
print(f"bare_startup_ms: {medians['bare']:.0f}")
print(f"startup_ratio: {medians['program'] / medians['bare']:.2f}")
PY
