"""The program driven through WebKitWebDriver as the benchmarks use it: its process and resident
memory, a recording left in its data folder, and reads of that recording through the bridge
timed in the page. Used by bench/bridge.sh and bench/generate_path.py."""
import json
import os
import sys
import time

READ_TIMEOUT_S = 600  # a read of 50 MiB on a busy machine; the driver ends a script past it

# Reads the recording `count` times after one untimed read; answers each read's milliseconds,
# or the failure's text.
READS_SCRIPT = """
  const [id, count, done] = arguments, shell = window.__TRELVIK_SHELL__;
  (async () => {
    await shell.invoke("read_recording", { id });
    const times = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      const bytes = await shell.invoke("read_recording", { id });
      if (!(bytes instanceof ArrayBuffer)) throw new Error("read_recording gave no ArrayBuffer");
      times.push(performance.now() - start);
    }
    done(times);
  })().catch(e => done(String(e)));"""


# The data folders' names: the development build has an identifier of its own.
IDENTIFIER, DEV_IDENTIFIER = "com.trelvik.desktop", "com.trelvik.desktop.dev"


def write_recording(env, rec_id, data, seconds, identifier=IDENTIFIER):
    """Leaves a finished recording of `data` in the data folder of the program of `identifier`;
    returns its MP3's path."""
    rec = os.path.join(env["XDG_DATA_HOME"], identifier, "recordings")
    os.makedirs(rec, exist_ok=True)
    mp3 = os.path.join(rec, rec_id + ".mp3")
    with open(mp3, "wb") as f:
        f.write(data)
    with open(os.path.join(rec, rec_id + ".json"), "w") as f:
        json.dump({"id": rec_id, "startedAtMs": int(time.time() * 1000), "seconds": seconds,
                   "finished": True, "systemAudio": False}, f)
    return mp3


def timed_reads_ms(driver, rec_id, count):
    """Milliseconds of each of `count` reads of the recording through the bridge, in the page."""
    driver.set_script_timeout(READ_TIMEOUT_S)
    times = driver.execute_async_script(READS_SCRIPT, rec_id, count)
    if not isinstance(times, list):
        sys.exit(f"read_recording failed in the page: {times}")
    return times


def program_pid(program, driver_pid):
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
