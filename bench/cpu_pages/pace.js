// The program's pacing (web/src/ui/animationPacer.ts), in brief: each animation paused and set
// on ticks of its own rate and phase, from the page's time origin.
function pace(elements, fps, phase = 0) {
  const period = 1000 / fps, offset = period * phase;
  const animations = elements.flatMap((e) => e.getAnimations({ subtree: true }));
  animations.forEach((a) => a.pause());
  const last = () => Math.floor((performance.now() - offset) / period) * period + offset;
  const origin = last() - 0.5;
  const step = () => {
    animations.forEach((a) => (a.currentTime = last() - origin));
    setTimeout(step, Math.ceil(last() + period - performance.now()));
  };
  step();
}
