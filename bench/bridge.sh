#!/usr/bin/env bash
# Round trips of is_recording and read_recording throughput (50 MiB) through the real bridge of
# the program in BUILD_DIR, under a private Xvfb, driven through WebKitWebDriver.
# usage: bench/bridge.sh BUILD_DIR   prints roundtrip_per_s: X and read_mb_per_s: X
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/bridge.sh BUILD_DIR}" && pwd)
exec /usr/bin/python3 - "$root" "$build/trelvik-desktop" <<'PY'
import json, os, shutil, sys, tempfile, time
root, program = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(root, "tests", "app"))
from shell_app_test import Session, Xvfb, environment

rec_id, size = "18c2f0a1b2c-0", 50 * 1024 * 1024
tmp = tempfile.mkdtemp(prefix="trelvik-bench-")
try:
    with Xvfb() as x:
        env = environment(x.display, tmp)
        rec = os.path.join(env["XDG_DATA_HOME"], "com.trelvik.desktop", "recordings")
        os.makedirs(rec)
        with open(os.path.join(rec, rec_id + ".mp3"), "wb") as f:
            f.write(os.urandom(size))
        with open(os.path.join(rec, rec_id + ".json"), "w") as f:
            json.dump({"id": rec_id, "startedAtMs": int(time.time() * 1000), "seconds": 1.0,
                       "finished": True, "systemAudio": False}, f)
        s = Session(program, env)
        try:
            trips = s.driver.execute_async_script("""
              const done = arguments[0], shell = window.__TRELVIK_SHELL__;
              (async () => {
                for (let i = 0; i < 50; i++) await shell.invoke("is_recording");
                const start = performance.now(); let n = 0;
                while (performance.now() - start < 3000) { await shell.invoke("is_recording"); n++; }
                done(n / ((performance.now() - start) / 1000));
              })().catch(e => done(-1));""")
            mbps = s.driver.execute_async_script("""
              const [id, done] = arguments, shell = window.__TRELVIK_SHELL__;
              (async () => {
                await shell.invoke("read_recording", { id });
                const start = performance.now(); let bytes = 0;
                for (let i = 0; i < 5; i++) bytes += (await shell.invoke("read_recording", { id })).byteLength;
                done(bytes / 1048576 / ((performance.now() - start) / 1000));
              })().catch(e => done(-1));""", rec_id)
        finally:
            s.close()
finally:
    shutil.rmtree(tmp, ignore_errors=True)
print(f"roundtrip_per_s: {trips:.0f}")
print(f"read_mb_per_s: {mbps:.1f}")
PY
