// Puts a text on the system clipboard: through the host's pasteboard command
// inside the desktop host, through the web clipboard in an ordinary browser.
import type { HostApi } from "../../bridge/hostApi";

export async function copyText(host: HostApi | null, text: string): Promise<void> {
  if (host) {
    await host.writeClipboardText(text);
    return;
  }
  if (!navigator.clipboard) throw new Error("Clipboard is unavailable");
  await navigator.clipboard.writeText(text);
}
