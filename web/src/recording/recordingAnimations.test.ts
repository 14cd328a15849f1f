import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The ripple and the badge's ping are stepped keyframes sampled from their easing curves (see
// index.css); these checks hold the samples to the curves, sizes, opacities and durations.
// The tests run from the page's folder.
const css = readFileSync(resolve(process.cwd(), "src/index.css"), "utf8");

function cubicBezier(x1: number, y1: number, x2: number, y2: number) {
  const along = (t: number, a: number, b: number) => 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t ** 2 * b + t ** 3;
  return (x: number) => {
    let low = 0;
    let high = 1;
    for (let i = 0; i < 60; i++) {
      const middle = (low + high) / 2;
      if (along(middle, x1, x2) < x) low = middle;
      else high = middle;
    }
    return along((low + high) / 2, y1, y2);
  };
}

interface Frame {
  at: number;
  scale: number;
  opacity: number;
}

function keyframes(name: string): Frame[] {
  const body = css.match(new RegExp(`@keyframes ${name} \\{([^]*?)\\n\\s*\\}`))?.[1];
  if (!body) throw new Error(`no @keyframes ${name}`);
  return [...body.matchAll(/([\d.]+)%[^{]*\{ transform: scale\(([\d.]+)\); opacity: ([\d.]+); \}/g)].map((m) => ({
    at: Number(m[1]) / 100,
    scale: Number(m[2]),
    opacity: Number(m[3]),
  }));
}

const cases = [
  {
    name: "ripple",
    animation: "--animate-ripple: ripple 2s steps(1) infinite;",
    seconds: 2,
    ease: cubicBezier(0, 0.2, 0.8, 1),
    moving: 1,
    expected: (p: number) => ({ scale: 0.8 + 1.4 * p, opacity: 1 - p }),
    last: { at: 1, scale: 2.2, opacity: 0 },
  },
  {
    name: "badge-ping",
    animation: "--animate-badge-ping: badge-ping 1s steps(1) infinite;",
    seconds: 1,
    ease: cubicBezier(0, 0, 0.2, 1),
    moving: 0.75,
    expected: (p: number) => ({ scale: 1 + p, opacity: 0.75 * (1 - p) }),
    last: { at: 0.75, scale: 2, opacity: 0 },
  },
];

describe("the recording screen's stepped animations", () => {
  it.each(cases)("$name samples its curve at 30 steps a second", ({ name, animation, seconds, ease, moving, expected, last }) => {
    expect(css).toContain(animation);
    const frames = keyframes(name);
    const moves = frames.slice(0, -1);
    expect(moves).toHaveLength(Math.ceil(30 * seconds * moving));
    moves.forEach((frame, i) => {
      expect(frame.at).toBeCloseTo(i / (30 * seconds), 4);
      const want = expected(ease(frame.at / moving));
      expect(frame.scale).toBeCloseTo(want.scale, 3);
      expect(frame.opacity).toBeCloseTo(want.opacity, 3);
    });
    expect(frames.at(-1)).toEqual(last);
  });
});
