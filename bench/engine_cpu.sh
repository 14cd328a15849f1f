#!/usr/bin/env bash
# What the audio engine costs while it records the microphone and the system audio, without the
# window: CPU of each of its threads (% of one core), their wake-ups and page faults per second,
# and the sound server's CPU beside it, on a private PulseAudio server; the streams' old shape
# beside the new one. --render-ahead --player-latency-ms 20 sets the server up as bench/cpu.sh
# does (the sinks then render every 5 ms). Options: bench/engine_cpu_bench.cpp.
# usage: bench/engine_cpu.sh BUILD_DIR [--runs N] [--seconds S] [--render-ahead]
#        [--player-latency-ms MS] [--shapes FRAGMENT_MS:MIN_BLOCK_MS,...] [--keep FOLDER]
set -euo pipefail
build=${1:?usage: bench/engine_cpu.sh BUILD_DIR [options of engine-cpu-bench]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
require_optimised_build "$build"
cmake --build "$build" --target engine-cpu-bench >/dev/null
echo "[load before: $(cut -d' ' -f1-3 /proc/loadavg)]" >&2
"$build/bench/engine-cpu-bench" "$@"
