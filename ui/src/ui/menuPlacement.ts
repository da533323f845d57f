// Whether an open menu drops below its trigger's row or rises above it: below
// unless it would be cut off there (by a scrolling list or the window) and more
// of it fits above. Pure, so the rule is tested without a layout engine.

export interface MenuRoom {
  /** The menu's height, in pixels. */
  readonly menuHeight: number;
  /** The row the menu hangs from, in viewport coordinates. */
  readonly rowTop: number;
  readonly rowBottom: number;
  /** The visible band the menu must stay in: its clipping ancestors and the window. */
  readonly clipTop: number;
  readonly clipBottom: number;
}

/** The gap between the row and the menu. */
export const menuGap = 4;

export function menuOpensUp(room: MenuRoom): boolean {
  const below = room.clipBottom - (room.rowBottom + menuGap);
  if (room.menuHeight <= below) return false;
  const above = room.rowTop - menuGap - room.clipTop;
  return above > below;
}

/** The band an element may be seen in: the window cut by every ancestor that clips. */
export function visibleBand(element: HTMLElement): { top: number; bottom: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (let a = element.parentElement; a; a = a.parentElement) {
    const style = getComputedStyle(a);
    if (style.overflowY === "visible" && style.overflowX === "visible") continue;
    const rect = a.getBoundingClientRect();
    top = Math.max(top, rect.top);
    bottom = Math.min(bottom, rect.bottom);
  }
  return { top, bottom };
}
