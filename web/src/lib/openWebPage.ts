import { openUrl } from "./shell";
import { webConfig } from "./webConfig";

/** The address of a page of the maker's web site. */
export function webPageUrl(path: string): string {
  return `${webConfig.apiBaseUrl}${path}`;
}

/** Opens a page of the maker's web site in the system browser; does not wait, ignores failures. */
export function openWebPage(path: string) {
  openUrl(webPageUrl(path)).catch(() => {});
}
