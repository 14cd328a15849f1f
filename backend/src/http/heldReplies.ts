// Replies a test scenario keeps from the client after the request was handled: the server has
// acted (a minute saved, a job created) but the client learns it late, never, or sees the
// connection reset, as across a flaky network or a page reloaded meanwhile. What the handler
// writes is recorded instead of sent; once it ends the reply, the fault decides what goes out.
import type { ServerResponse } from "node:http";
import type { ReplyFault } from "../scenario.ts";

export interface HeldReplyView {
  service: string;
  method: string;
  path: string;
  heldSince: string;
}

interface Held {
  view: HeldReplyView;
  send: () => void;
  res: ServerResponse;
  timer: ReturnType<typeof setTimeout> | undefined;
}

/** Which held replies a release takes: all, or those whose path (without query) is `path`. */
export interface ReleaseRequest {
  path?: string | undefined;
  /** Reset their connections instead of answering. */
  drop?: boolean | undefined;
}

function resetConnection(res: ServerResponse): void {
  const socket = res.socket;
  // A reset rather than a clean close: the client sees the connection fail, not an empty reply.
  if (socket && !socket.destroyed) socket.resetAndDestroy();
  else res.destroy();
}

export class HeldReplies {
  private held = new Set<Held>();

  /** Records what the handler writes to `res`; when it ends the reply, `fault` takes effect. */
  intercept(res: ServerResponse, fault: ReplyFault, view: Omit<HeldReplyView, "heldSince">): void {
    const writes: (() => void)[] = [];
    const real = { writeHead: res.writeHead, write: res.write, end: res.end };
    const send = () => {
      Object.assign(res, real);
      for (const w of writes) w();
    };
    res.writeHead = ((...args: unknown[]) => {
      writes.push(() => (real.writeHead as (...a: unknown[]) => unknown).apply(res, args));
      return res;
    }) as typeof res.writeHead;
    res.write = ((...args: unknown[]) => {
      writes.push(() => (real.write as (...a: unknown[]) => unknown).apply(res, args));
      return true;
    }) as typeof res.write;
    res.end = ((...args: unknown[]) => {
      writes.push(() => (real.end as (...a: unknown[]) => unknown).apply(res, args));
      Object.assign(res, real);
      if (fault.reply === "drop") resetConnection(res);
      else this.hold(res, send, view, fault.holdMs);
      return res;
    }) as typeof res.end;
  }

  private hold(res: ServerResponse, send: () => void, view: Omit<HeldReplyView, "heldSince">, holdMs: number | undefined): void {
    const entry: Held = { view: { ...view, heldSince: new Date().toISOString() }, send, res, timer: undefined };
    this.held.add(entry);
    // A client that gives up (a reload, a time-out) takes the reply with it.
    res.on("close", () => this.forget(entry));
    if (holdMs !== undefined) entry.timer = setTimeout(() => this.settle(entry, false), holdMs);
  }

  private forget(entry: Held): void {
    clearTimeout(entry.timer);
    this.held.delete(entry);
  }

  private settle(entry: Held, drop: boolean): void {
    this.forget(entry);
    if (drop) resetConnection(entry.res);
    else entry.send();
  }

  /** The replies held now, oldest first. */
  list(): HeldReplyView[] {
    return [...this.held].map((h) => h.view);
  }

  /** Answers (or resets) the held replies the request names; gives how many. */
  release(request: ReleaseRequest): number {
    const chosen = [...this.held].filter((h) => request.path === undefined || h.view.path === request.path);
    for (const h of chosen) this.settle(h, request.drop === true);
    return chosen.length;
  }
}
