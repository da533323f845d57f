// Closes a menu on a pointer press anywhere outside it. The document-level
// listener exists only while the menu is open, so a list of thousands of cards
// carries no listener until one of them opens a menu.
import { onBeforeUnmount, watch } from "vue";

/**
 * While `isOpen()`, a pointer press on no element of `inside()` calls `close`.
 * Listens in the capture phase: a handler that stops the press cannot keep a
 * stale menu open.
 */
export function useOutsidePress(isOpen: () => boolean, inside: () => readonly (Element | null)[], close: () => void): void {
  function onPointerDown(event: PointerEvent) {
    const target = event.target;
    if (target instanceof Node && inside().some((element) => element?.contains(target))) return;
    close();
  }
  let listening = false;
  function listen(open: boolean) {
    if (open === listening) return;
    listening = open;
    if (open) document.addEventListener("pointerdown", onPointerDown, true);
    else document.removeEventListener("pointerdown", onPointerDown, true);
  }
  watch(isOpen, listen, { immediate: true });
  onBeforeUnmount(() => listen(false));
}
