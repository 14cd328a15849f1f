// Runs the browser tests: every web/tests/browser/*.browser.mjs (see harness.mjs), or only the
// tests whose names contain one of the arguments. Ends with one line "N passed, N failed" and a
// non-zero exit when a test failed.
import { readdirSync } from "node:fs";
import { fileURLToPath, pathToFileURL } from "node:url";
import { join } from "node:path";
import { declaredTests, runTest, startRun } from "./harness.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const filters = process.argv.slice(2);
const runLimitMs = 10 * 60_000;

const tests = [];
for (const file of readdirSync(here).filter((name) => name.endsWith(".browser.mjs")).sort()) {
  await import(pathToFileURL(join(here, file)).href);
  for (const declared of declaredTests()) tests.push({ ...declared, file });
}
const chosen = filters.length ? tests.filter((t) => filters.some((f) => t.name.includes(f))) : tests;

// A stuck run must still end with its summary line.
const guard = setTimeout(() => {
  console.log(`the browser tests did not finish within ${runLimitMs / 1000} s`);
  console.log(`0 passed, ${chosen.length || 1} failed`);
  process.exit(1);
}, runLimitMs);
guard.unref();

let passed = 0;
let failed = 0;
let run;
try {
  run = await startRun();
} catch (error) {
  console.log(`setting up the browser tests failed: ${error.stack ?? error}`);
  console.log(`0 passed, ${chosen.length || 1} failed`);
  process.exit(1);
}
try {
  for (const t of chosen) {
    const started = Date.now();
    const failure = await runTest(run, t);
    const took = `${((Date.now() - started) / 1000).toFixed(1)} s`;
    if (failure) {
      failed++;
      console.log(`FAIL ${t.file} › ${t.name} (${took})\n${String(failure.stack ?? failure).replace(/^/gm, "     ")}`);
    } else {
      passed++;
      console.log(`ok   ${t.file} › ${t.name} (${took})`);
    }
  }
} finally {
  if (failed > 0) console.log(`backend log (last lines):\n${run.backend.log().split("\n").slice(-30).join("\n")}`);
  await run.stop();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
