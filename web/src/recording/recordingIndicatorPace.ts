import type { Pace } from "../ui/animationPacer";

// The ripples behind the stop button and the ping of the badge's dot move on the same ticks, so
// the web view repaints the two in one small update.
export const recordingIndicatorPace: Pace = { framesPerSecond: 30 };
