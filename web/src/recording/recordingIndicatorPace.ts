import type { Pace } from "../ui/animationPacer";

// The ripples behind the stop button and the ping of the badge's dot move on ticks of their own,
// never together: in one update the web view repainted the whole screen below the two, where
// apart it repaints each one's small box. The ping's ticks fall half way between two ripple
// ticks; the dot is 8 to 16 pixels, so half the ripples' rate draws it as smoothly.
export const ripplePace: Pace = { framesPerSecond: 30 };
export const pingPace: Pace = { framesPerSecond: 15, phase: 0.25 };
