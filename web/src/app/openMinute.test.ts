import { expect, it, vi } from "vitest";

const openUrl = vi.hoisted(() => vi.fn(async () => {}));
vi.mock("../lib/shell", () => ({ openUrl }));
vi.mock("../lib/webConfig", () => ({ webConfig: { apiBaseUrl: "https://www.trelvik.com" } }));
const { openMinute } = await import("./openMinute");

it.each([
  ["acta-7", "https://www.trelvik.com/actas/acta-7"],
  ["../admin", "https://www.trelvik.com/actas/..%2Fadmin"],
  ["a?b#c", "https://www.trelvik.com/actas/a%3Fb%23c"],
  ["reunión 1", "https://www.trelvik.com/actas/reuni%C3%B3n%201"],
])("opens the minute %j at %s", (id, url) => {
  openUrl.mockClear();
  openMinute(id);
  expect(openUrl).toHaveBeenCalledWith(url);
});
