import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ScreenErrorBoundary } from "./ScreenErrorBoundary";

let broken = false;

/** A screen that fails to render while `broken` holds, as a date no calendar can show did. */
function FragileScreen() {
  if (broken) throw new RangeError("Invalid time value");
  return <p>Pantalla lista</p>;
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("ScreenErrorBoundary", () => {
  it("turns a render fault into a message; «Volver a intentarlo» mounts the screen again", () => {
    // React reports the caught fault on the console; the test needs no copy of it.
    vi.spyOn(console, "error").mockImplementation(() => {});
    broken = true;
    render(
      <ScreenErrorBoundary>
        <FragileScreen />
      </ScreenErrorBoundary>,
    );
    expect(screen.getByRole("alert").textContent).toContain("No pudimos mostrar esta pantalla.");
    expect(screen.queryByText("Pantalla lista")).toBeNull();
    broken = false;
    fireEvent.click(screen.getByRole("button", { name: "Volver a intentarlo" }));
    expect(screen.getByText("Pantalla lista")).toBeTruthy();
  });
});
