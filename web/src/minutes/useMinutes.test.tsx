import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Minute } from "../generation/minutesApi";

// Each list request waits until the test answers it.
const api = vi.hoisted(() => ({
  requests: [] as { resolve: (value: unknown) => void; reject: (reason: unknown) => void }[],
}));
vi.mock("../generation/minutesApi", () => ({
  minutesApi: {
    list: () => new Promise((resolve, reject) => api.requests.push({ resolve, reject })),
    create: async () => ({}),
  },
}));

const { useMinutes } = await import("./useMinutes");
const { ApiClientError } = await import("../lib/apiClient");
const { ShellError } = await import("../lib/shellError");

const minute = (id: string): Minute => ({ id, title: `Acta ${id}`, source: "web_audio", createdAt: "2026-06-01T10:00:00Z" });
const answer = (index: number, value: unknown) => act(async () => api.requests[index].resolve(value));
const fail = (index: number, reason: unknown) => act(async () => api.requests[index].reject(reason));

beforeEach(() => {
  api.requests.length = 0;
});

afterEach(cleanup);

describe("useMinutes", () => {
  it("loads nothing while signed out", () => {
    const { result } = renderHook(() => useMinutes(false));
    expect(result.current).toMatchObject({ actas: [], loading: false, error: null });
    expect(api.requests).toHaveLength(0);
  });

  it("loads at sign-in, keeps the order received and refreshes on demand", async () => {
    const { result, rerender } = renderHook(({ enabled }) => useMinutes(enabled), { initialProps: { enabled: false } });
    rerender({ enabled: true });
    expect(result.current.loading).toBe(true);
    await answer(0, [minute("b"), minute("a")]);
    expect(result.current.actas.map((m) => m.id)).toEqual(["b", "a"]);
    expect(result.current.loading).toBe(false);

    let refreshed = false;
    act(() => void result.current.refresh().then(() => (refreshed = true)));
    expect(result.current.loading).toBe(true);
    await answer(1, [minute("c")]);
    expect(refreshed).toBe(true);
    expect(result.current.actas.map((m) => m.id)).toEqual(["c"]);
  });

  it.each([
    ["the API's message", new ApiClientError("Sesión caducada", 401, { error: "Sesión caducada" }), "Sesión caducada"],
    ["the shell's sentence", new ShellError("No pudimos completar la solicitud: no hay conexión"), "No pudimos completar la solicitud: no hay conexión"],
    ["the fallback for the web view's transport failure", new TypeError("Load failed"), "No pudimos cargar tus actas."],
    ["the fallback for a bare value", "x", "No pudimos cargar tus actas."],
    ["the fallback for a reply that is not a list", null, "No pudimos cargar tus actas."],
  ])("keeps the rows and shows %s when a load fails", async (_, failure, text) => {
    const { result } = renderHook(() => useMinutes(true));
    await answer(0, [minute("a")]);
    act(() => void result.current.refresh());
    if (failure === null) await answer(1, { error: "no es una lista" });
    else await fail(1, failure);
    expect(result.current).toMatchObject({ error: text, loading: false });
    expect(result.current.actas.map((m) => m.id)).toEqual(["a"]);

    act(() => void result.current.refresh());
    await answer(2, [minute("b")]);
    expect(result.current.error).toBeNull();
  });

  it("empties the list at sign-out, drops a late answer, and loads anew at the next sign-in", async () => {
    const { result, rerender } = renderHook(({ enabled }) => useMinutes(enabled), { initialProps: { enabled: true } });
    await answer(0, [minute("a")]);
    act(() => void result.current.refresh());
    rerender({ enabled: false });
    expect(result.current).toMatchObject({ actas: [], loading: false });
    await answer(1, [minute("late")]);
    expect(result.current.actas).toEqual([]);

    await act(async () => result.current.refresh());
    expect(api.requests).toHaveLength(2); // refresh does nothing while signed out

    rerender({ enabled: true });
    await answer(2, [minute("b")]);
    expect(result.current.actas.map((m) => m.id)).toEqual(["b"]);
  });

  // Two loads overlap (sign-in's and "Actualizar"): only the newer one's outcome counts.
  it.each([
    ["the older answers first", [0, 1]],
    ["the newer answers first", [1, 0]],
  ])("applies only the newest load's answer when %s", async (_, order) => {
    const { result } = renderHook(() => useMinutes(true));
    act(() => void result.current.refresh());
    for (const index of order) {
      if (index === 0) await fail(0, new TypeError("Load failed"));
      else await answer(1, [minute("newest")]);
      const newestAnswered = index === 1 || order.indexOf(1) < order.indexOf(0);
      expect(result.current.loading).toBe(!newestAnswered);
      expect(result.current.actas.map((m) => m.id)).toEqual(newestAnswered ? ["newest"] : []);
      expect(result.current.error).toBeNull();
    }
  });
});
