// The open state of one menu that drops down from a trigger button: at most one
// menu is open in the page (menuHub.ts), a pointer press outside the menu's
// area closes it, and Escape inside that area closes it. When the menu closes
// while the focus is inside it (Escape, or an item was chosen), the focus goes
// back to the trigger instead of falling to the page.
import { onBeforeUnmount, ref, type Ref } from "vue";
import { menuHub } from "./menuHub";
import { useOutsidePress } from "./outsidePress";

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

  function close() {
    if (!open.value) return;
    const active = typeof document === "undefined" ? null : document.activeElement;
    const focusInside = active !== null && active !== trigger() && (area()?.contains(active) ?? false);
    shut();
    if (focusInside) trigger()?.focus();
  }

  // A press elsewhere takes the focus where it pressed.
  function shut() {
    open.value = false;
    menuHub.closed(close);
  }

  function toggle() {
    if (open.value) {
      close();
      return;
    }
    open.value = true;
    menuHub.opened(close);
  }

  function onKeydown(event: KeyboardEvent) {
    if (event.key !== "Escape" || !open.value) return;
    // The focus may sit on the trigger itself: it stays there.
    close();
  }

  useOutsidePress(() => open.value, () => [area()], () => {
    if (open.value) shut();
  });
  onBeforeUnmount(() => menuHub.closed(close));
  return { open, toggle, close, onKeydown };
}
