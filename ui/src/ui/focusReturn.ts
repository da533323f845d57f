// Gives the focus back to what held it before a dialog opened, once the dialog
// is gone. A dialog closed by the browser gets this from the browser; one that
// is simply removed from the page leaves the focus on nothing, and keyboard
// users would start again from the top of the window.
import { onUnmounted } from "vue";

/** Call during a dialog component's setup, before it takes the focus. */
export function useFocusReturn(): void {
  if (typeof document === "undefined") return;
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  onUnmounted(() => {
    const active = document.activeElement;
    if (opener?.isConnected && (active === null || active === document.body)) opener.focus();
  });
}
