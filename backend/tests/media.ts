// Audio made for tests with ffmpeg: a tone as the program records it (48 kHz mono MP3, 64 kbit/s).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export function makeAudio(seconds: number, format: "mp3" | "wav" = "mp3"): Buffer {
  const dir = mkdtempSync(path.join(tmpdir(), "trelvik-audio-"));
  try {
    const out = path.join(dir, `tone.${format}`);
    const codec = format === "mp3" ? ["-c:a", "libmp3lame", "-b:a", "64k"] : [];
    execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-ar", "48000", "-ac", "1", ...codec, out]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
