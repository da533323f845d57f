// At most one menu is open in a page: opening one closes the one that was open,
// wherever it is (a section's "···" menu, a card's status menu, …). Holds only
// the open menu's close function, so opening or closing costs the same with
// one menu on the page or thousands.

export interface MenuHub {
  /** `close` belongs to the menu that opens now; the menu open before is closed first. */
  opened(close: () => void): void;
  /** The menu of `close` is closed or gone; it no longer counts as open. */
  closed(close: () => void): void;
}

export function createMenuHub(): MenuHub {
  let current: (() => void) | null = null;
  return {
    opened(close) {
      const previous = current;
      current = close;
      if (previous && previous !== close) previous();
    },
    closed(close) {
      if (current === close) current = null;
    },
  };
}

/** The page's one hub. */
export const menuHub: MenuHub = createMenuHub();
