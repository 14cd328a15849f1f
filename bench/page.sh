#!/usr/bin/env bash
# The page's weight, start-up and generation path: the brotli sizes of the built page's script
# and stylesheet; the median cold start to the sign-in screen painted, measured in the same run as
# the start of the program whose page was still its skeleton (a heading only), so the ratio says
# what the page costs at start-up; and the page's path from a recording just under 50 MiB to its
# upload done, against the local backend, beside a bare read through the bridge and a bare upload
# of the same bytes (bench/generate_path.py, through the development program).
# usage: bench/page.sh BUILD_DIR   prints one "name: value" line per figure
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/page.sh BUILD_DIR}" && pwd)
source "$root/bench/lib.sh"
require_optimised_build "$build"

# --- size -----------------------------------------------------------------------------------
node - "$build/web-dist/assets" <<'JS'
const fs = require("fs"), path = require("path"), zlib = require("zlib");
const dir = process.argv[2];
const quality = { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } };
for (const [kind, ext] of [["js", ".js"], ["css", ".css"]]) {
  const files = fs.readdirSync(dir).filter((name) => name.endsWith(ext));
  let raw = 0, compressed = 0;
  for (const name of files) {
    const bytes = fs.readFileSync(path.join(dir, name));
    raw += bytes.length;
    compressed += zlib.brotliCompressSync(bytes, quality).length;
  }
  console.log(`page_${kind}_bytes: ${raw}`);
  console.log(`page_${kind}_brotli_bytes: ${compressed}`);
}
JS

# --- start-up ---------------------------------------------------------------------------------
# The last commit whose page was the skeleton; its program is built once into BUILD_DIR and kept.
skeleton_commit=dec182be1ee26f6ec735818c32a32a33f2d45de9
skeleton=$build/bench-skeleton
if [ ! -x "$skeleton/build/trelvik-desktop" ] || [ "$(cat "$skeleton/commit" 2>/dev/null)" != "$skeleton_commit" ]; then
  echo "building the skeleton page's program once (commit ${skeleton_commit:0:7}) into $skeleton ..." >&2
  rm -rf "$skeleton" && mkdir -p "$skeleton/src"
  git -C "$root" archive "$skeleton_commit" | tar -x -C "$skeleton/src"
  ln -s "$root/web/node_modules" "$skeleton/src/web/node_modules"
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  cmake -S "$skeleton/src" -B "$skeleton/build" -G Ninja -DCMAKE_BUILD_TYPE="${type:-RelWithDebInfo}" >/dev/null
  cmake --build "$skeleton/build" --target trelvik-desktop >"$skeleton/build.log" 2>&1 ||
    { tail -40 "$skeleton/build.log" >&2; exit 1; }
  echo "$skeleton_commit" >"$skeleton/commit"
fi

/usr/bin/python3 - "$root" "$build/trelvik-desktop" "$skeleton/build/trelvik-desktop" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "bench"))
from paint_time import median_paint_ms
medians = median_paint_ms({"sign_in": sys.argv[2], "skeleton": sys.argv[3]})
print(f"skeleton_paint_ms: {medians['skeleton']:.0f}")
print(f"sign_in_paint_ms: {medians['sign_in']:.0f}")
print(f"sign_in_vs_skeleton: {medians['sign_in'] / medians['skeleton']:.3f}")
PY

# --- generation path --------------------------------------------------------------------------
/usr/bin/python3 "$root/bench/generate_path.py" "$root" "$build/trelvik-desktop-dev"
