// Web-tier tests: every test starts from an empty document (Testing Library cleans up on its own
// only where test functions are globals).
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.documentElement.className = "";
});
