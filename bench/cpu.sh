#!/usr/bin/env bash
# The CPU a meeting costs: the development program at the idle sign-in screen, at the recording
# screen and while recording (microphone stand-in and system audio, a tone playing), program and
# web processes together, against bench/bare-webview showing the same moving parts
# (bench/cpu_use.py). Seconds per screen: TRELVIK_BENCH_CPU_SECONDS (20).
# usage: bench/cpu.sh BUILD_DIR   prints cpu_*_pct and bare_cpu_*_pct, % of one core
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/cpu.sh BUILD_DIR}" && pwd)
source "$root/bench/lib.sh"
require_optimised_build "$build"
echo "[load before: $(cut -d' ' -f1-3 /proc/loadavg)]" >&2
exec /usr/bin/python3 "$root/bench/cpu_use.py" "$root" "$build/trelvik-desktop-dev" "$build/bench/bare-webview"
