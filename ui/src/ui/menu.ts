// The open state of one menu that drops down from a trigger button: at most one
// menu is open in the page (menuHub.ts), a pointer press outside the menu's
// area closes it, and Escape inside that area closes it. When the menu closes
// while the focus is inside it (Escape, or an item was chosen), the focus goes
// back to the trigger instead of falling to the page.
//
// The document-level listener exists only while the menu is open, so a list of
// thousands of cards carries no listener and no watcher until one opens a menu.
import { onBeforeUnmount, ref, type Ref } from "vue";
import { menuHub } from "./menuHub";

export interface Menu {
  readonly open: Readonly<Ref<boolean>>;
  toggle(): void;
  close(): void;
  /** For the area's keydown: Escape closes the open menu. */
  onKeydown(event: KeyboardEvent): void;
}

/**
 * REQUIRES: called during a component's setup. `area` holds the trigger and
 * the menu (a press inside it is not a press elsewhere); `trigger` is the
 * button that opens the menu.
 */
export function useMenu(area: () => Element | null, trigger: () => HTMLElement | null): Menu {
  const open = ref(false);

  // Listens in the capture phase: a handler that stops the press cannot keep
  // a stale menu open. A press elsewhere takes the focus where it pressed.
  function onPointerDown(event: PointerEvent) {
    const target = event.target;
    if (target instanceof Node && area()?.contains(target)) return;
    shut();
  }

  function shut() {
    if (!open.value) return;
    open.value = false;
    document.removeEventListener("pointerdown", onPointerDown, true);
    menuHub.closed(close);
  }

  function close() {
    if (!open.value) return;
    const active = document.activeElement;
    const focusInside = active !== null && active !== trigger() && (area()?.contains(active) ?? false);
    shut();
    if (focusInside) trigger()?.focus();
  }

  function toggle() {
    if (open.value) {
      close();
      return;
    }
    open.value = true;
    document.addEventListener("pointerdown", onPointerDown, true);
    menuHub.opened(close);
  }

  function onKeydown(event: KeyboardEvent) {
    // The focus may sit on the trigger itself: it stays there.
    if (event.key === "Escape" && open.value) close();
  }

  onBeforeUnmount(shut);
  return { open, toggle, close, onKeydown };
}
