// A stand-in for the page's shell module in web-tier tests: every native command answers what
// the test scripted (a value, a failure, or a reply the test releases later) and events are
// delivered on cue. Test files route the module here with
//   vi.mock("../lib/shell", async () => (await import("./testSupport/fakeShell")).fakeShellModule);
import { act } from "@testing-library/react";

type Reply = (args: Record<string, unknown>) => unknown;

export interface HeldReply {
  resolve(value?: unknown): Promise<void>;
  reject(error: unknown): Promise<void>;
}

class FakeShell {
  calls: { command: string; args: Record<string, unknown> }[] = [];
  private replies = new Map<string, Reply[]>();
  private defaults = new Map<string, Reply>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  unsubscribed: string[] = [];

  reset(): void {
    this.calls = [];
    this.replies.clear();
    this.defaults.clear();
    this.listeners.clear();
    this.unsubscribed = [];
    // What an idle Linux program with nothing stored answers.
    this.answer("system_audio_backend", "pulse");
    this.answer("is_recording", false);
    this.answer("pending_recordings", []);
    this.answer("input_devices", []);
    this.answer("audio_windows", []);
  }

  /** Every call of `command` answers `value` (or what the function returns). */
  answer(command: string, value: unknown): void {
    this.defaults.set(command, typeof value === "function" ? (value as Reply) : () => value);
  }

  /** The next call of `command` answers `value`; later calls fall back to `answer`. */
  answerOnce(command: string, value: unknown): void {
    const queue = this.replies.get(command) ?? [];
    queue.push(typeof value === "function" ? (value as Reply) : () => value);
    this.replies.set(command, queue);
  }

  /** The next call of `command` fails with `error` (a command's text is a plain string). */
  failOnce(command: string, error: unknown): void {
    this.answerOnce(command, () => Promise.reject(error));
  }

  /** The next call of `command` waits until the test resolves or rejects it. */
  holdOnce(command: string): HeldReply {
    let settle!: { resolve: (value: unknown) => void; reject: (error: unknown) => void };
    const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
    this.answerOnce(command, () => promise);
    return {
      resolve: (value) => act(async () => settle.resolve(value)),
      reject: (error) => act(async () => settle.reject(error)),
    };
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  invoke = async (command: string, args?: unknown): Promise<unknown> => {
    const callArgs = (args ?? {}) as Record<string, unknown>;
    this.calls.push({ command, args: callArgs });
    const reply = this.replies.get(command)?.shift() ?? this.defaults.get(command);
    if (!reply) throw `no reply scripted for ${command}`;
    return reply(callArgs);
  };

  listen = async (event: string, handler: (payload: unknown) => void): Promise<() => void> => {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return () => {
      set.delete(handler);
      this.unsubscribed.push(event);
    };
  };

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Delivers a native event to every current listener and lets the page react. */
  async emit(event: string, payload: unknown): Promise<void> {
    await act(async () => {
      for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
    });
  }
}

export const fakeShell = new FakeShell();
fakeShell.reset();

export const fakeShellModule = {
  inShell: true,
  invoke: (command: string, args?: unknown) => fakeShell.invoke(command, args),
  listen: (event: string, handler: (payload: unknown) => void) => fakeShell.listen(event, handler),
  openUrl: (url: string) => fakeShell.invoke("plugin:shell|open", { path: url }),
  shellFetch: () => Promise.reject(new Error("no HTTP in web-tier tests")),
};
