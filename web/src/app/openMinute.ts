import { openUrl } from "../lib/shell";
import { webConfig } from "../lib/webConfig";

/** Opens the minute's page of the web application in the system browser. */
export function openMinute(id: string): void {
  // A browser that does not open is not reported: the user simply sees nothing happen.
  openUrl(`${webConfig.apiBaseUrl}/actas/${encodeURIComponent(id)}`).catch(() => {});
}
