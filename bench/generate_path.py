#!/usr/bin/python3
"""The page's generation path for a recording just under 50 MiB, through the development program
against the local backend: the time from "Procesar" (the recording read through the bridge into
the page) to the card that offers "Generar acta con IA", plus the time from "Generar acta con IA"
to the page's upload done (its signed link answered), beside a bare read of the same recording
through the bridge and a bare upload of the same bytes (one fetch of the blob) measured in the
same page. Rounds alternate the three; medians.

usage: generate_path.py REPO_ROOT DEV_PROGRAM
prints page_read_mb_per_s, page_upload_mb_per_s, page_read_ms, page_upload_ms, page_generate_ms,
page_generate_overhead_ratio (generate path / (read + upload); 1.0 means the page adds nothing)

The development build's URLs are the backend's default ports, so the run holds
/tmp/trelvik-default-ports.lock while the backend is up, as the application tests do."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT, PROGRAM = sys.argv[1:3]
sys.path.insert(0, os.path.join(ROOT, "tests", "app"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import page_flow_test  # noqa: E402
from page_flow_test import DEMO, Backend, Page, PortsLock, wait_for  # noqa: E402
from program_session import DEV_IDENTIFIER, timed_reads_ms, write_recording  # noqa: E402
from shell_app_test import Session, Xvfb, environment  # noqa: E402

page_flow_test.ROOT = ROOT  # where Backend finds backend/start
REC_ID, ROUNDS, SCRIPT_TIMEOUT_S = "18c2f0a1b2c-0", 3, 600
FRAME_BYTES, FRAME_SECONDS = 384, 1152 / 48000  # 128 kbit/s at 48 kHz: every frame the same size
SIZE = (50 * 1024 * 1024 - 1) // FRAME_BYTES * FRAME_BYTES  # whole frames, just under the limit

# One upload of the recording's bytes as the bridge handed them over (the ArrayBuffer as the
# body of a single fetch with the session's token, no storage client, no blob): from the bytes in
# the page to the storage's answer. Answers its milliseconds. The object is removed afterwards
# (untimed) so every round uploads to a new, free name.
UPLOAD_SCRIPT = """
  const [id, url, key, done] = arguments, shell = window.__TRELVIK_SHELL__;
  (async () => {
    const stored = Object.keys(localStorage).find(k => k.startsWith("sb-") && k.endsWith("-auth-token"));
    const session = JSON.parse(localStorage.getItem(stored));
    const bytes = await shell.invoke("read_recording", { id });
    const name = `audio-temp/${session.user.id}/bench-${Date.now()}.mp3`;
    const headers = { apikey: key, authorization: `Bearer ${session.access_token}` };
    const start = performance.now();
    const reply = await fetch(`${url}/storage/v1/object/audio-uploads/${name}`, {
      method: "POST", body: bytes, headers: { ...headers, "content-type": "audio/mpeg", "x-upsert": "false" } });
    const ms = performance.now() - start;
    if (!reply.ok) throw new Error(`upload answered ${reply.status}: ${await reply.text()}`);
    await fetch(`${url}/storage/v1/object/audio-uploads`, {
      method: "DELETE", headers: { ...headers, "content-type": "application/json" },
      body: JSON.stringify({ prefixes: [name] }) });
    done(ms);
  })().catch(e => done(String(e)));"""

# Presses the button labelled arguments[0] and answers the milliseconds until the button
# labelled arguments[1] is on the page.
PRESS_UNTIL_BUTTON_SCRIPT = """
  const [press, until, done] = arguments;
  const button = label => [...document.querySelectorAll("button")].find(b => b.textContent.trim() === label);
  const start = performance.now();
  button(press).click();
  const check = () => {
    if (!button(until)) return false;
    watch.disconnect();
    done(performance.now() - start);
    return true;
  };
  const watch = new MutationObserver(check);
  watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  check();"""

# Presses "Generar acta con IA" and answers the milliseconds until the storage answered the
# signed link of the uploaded recording: the end of the page's upload, just before it asks for
# the job.
PRESS_UNTIL_SIGNED_SCRIPT = """
  const [done] = arguments;
  const button = [...document.querySelectorAll("button")].find(b => b.textContent.trim() === "Generar acta con IA");
  const watch = new PerformanceObserver(list => {
    const signed = list.getEntries().find(e => e.name.includes("/storage/v1/object/sign/audio-uploads/"));
    if (!signed) return;
    watch.disconnect();
    done(signed.responseEnd - start);
  });
  watch.observe({ type: "resource" });
  const start = performance.now();
  button.click();"""


def recording_bytes(tmp):
    """SIZE bytes of MP3 frames: a tone encoded once without a header frame, then repeated."""
    piece = os.path.join(tmp, "piece.mp3")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=10",
                    "-ac", "1", "-ar", "48000", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                    "-f", "mp3", piece], check=True, timeout=60)
    with open(piece, "rb") as f:
        frames = f.read()
    frames = frames[:len(frames) // FRAME_BYTES * FRAME_BYTES]
    return (frames * (SIZE // len(frames) + 1))[:SIZE]


def script(driver, source, *args):
    answer = driver.execute_async_script(source, *args)
    if not isinstance(answer, (int, float)):
        sys.exit(f"the page's measurement failed: {answer}")
    return answer


def generate_path_ms(session, page, env, data):
    """Milliseconds of the press of "Procesar" and of "Generar acta con IA", timed in the page;
    then waits for the job's minute so that the next round starts from an idle screen."""
    driver = session.driver
    read = script(driver, PRESS_UNTIL_BUTTON_SCRIPT, "Procesar", "Generar acta con IA")
    upload = script(driver, PRESS_UNTIL_SIGNED_SCRIPT)
    page.wait_text("¡Acta generada con éxito!", 300)
    # The recording may be gone once its minute is saved; the next round starts from it again.
    write_recording(env, REC_ID, data, SIZE // FRAME_BYTES * FRAME_SECONDS, DEV_IDENTIFIER)
    driver.refresh()
    wait_for("the pending recording", lambda: driver.execute_script(
        """return [...document.querySelectorAll("button")].some(b => b.textContent.trim() === "Procesar")"""), 60)
    return read, upload


def main():
    tmp = tempfile.mkdtemp(prefix="trelvik-bench-generate-")
    reads, uploads, path_reads, path_uploads = [], [], [], []
    try:
        data = recording_bytes(tmp)
        with PortsLock(), Xvfb() as x:
            env = environment(x.display, tmp)
            write_recording(env, REC_ID, data, SIZE // FRAME_BYTES * FRAME_SECONDS, DEV_IDENTIFIER)
            backend = Backend(tmp)
            try:
                session = Session(PROGRAM, env)
                try:
                    session.driver.set_script_timeout(SCRIPT_TIMEOUT_S)
                    page = Page(session)
                    page.sign_in(*DEMO)
                    page.wait_text("Procesar")
                    with open(os.path.join(ROOT, "config", "profiles", "development.json")) as f:
                        profile = json.load(f)
                    for _ in range(ROUNDS):
                        reads.append(timed_reads_ms(session.driver, REC_ID, 1)[0])
                        uploads.append(script(session.driver, UPLOAD_SCRIPT, REC_ID, profile["supabaseUrl"],
                                              profile["supabaseAnonKey"]))
                        path_read, path_upload = generate_path_ms(session, page, env, data)
                        path_reads.append(path_read)
                        path_uploads.append(path_upload)
                finally:
                    session.close()
            finally:
                backend.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    read, upload, path_read, path_upload = (statistics.median(v) for v in (reads, uploads, path_reads, path_uploads))
    path = statistics.median(r + u for r, u in zip(path_reads, path_uploads))
    mib = SIZE / 1048576
    print(f"page_read_mb_per_s: {mib / (read / 1000):.1f}")
    print(f"page_upload_mb_per_s: {mib / (upload / 1000):.1f}")
    print(f"page_read_ms: {read:.0f}")
    print(f"page_upload_ms: {upload:.0f}")
    print(f"page_generate_ms: {path:.0f}")
    print(f"page_generate_read_ms: {path_read:.0f}")
    print(f"page_generate_upload_ms: {path_upload:.0f}")
    print(f"page_generate_overhead_ratio: {path / (read + upload):.2f}")


if __name__ == "__main__":
    main()
