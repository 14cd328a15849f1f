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
import os, select, shutil, statistics, subprocess, sys, tempfile
root, program, bare = sys.argv[1:4]
sys.path.insert(0, os.path.join(root, "tests", "app"))
sys.path.insert(0, os.path.join(root, "bench"))
from shell_app_test import Session, Xvfb, environment
from program_session import program_pid, status_kib, timed_reads_ms, write_recording

rec_id, size, rounds = "18c2f0a1b2c-0", 50 * 1024 * 1024, 3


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
        mp3 = write_recording(env, rec_id, os.urandom(size), 1.0)
        s = Session(program, env)
        try:
            s.driver.set_script_timeout(600)  # a busy machine slows every call
            reference = Bare(env, mp3)
            try:
                pid = program_pid(program, s.driver_proc.pid)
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
                    times = timed_reads_ms(s.driver, rec_id, 5)
                    reads.append(5 * size / 1048576 / (sum(times) / 1000))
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
