import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type Pace, paceAnimations as pace } from "./animationPacer";

const releases: (() => void)[] = [];
function paceAnimations(root: Element, how: Pace) {
  const release = pace(root, how);
  releases.push(release);
  return release;
}

// The page's animations, as far as the pacer sees them.
class FakeAnimation {
  playState: AnimationPlayState = "running";
  readonly times: number[] = [];
  constructor(private time: number) {}
  get currentTime() {
    return this.time;
  }
  set currentTime(time: number) {
    this.time = time;
    this.times.push(time);
  }
  pause() {
    this.playState = "paused";
  }
  play() {
    this.playState = "running";
  }
}

class FakeCssAnimation extends FakeAnimation {}
class FakeTransition extends FakeAnimation {}

function rootWith(...animations: FakeAnimation[]): Element {
  return { getAnimations: () => animations } as unknown as Element;
}

let visibility: DocumentVisibilityState = "visible";

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
  vi.stubGlobal("CSSAnimation", FakeCssAnimation);
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  visibility = "visible";
});

afterEach(() => {
  // The pacer's clocks outlive a test; a failed one must not leave its clock to the next.
  for (const release of releases.splice(0)) release();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Moves the clock to just after the next multiple of `period` from the page's time origin. */
function alignTo(period: number) {
  vi.advanceTimersByTime(period - (performance.now() % period) + 1);
}

describe("paceAnimations", () => {
  it("pauses the running keyframe animations and moves them only on ticks of the grid, keeping their own times", () => {
    alignTo(1000);
    const ripple = new FakeCssAnimation(400);
    const delayed = new FakeCssAnimation(0);
    // A transition ends on its own and is left to the web view.
    const transition = new FakeTransition(10);
    const release = paceAnimations(rootWith(ripple, delayed, transition), { framesPerSecond: 20 });

    expect([ripple.playState, delayed.playState, transition.playState]).toEqual(["paused", "paused", "running"]);
    ripple.times.length = 0;
    delayed.times.length = 0;
    vi.advanceTimersByTime(48); // from 1 ms after a tick to 1 ms before the next one
    expect(ripple.times).toEqual([]);
    vi.advanceTimersByTime(101);
    // Ticks 50, 100 and 150 ms after the aligned second; each animation's time moved with them
    // from where it stood, half a millisecond inside its own 50 ms steps.
    expect(ripple.times).toEqual([450.5, 500.5, 550.5]);
    expect(delayed.times).toEqual([50.5, 100.5, 150.5]);
    expect(transition.times).toEqual([]);
    release();
  });

  it("moves every animation of one pace in the same tick, and a phase between those ticks", () => {
    alignTo(1000);
    const events: string[] = [];
    const track = (name: string) =>
      new (class extends FakeCssAnimation {
        set currentTime(time: number) {
          events.push(`${performance.now() % 1000}:${name}`);
          super.currentTime = time;
        }
        get currentTime() {
          return super.currentTime;
        }
      })(0);
    const first = track("ripple-1");
    const second = track("ripple-2");
    const ping = track("ping");
    const releaseRipples = paceAnimations(rootWith(first, second), { framesPerSecond: 30 });
    const releasePing = paceAnimations(rootWith(ping), { framesPerSecond: 15, phase: 0.25 });
    events.length = 0;

    vi.advanceTimersByTime(120);
    const times = (name: string) =>
      events.filter((e) => e.endsWith(`:${name}`)).map((e) => Math.round(Number(e.split(":")[0])));
    // Ticks at 33.3, 66.7 and 100 ms and, for the ping, 16.7 and 83.3 ms: timers wake on the
    // next whole millisecond.
    expect(times("ripple-1")).toEqual([34, 67, 100]);
    expect(times("ripple-2")).toEqual(times("ripple-1"));
    expect(times("ping")).toEqual([17, 84]);
    releaseRipples();
    releasePing();
  });

  it("shows each jump of a stepped animation once when it ticks at the animation's own rate", () => {
    alignTo(175);
    // A 0.7 s cycle of four positions, as the grain of the sign-in frame.
    const grain = new FakeCssAnimation(0);
    const release = paceAnimations(rootWith(grain), { framesPerSecond: 4 / 0.7 });
    grain.times.length = 0;
    vi.advanceTimersByTime(175 * 8);
    const positions = grain.times.map((t) => Math.floor((t % 700) / 175));
    expect(positions).toEqual([1, 2, 3, 0, 1, 2, 3, 0]);
    release();
  });

  it("stops ticking while the page is hidden and comes back at the time it has then", () => {
    alignTo(1000);
    const ripple = new FakeCssAnimation(0);
    const release = paceAnimations(rootWith(ripple), { framesPerSecond: 10 });
    vi.advanceTimersByTime(250);
    setVisibility("hidden");
    ripple.times.length = 0;
    vi.advanceTimersByTime(5000);
    expect(ripple.times).toEqual([]);

    setVisibility("visible");
    expect(ripple.times).toEqual([5200.5]);
    vi.advanceTimersByTime(100);
    expect(ripple.times).toEqual([5200.5, 5300.5]);
    release();
  });

  it("hands the animations back on release, and drops one the stylesheet took away", () => {
    alignTo(1000);
    const kept = new FakeCssAnimation(0);
    const dropped = new FakeCssAnimation(0);
    const release = paceAnimations(rootWith(kept, dropped), { framesPerSecond: 10 });
    dropped.playState = "idle"; // reduced motion switched the grain off
    vi.advanceTimersByTime(100);
    dropped.times.length = 0;
    vi.advanceTimersByTime(300);
    expect(dropped.times).toEqual([]);

    release();
    expect([kept.playState, dropped.playState]).toEqual(["running", "idle"]);
    kept.times.length = 0;
    vi.advanceTimersByTime(1000);
    expect(kept.times).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("does nothing where the web view has no animation interface", () => {
    const release = paceAnimations({} as Element, { framesPerSecond: 30 });
    expect(vi.getTimerCount()).toBe(0);
    release();
  });
});
