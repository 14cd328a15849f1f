/**
 * Runs a subtree's endless CSS animations at a fixed number of frames a second instead of at
 * every display frame.
 *
 * Without a GPU the web view repaints and ships a whole new bitmap of the changed area to the
 * window for every frame an animation moves, and ticks its animation clock at the display's
 * rate even while a stepped animation holds still. The stylesheet keeps defining each
 * animation (keyframes, curve, duration, delay); here each one is paused and its time set by a
 * timer, so the web view draws only the frames asked for. Every animation paced at one rate moves
 * on the same tick, so they cost one repaint between them. While the page is hidden nothing ticks.
 */

interface PacedEntry {
  animation: Animation;
  /** `performance.now()` at which the animation's own time was 0. */
  origin: number;
}

interface RateClock {
  period: number;
  /** Where the ticks fall within the period, in milliseconds after its multiples. */
  offset: number;
  entries: Set<PacedEntry>;
  timer: ReturnType<typeof setTimeout> | null;
  /** The tick whose state the animations show; a timer that fires early changes nothing. */
  shown: number;
}

const clocks = new Map<string, RateClock>();
// How far into a step a tick shows an animation: clear of the step's edge whatever the rounding.
const kInsideStep = 0.5;
let listeningForVisibility = false;

function hidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

// Transitions end on their own; only the stylesheet's keyframe animations are taken.
function isCssAnimation(animation: Animation): boolean {
  return typeof CSSAnimation !== "undefined" && animation instanceof CSSAnimation;
}

function timeOf(animation: Animation): number {
  const time = animation.currentTime;
  return typeof time === "number" ? time : 0;
}

/** The latest tick at or before `time`: ticks fall on multiples of the period from the page's
 *  time origin (shifted by the clock's offset), whatever joined when. */
function lastTick(clock: RateClock, time: number): number {
  return Math.floor((time - clock.offset) / clock.period) * clock.period + clock.offset;
}

function schedule(clock: RateClock) {
  if (clock.timer !== null || clock.entries.size === 0 || hidden()) return;
  const now = performance.now();
  const next = lastTick(clock, now) + clock.period;
  // Timers count whole milliseconds; waking a little late is harmless, early would miss the tick.
  clock.timer = setTimeout(() => {
    clock.timer = null;
    tick(clock);
    schedule(clock);
  }, Math.ceil(next - now));
}

function tick(clock: RateClock, always = false) {
  // Each animation shows the state it has at the tick just passed.
  const frameTime = lastTick(clock, performance.now());
  if (frameTime === clock.shown && !always) return;
  clock.shown = frameTime;
  for (const entry of clock.entries) {
    if (entry.animation.playState === "idle") {
      // The stylesheet dropped it (reduced motion, a class taken away).
      clock.entries.delete(entry);
      continue;
    }
    entry.animation.currentTime = Math.max(0, frameTime - entry.origin);
  }
}

/**
 * Where the animation's time 0 lies, moved by at most half a period so that the ticks fall just
 * after whole periods of its own time: an animation stepping at the pace's rate then shows each
 * step on the tick it begins, however close to a tick it started.
 */
function snappedOrigin(clock: RateClock, tickTime: number, time: number): number {
  const elapsed = time - (performance.now() - tickTime);
  const periods = Math.max(0, Math.round(elapsed / clock.period));
  return tickTime - periods * clock.period - kInsideStep;
}


function onVisibilityChange() {
  for (const clock of clocks.values()) {
    if (hidden()) {
      if (clock.timer !== null) clearTimeout(clock.timer);
      clock.timer = null;
    } else {
      tick(clock, true);
      schedule(clock);
    }
  }
}

function clockFor(framesPerSecond: number, phase: number): RateClock {
  const period = 1000 / framesPerSecond;
  const offset = period * phase;
  const key = `${period}@${offset}`;
  let clock = clocks.get(key);
  if (!clock) {
    clock = { period, offset, entries: new Set(), timer: null, shown: Number.NaN };
    clocks.set(key, clock);
  }
  if (!listeningForVisibility && typeof document !== "undefined") {
    document.addEventListener("visibilitychange", onVisibilityChange);
    listeningForVisibility = true;
  }
  return clock;
}

/** How often a paced animation moves, and where in each period (a fraction from 0 to 1) it does:
 *  animations at the same rate and phase move in the same repaint. */
export interface Pace {
  framesPerSecond: number;
  phase?: number;
}

/**
 * Paces the CSS animations running on `root` and its descendants (pseudo-elements included),
 * keeping each one's own timing. Returns the function that hands them back to the web view's
 * clock. Where the web view has no animation interface it does nothing.
 */
export function paceAnimations(root: Element, { framesPerSecond, phase = 0 }: Pace): () => void {
  if (typeof root.getAnimations !== "function" || !(framesPerSecond > 0)) return () => {};
  const clock = clockFor(framesPerSecond, phase);
  const tickTime = lastTick(clock, performance.now());
  const mine: PacedEntry[] = root
    .getAnimations({ subtree: true })
    .filter((animation) => isCssAnimation(animation) && animation.playState === "running")
    .map((animation) => ({ animation, origin: snappedOrigin(clock, tickTime, timeOf(animation)) }));
  for (const entry of mine) {
    entry.animation.pause();
    clock.entries.add(entry);
  }
  tick(clock, true);
  schedule(clock);
  return () => {
    for (const entry of mine) {
      if (!clock.entries.delete(entry)) continue;
      entry.animation.play();
    }
    if (clock.entries.size === 0 && clock.timer !== null) {
      clearTimeout(clock.timer);
      clock.timer = null;
    }
  };
}
