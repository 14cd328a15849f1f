// The length of an MP3 file, counted from its frames: MPEG audio layer III frames walked from
// the start (after an ID3v2 tag) to the end. Anything that is not such a stream is refused.
const bitratesV1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const bitratesV2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160];
const sampleRates: Record<number, number[]> = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

interface Frame {
  length: number;
  samples: number;
  sampleRate: number;
}

function frameAt(bytes: Uint8Array, at: number): Frame | null {
  if (at + 4 > bytes.length) return null;
  const b1 = bytes[at + 1]!;
  const b2 = bytes[at + 2]!;
  if (bytes[at] !== 0xff || (b1 & 0xe0) !== 0xe0) return null;
  const version = (b1 >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const layer = (b1 >> 1) & 3; // 1 = layer III
  if (version === 1 || layer !== 1) return null;
  const bitrateIndex = b2 >> 4;
  const rateIndex = (b2 >> 2) & 3;
  if (bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const sampleRate = sampleRates[version]![rateIndex]!;
  const bitrate = (version === 3 ? bitratesV1 : bitratesV2)[bitrateIndex]! * 1000;
  const padding = (b2 >> 1) & 1;
  const perFrame = version === 3 ? 1152 : 576;
  const length = Math.floor(((perFrame / 8) * bitrate) / sampleRate) + padding;
  return { length, samples: perFrame, sampleRate };
}

function id3v2Length(bytes: Uint8Array): number {
  if (bytes.length < 10 || bytes[0] !== 0x49 || bytes[1] !== 0x44 || bytes[2] !== 0x33) return 0;
  const size = ((bytes[6]! & 0x7f) << 21) | ((bytes[7]! & 0x7f) << 14) | ((bytes[8]! & 0x7f) << 7) | (bytes[9]! & 0x7f);
  const footer = bytes[5]! & 0x10 ? 10 : 0;
  return 10 + size + footer;
}

/** True when the frame carries the encoder's Xing/Info header instead of sound. */
function isInfoFrame(bytes: Uint8Array, at: number, length: number): boolean {
  const text = Buffer.from(bytes.subarray(at, at + Math.min(length, 64))).toString("latin1");
  return text.includes("Xing") || text.includes("Info");
}

/** Seconds of sound, or null when the bytes are not an MP3 stream. */
export function mp3DurationSeconds(bytes: Uint8Array): number | null {
  let at = id3v2Length(bytes);
  const start = at;
  let samples = 0;
  let sampleRate = 0;
  let frames = 0;
  for (;;) {
    const frame = frameAt(bytes, at);
    if (!frame || at + frame.length > bytes.length) break;
    if (frames === 0) sampleRate = frame.sampleRate;
    else if (frame.sampleRate !== sampleRate) return null;
    if (!(frames === 0 && isInfoFrame(bytes, at, frame.length))) samples += frame.samples;
    frames += 1;
    at += frame.length;
  }
  // What follows the last frame may only be a trailing tag (ID3v1 is 128 bytes, APE a bit more).
  const rest = bytes.length - at;
  if (samples === 0 || rest > Math.max(512, (bytes.length - start) / 100)) return null;
  return samples / sampleRate;
}
