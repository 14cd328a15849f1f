// The page's compiled-in configuration (the build profile's values, see vite.config.ts).

export interface WebConfig {
  /** The maker's web origin; never ends in "/", so paths ("/api/me") are appended directly. */
  apiBaseUrl: string;
  /** The hosted backend's project URL. */
  supabaseUrl: string;
  /** The hosted backend's public anonymous client key. */
  supabaseAnonKey: string;
}

/** The configuration as the page uses it: one trailing "/" of `apiBaseUrl` is removed. */
export function toWebConfig(raw: WebConfig): WebConfig {
  return { ...raw, apiBaseUrl: raw.apiBaseUrl.replace(/\/$/, "") };
}

export const webConfig: WebConfig = toWebConfig(__TRELVIK_WEB_CONFIG__);
