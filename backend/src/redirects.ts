// Where sign-in links and provider sign-ins may send the browser back to: the maker's web site
// and the program's own scheme. Anything else goes to the site's start page, so a crafted link
// cannot hand a code or tokens to another site.
export class Redirects {
  constructor(private readonly siteUrl: string) {}

  get site(): string {
    return `${this.siteUrl}/`;
  }

  allowed(candidate: unknown): string {
    if (typeof candidate !== "string" || candidate === "") return this.site;
    let url: URL;
    try {
      url = new URL(candidate);
    } catch {
      return this.site;
    }
    if (url.protocol === "trelvik-desktop:") return url.href;
    if (url.origin === new URL(this.siteUrl).origin) return url.href;
    return this.site;
  }

  /** The target with the query keys added (codes and provider errors travel in the query). */
  withQuery(target: string, values: Record<string, string>): string {
    const url = new URL(target);
    for (const [k, v] of Object.entries(values)) url.searchParams.set(k, v);
    return url.href;
  }

  /** The target with tokens in its fragment, for links made without a code challenge. */
  withFragment(target: string, values: Record<string, string>): string {
    const url = new URL(target);
    url.hash = new URLSearchParams(values).toString();
    return url.href;
  }
}
