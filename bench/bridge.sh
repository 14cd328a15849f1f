#!/usr/bin/env bash
# The real bridge of the program in BUILD_DIR under a private Xvfb, driven through
# WebKitWebDriver: round trips of is_recording, read_recording throughput of a 50 MiB recording,
# the same web view engine's own ceiling for the same file (bench/bare-webview reading it from its
# custom scheme in the pieces the program's schemes use, without the bridge), and the
# program's resident memory while it reads. Reads and ceiling alternate, three rounds, medians.
# usage: bench/bridge.sh BUILD_DIR
# prints roundtrip_per_s, read_mb_per_s, ceiling_mb_per_s, read_ratio, idle_rss_mib, peak_rss_mib
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/bridge.sh BUILD_DIR}" && pwd)
source "$root/bench/lib.sh"
require_optimised_build "$build"
exec /usr/bin/python3 - "$root" "$build/trelvik-desktop" "$build/bench/bare-webview" <<'PY'
import json, os, select, shutil, statistics, subprocess, sys, tempfile, time
root, program, bare = sys.argv[1:4]
sys.path.insert(0, os.path.join(root, "tests", "app"))
from shell_app_test import Session, Xvfb, environment

rec_id, size, rounds = "18c2f0a1b2c-0", 50 * 1024 * 1024, 3

READS = """
  const [id, done] = arguments, shell = window.__TRELVIK_SHELL__;
  (async () => {
    await shell.invoke("read_recording", { id });
    const start = performance.now(); let bytes = 0;
    for (let i = 0; i < 5; i++) bytes += (await shell.invoke("read_recording", { id })).byteLength;
    done(bytes / 1048576 / ((performance.now() - start) / 1000));
  })().catch(e => done(-1));"""


def program_pid(driver_pid):
    """The program the driver started: its child named after the executable."""
    name = os.path.basename(program)[:15]
    deadline = time.time() + 10
    while time.time() < deadline:
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if int(fields[1]) == driver_pid and comm == name:
                return int(entry)
        time.sleep(0.05)
    sys.exit("the driver's program process was not found")


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


class Bare:
    """bench/bare-webview reading `path` a round at a time, on request."""

    def __init__(self, env, path):
        self.proc = subprocess.Popen([bare, "--read", path], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if self.line() != "ready":
            sys.exit("the bare web view did not start")

    def line(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], 300)
        return self.proc.stdout.readline().strip() if ready else ""

    def read_mb_per_s(self):
        self.proc.stdin.write("read\n")
        self.proc.stdin.flush()
        answer = self.line()
        if not answer.startswith("read_mb_per_s: "):
            sys.exit("the bare web view did not report its read")
        return float(answer.split()[1])

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)


tmp = tempfile.mkdtemp(prefix="trelvik-bench-")
reads, ceilings, peaks = [], [], []
try:
    with Xvfb() as x:
        env = environment(x.display, tmp)
        rec = os.path.join(env["XDG_DATA_HOME"], "com.trelvik.desktop", "recordings")
        os.makedirs(rec)
        mp3 = os.path.join(rec, rec_id + ".mp3")
        with open(mp3, "wb") as f:
            f.write(os.urandom(size))
        with open(os.path.join(rec, rec_id + ".json"), "w") as f:
            json.dump({"id": rec_id, "startedAtMs": int(time.time() * 1000), "seconds": 1.0,
                       "finished": True, "systemAudio": False}, f)
        s = Session(program, env)
        try:
            s.driver.set_script_timeout(600)  # a busy machine slows every call
            reference = Bare(env, mp3)
            try:
                pid = program_pid(s.driver_proc.pid)
                trips = s.driver.execute_async_script("""
                  const done = arguments[0], shell = window.__TRELVIK_SHELL__;
                  (async () => {
                    for (let i = 0; i < 50; i++) await shell.invoke("is_recording");
                    const start = performance.now(); let n = 0;
                    while (performance.now() - start < 3000) { await shell.invoke("is_recording"); n++; }
                    done(n / ((performance.now() - start) / 1000));
                  })().catch(e => done(-1));""")
                idle = status_kib(pid, "VmRSS")
                for _ in range(rounds):
                    with open(f"/proc/{pid}/clear_refs", "w") as f:
                        f.write("5")  # peak resident memory starts again from the current one
                    mbps = s.driver.execute_async_script(READS, rec_id)
                    if mbps < 0:
                        sys.exit("read_recording failed in the page")
                    reads.append(mbps)
                    peaks.append(status_kib(pid, "VmHWM"))
                    ceilings.append(reference.read_mb_per_s())
            finally:
                reference.close()
        finally:
            s.close()
finally:
    shutil.rmtree(tmp, ignore_errors=True)
read, ceil = statistics.median(reads), statistics.median(ceilings)
print(f"roundtrip_per_s: {trips:.0f}")
print(f"read_mb_per_s: {read:.1f}")
print(f"ceiling_mb_per_s: {ceil:.1f}")
print(f"read_ratio: {read / ceil:.2f}")
print(f"idle_rss_mib: {idle / 1024:.1f}")
print(f"peak_rss_mib: {max(peaks) / 1024:.1f}")
PY
