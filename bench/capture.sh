#!/usr/bin/env bash
# How soon a recording hears each source, against parec on the same private PulseAudio server in
# the same run: bench/capture.sh BUILD_DIR [--runs N] [--seconds S]
# --render-ahead uses plain null sinks (they render 2 s ahead while idle).
# Prints per run and source the time from the start reply to the first captured sample, parec's
# time to its first sample, and the audio kept of the recording's span; then per source the
# median of (engine - parec) and of the audio lost.
set -euo pipefail
build=${1:?usage: bench/capture.sh BUILD_DIR [--runs N] [--seconds S]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
require_optimised_build "$build"
cmake --build "$build" --target capture-bench >/dev/null
"$build/bench/capture-bench" "$@"
