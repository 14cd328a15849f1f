#!/usr/bin/env bash
# The real bridge of the program in BUILD_DIR under a private Xvfb, driven through
# WebKitWebDriver: round trips of is_recording, read_recording of a 50 MiB recording, the
# ceiling for the same file, and the program's resident memory while it reads.
#
# read_recording hands the recording's descriptor to the page (the program's page extension
# reads it into the page's ArrayBuffer). The ceiling is that same mechanism without the bridge:
# bench/bare-webview's page asks its own scheme for the file, the bare program hands the
# descriptor to the same extension module and the page claims it; read_ratio is then what the
# bridge (router, task pool, the ipc: round trip) costs on top. (bare-webview --read-stream
# measures the old path, the file streamed through the custom scheme, for comparison.)
# A read's time depends mostly on whether the page's new 50 MiB buffer lands on memory its
# process already had (about 10 ms here) or on memory the machine has to back afresh (about
# 90 ms in this virtual machine), which follows the page's garbage collections, not the path the
# bytes take; the share of either changes from run to run on both sides alike. So each side
# reads thirty times (six rounds of five, alternating with the other side) and
# read_mb_per_s, ceiling_mb_per_s and read_ratio compare the mean of each side's fast reads
# (those within twice its fastest): what the path itself costs. The page's clock counts whole
# milliseconds and a fast read takes under ten, so a single best read would be off by a tenth;
# the mean of the fast ones is not. read_median_mb_per_s and ceiling_median_mb_per_s give the
# typical read beside them. The UI process never holds the file: peak_rss_mib stays near idle_rss_mib.
# usage: bench/bridge.sh BUILD_DIR
# prints roundtrip_per_s, read_mb_per_s, ceiling_mb_per_s, read_ratio, idle_rss_mib, peak_rss_mib,
#        read_median_mb_per_s, ceiling_median_mb_per_s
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

rec_id, size, rounds = "18c2f0a1b2c-0", 50 * 1024 * 1024, 6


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

    def read_times_ms(self):
        self.proc.stdin.write("read\n")
        self.proc.stdin.flush()
        answer = self.line()
        if not answer.startswith("read_ms: "):
            sys.exit("the bare web view did not report its reads")
        return [float(t) for t in answer.split()[1:]]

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
                    reads += timed_reads_ms(s.driver, rec_id, 5)
                    peaks.append(status_kib(pid, "VmHWM"))
                    ceilings += reference.read_times_ms()
            finally:
                reference.close()
        finally:
            s.close()
finally:
    shutil.rmtree(tmp, ignore_errors=True)
mb_per_s = lambda ms: size / 1048576 / (ms / 1000)
fast_mean = lambda times: statistics.mean(t for t in times if t <= 2 * min(times))
read, ceil = mb_per_s(fast_mean(reads)), mb_per_s(fast_mean(ceilings))
print(f"roundtrip_per_s: {trips:.0f}")
print(f"read_mb_per_s: {read:.1f}")
print(f"ceiling_mb_per_s: {ceil:.1f}")
print(f"read_ratio: {read / ceil:.2f}")
print(f"idle_rss_mib: {idle / 1024:.1f}")
print(f"peak_rss_mib: {max(peaks) / 1024:.1f}")
print(f"read_median_mb_per_s: {mb_per_s(statistics.median(reads)):.1f}")
print(f"ceiling_median_mb_per_s: {mb_per_s(statistics.median(ceilings)):.1f}")
PY
