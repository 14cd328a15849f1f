import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { LevelMeter, levelMeterHeights } from "./LevelMeter";

const rounded = (heights: number[]) => heights.map((h) => Math.round(h * 100) / 100);

describe("levelMeterHeights", () => {
  it("at silence the odd bars sit at the floor and the even ones reach about 5.6", () => {
    const heights = levelMeterHeights(0);
    expect(heights).toHaveLength(16);
    heights.forEach((h, i) => {
      if (i % 2 === 1) expect(h).toBe(4);
      else expect(h).toBeGreaterThanOrEqual(4);
    });
    expect(Math.max(...heights)).toBeCloseTo(5.6, 1);
  });

  it.each([
    ["full level", 1],
    ["a level of 0.4 (already full scale)", 0.4],
    ["a level above 1", 3],
  ])("%s: the middle bars reach 26, bar 0 stands at 8.2 and bar 15 at 6.2", (_, level) => {
    const heights = rounded(levelMeterHeights(level));
    expect(heights[0]).toBe(8.2);
    expect(heights[15]).toBe(6.2);
    expect(heights[7]).toBe(26);
    expect(heights[8]).toBe(26);
    expect(Math.max(...heights)).toBe(26);
  });

  it("a middle level scales the envelope: 0.2 gives half of full scale", () => {
    // s = 0.5; bar 4: d = sin(4/15·π)·0.8+0.2 ≈ 0.7945 → 0.5·26·0.7945 + 3 ≈ 13.33
    expect(levelMeterHeights(0.2)[4]).toBeCloseTo(13.33, 1);
    // bar 1: d ≈ 0.3663 → 0.5·26·0.3663 + 1 ≈ 5.76
    expect(levelMeterHeights(0.2)[1]).toBeCloseTo(5.76, 1);
  });

  it("renders one pill per bar with its height", () => {
    const { getByTestId } = render(<LevelMeter level={1} />);
    const bars = [...getByTestId("level-meter").children] as HTMLElement[];
    expect(bars).toHaveLength(16);
    expect(bars[0].style.height).toBe("8.2px");
  });
});
