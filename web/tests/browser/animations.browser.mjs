// What the screens repaint while nobody touches them: the sign-in frame's grain and the
// recording indicator move in steps of their paced rates, the boxes that hold their painting hold
// every frame of them, and the frame's shadow is an image painted once.
import assert from "node:assert/strict";
import { loginHeading } from "./authSteps.mjs";
import { test } from "./harness.mjs";
import { nativeRecorder, openSignedIn } from "./recordingSteps.mjs";

/** Every distinct time each named animation showed over `ms`, read at every display frame. */
const timesOver = (page, ms) =>
  page.evaluate(
    (ms) =>
      new Promise((resolve) => {
        const seen = {};
        const end = performance.now() + ms;
        const read = () => {
          for (const animation of document.getAnimations()) {
            const times = (seen[animation.animationName] ??= []);
            const time = animation.currentTime;
            if (animation.playState !== "paused") times.push(`not paused: ${animation.playState}`);
            else if (times.at(-1) !== time) times.push(time);
          }
          if (performance.now() < end) requestAnimationFrame(read);
          else resolve(seen);
        };
        read();
      }),
    ms,
  );

/** Moves by whole periods only (a late tick skips some, never a part of one), and moves on. */
function assertSteps(times, period, what) {
  assert.ok(times.length >= 3, `${what} moved: ${JSON.stringify(times)}`);
  for (let i = 1; i < times.length; i++) {
    assert.equal(typeof times[i], "number", `${what}: ${times[i]}`);
    const periods = (times[i] - times[i - 1]) / period;
    assert.ok(periods > 0.5 && Math.abs(periods - Math.round(periods)) < 0.01, `${what} stepped ${times[i] - times[i - 1]} ms`);
  }
}

test("the sign-in frame's grain jumps through its four positions on its own ticks", async ({ page, open }) => {
  await open();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  const { "auth-grain": grain } = await timesOver(page, 1600);
  assertSteps(grain, 175, "the grain");
  // Each tick shows a jump, never the edge between two: four distinct positions per cycle.
  const positions = new Set(grain.map((time) => Math.floor((time % 700) / 175)));
  assert.deepEqual([...positions].sort(), [0, 1, 2, 3]);
});

test("the recording indicator: the ripples and the ping move at their paced rates and stay inside their boxes", async ({ page, open, shell }) => {
  nativeRecorder(shell);
  await openSignedIn(page, open);
  await page.getByRole("button", { name: "Iniciar grabación" }).click();
  await page.getByText("GRABANDO REUNIÓN").waitFor();

  const { ripple, ping } = await timesOver(page, 800);
  assertSteps(ripple, 1000 / 30, "the ripples");
  assertSteps(ping, 1000 / 30, "the ping");

  // At the end of their cycles the rings are at their widest: each box must hold its ring whole.
  const overflow = await page.evaluate(() =>
    document.getAnimations().map((animation) => {
      const ring = animation.effect.target;
      const { delay, duration } = animation.effect.getTiming();
      animation.currentTime = delay + duration * (animation.animationName === "ripple" ? 0.99995 : 0.75);
      const inner = ring.getBoundingClientRect();
      const box = ring.parentElement.getBoundingClientRect();
      return {
        name: animation.animationName,
        width: inner.width,
        outside: Math.max(box.left - inner.left, box.top - inner.top, inner.right - box.right, inner.bottom - box.bottom),
      };
    }),
  );
  assert.equal(overflow.length, 3);
  for (const { name, width, outside } of overflow) {
    assert.ok(width > (name === "ripple" ? 210 : 15.9), `${name} at its widest: ${width} px`);
    assert.ok(outside <= 0, `${name} reaches ${outside} px past its box`);
  }
});

test("the sign-in frame's shadow is painted once, around the frame and not under it, and never makes the page scroll", async ({ page, open }) => {
  await page.setViewportSize({ width: 1000, height: 700 });
  await open();
  await page.getByRole("heading", { name: loginHeading }).waitFor();
  const found = await page.evaluate(async () => {
    const frame = document.querySelector(".auth-grain");
    const box = frame.parentElement;
    const style = getComputedStyle(box);
    const source = style.borderImageSource;
    const image = new Image();
    image.src = source.slice(5, -2);
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const outset = parseFloat(style.borderImageOutset);
    const scale = image.width / (box.offsetWidth + 2 * outset);
    const alpha = (x, y) => context.getImageData(Math.round((x + outset) * scale), Math.round((y + outset) * scale), 1, 1).data[3];
    const scroller = document.querySelector(".overflow-y-auto");
    return {
      frameShadow: getComputedStyle(frame).boxShadow,
      sizeMatches: Math.abs(image.width / scale - (box.offsetWidth + 2 * outset)) < 1,
      belowFrame: alpha(box.offsetWidth / 2, box.offsetHeight + 12),
      aboveFrame: alpha(box.offsetWidth / 2, -outset + 1),
      underFrame: alpha(box.offsetWidth / 2, box.offsetHeight / 2),
      scrolls: scroller.scrollWidth > scroller.clientWidth || document.documentElement.scrollWidth > innerWidth,
    };
  });
  assert.ok(/^none$|^(rgba\(0, 0, 0, 0\) 0px 0px 0px 0px(, )?)+$/.test(found.frameShadow), found.frameShadow);
  assert.ok(found.sizeMatches);
  // The larger layer lies 20 px lower, so its shadow is strongest under the frame's bottom edge.
  assert.ok(found.belowFrame > 5, `below the frame: alpha ${found.belowFrame}`);
  assert.equal(found.aboveFrame, 0);
  assert.equal(found.underFrame, 0);
  assert.equal(found.scrolls, false);
});
