#!/usr/bin/env bash
# The recording pipeline against bare LAME, in one run: bench/pipeline.sh BUILD_DIR [MINUTES]
# Prints pipeline_x_realtime, lame_only_x_realtime, ratio and peak_rss_mib; then the memory
# check over a 480-minute meeting (peak RSS must not grow with the length).
set -euo pipefail
build=${1:?usage: bench/pipeline.sh BUILD_DIR [MINUTES]}
minutes=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
require_optimised_build "$build"
cmake --build "$build" --target pipeline-bench >/dev/null
"$build/bench/pipeline-bench" --minutes "$minutes"
if [ "${LONG_MEETING:-1}" = 1 ]; then
  echo "# 480-minute meeting"
  "$build/bench/pipeline-bench" --minutes 480 | grep -E '^(ratio|peak_rss_mib):' | sed 's/^/long_/'
fi
