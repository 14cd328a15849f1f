import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LoginMedia } from "./LoginMedia";

// Media queries answered from a fixed table; frames run only when the test says so.
function fakeWindow(matching: Record<string, boolean>) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: matching[query] ?? false,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
  let queued: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => queued.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  return () =>
    act(() => {
      const now = queued;
      queued = [];
      for (const callback of now) callback(0);
    });
}

afterEach(() => vi.unstubAllGlobals());

describe("LoginMedia", () => {
  it.each([
    ["wide, motion welcome", true, false, true],
    ["narrow", false, false, false],
    ["wide, reduced motion", true, true, false],
  ])("%s: the poster at once, the video only after the first frame: %s", (_, wide, reduced, video) => {
    const frame = fakeWindow({ "(min-width: 768px)": wide, "(prefers-reduced-motion: reduce)": reduced });
    const { container } = render(<LoginMedia />);
    expect(container.querySelector("img")).not.toBeNull();
    expect(container.querySelector("video")).toBeNull();
    frame(); // before the first frame is painted
    expect(container.querySelector("video")).toBeNull();
    frame(); // the first frame is on screen
    expect(container.querySelector("video") !== null).toBe(video);
  });
});
