// Mails are not sent: they are kept in the outbox (listed on a test route) and printed to the
// log with their link. A per-address limit stands for the real service's mail rate limit.
import type { DataFolder } from "./store/dataFolder.ts";
import type { Mail } from "./store/records.ts";

const hourMs = 3600_000;

export class Outbox {
  private readonly sentAt = new Map<string, number[]>();

  constructor(
    private readonly data: DataFolder,
    private readonly mailsPerHour: number,
  ) {}

  /** Whether one more mail may go to the address now. */
  allows(address: string): boolean {
    const now = Date.now();
    const recent = (this.sentAt.get(address) ?? []).filter((t) => now - t < hourMs);
    this.sentAt.set(address, recent);
    return recent.length < this.mailsPerHour;
  }

  send(mail: Omit<Mail, "sentAt">): void {
    const sent: Mail = { ...mail, sentAt: new Date().toISOString() };
    this.data.outbox.update((o) => {
      o.mails.push(sent);
    });
    this.sentAt.set(mail.to, [...(this.sentAt.get(mail.to) ?? []), Date.now()]);
    console.log(`mail to ${mail.to} (${mail.kind}): ${mail.subject}\n  ${mail.link}`);
  }

  all(): readonly Mail[] {
    return this.data.outbox.value.mails;
  }
}
