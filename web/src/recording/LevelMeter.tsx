const barCount = 16;

/**
 * Bar heights in pixels for a level from 0 to 1: a sine-shaped envelope (tallest in the middle)
 * scaled by the level, so even silence shows a faint ripple.
 */
export function levelMeterHeights(level: number): number[] {
  const scale = Math.min(1, Math.max(0.1, level * 2.5));
  return Array.from({ length: barCount }, (_, i) => {
    const envelope = Math.sin((i / (barCount - 1)) * Math.PI) * 0.8 + 0.2;
    const height = scale * 26 * envelope + (i % 2 === 0 ? 3 : 1);
    return Math.min(26, Math.max(4, height));
  });
}

export function LevelMeter({ level }: { level: number }) {
  return (
    <div
      className="flex h-8 items-center justify-center gap-1 rounded-full bg-gray-100 px-4 dark:bg-gray-800"
      aria-hidden="true"
      data-testid="level-meter"
    >
      {levelMeterHeights(level).map((height, i) => (
        <span
          key={i}
          className="w-1 rounded-full bg-brand-500 transition-[height] duration-75 dark:bg-brand-400"
          style={{ height: `${height}px` }}
        />
      ))}
    </div>
  );
}
