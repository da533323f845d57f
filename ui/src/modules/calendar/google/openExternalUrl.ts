// Opens a link outside the page: through the desktop host, which opens only
// the pages it allows and rejects the rest with its message; in a browser, a
// new window with no way back to this one.
import type { HostApi } from "../../../bridge";

export async function openExternalUrl(host: HostApi | null, url: string): Promise<void> {
  if (host) {
    await host.openExternalUrl(url);
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
