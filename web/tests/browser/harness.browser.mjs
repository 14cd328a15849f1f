// The stand-in shell itself, as the other browser tests rely on it.
import assert from "node:assert/strict";
import { bytes, ShellRejection, test } from "./harness.mjs";

test("the stand-in shell: raw replies and raw arguments, rejections as plain values, events, recorded calls", async ({ page, open, shell }) => {
  shell.handle("read_recording", ({ id }) => bytes(Buffer.from(id === "a" ? [1, 2, 255] : [])));
  shell.handle("upload_piece", (args) => args.length);
  shell.handle("start_recording", () => {
    throw new ShellRejection("Ya hay una grabación en curso.");
  });
  await open();
  const outcome = await page.evaluate(async () => {
    const shell = window.__TRELVIK_SHELL__;
    const raw = await shell.invoke("read_recording", { id: "a" });
    const sent = await shell.invoke("upload_piece", new Uint8Array([9, 8, 7, 6]));
    const refused = await shell.invoke("start_recording", {}).then(() => null, (error) => error);
    const unknown = await shell.invoke("no_such_command").then(() => null, (error) => error);
    const heard = [];
    await shell.listen("recording-tick", (event) => heard.push(event.payload));
    window.__heard = heard;
    return { raw: raw instanceof ArrayBuffer ? [...new Uint8Array(raw)] : raw, sent, refused, unknown };
  });
  assert.deepEqual(outcome, {
    raw: [1, 2, 255],
    sent: 4,
    refused: "Ya hay una grabación en curso.",
    unknown: "unknown command no_such_command",
  });
  assert.equal(await shell.listening("recording-tick"), 1);
  await shell.emit("recording-tick", { seconds: 1.5 });
  assert.deepEqual(await page.evaluate(() => window.__heard), [{ seconds: 1.5 }]);
  assert.deepEqual(shell.calls("read_recording").map((c) => c.args), [{ id: "a" }]);
  assert.ok(Buffer.isBuffer(shell.calls("upload_piece")[0].args));
});
