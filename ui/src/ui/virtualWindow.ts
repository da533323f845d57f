// Which rows of a long list of equal-height rows a scrolled viewport shows,
// so the list renders only those (plus a margin) and a list of 10 000 items
// costs about as much as one of 30.

export interface RowWindow {
  /** Index of the first row rendered. */
  readonly start: number;
  /** One past the last row rendered. */
  readonly end: number;
  /** Empty space above the first rendered row and below the last, in px. */
  readonly before: number;
  readonly after: number;
}

/**
 * REQUIRES: rowHeight > 0. `overscan` rows are added on each side so a quick
 * scroll shows rows, not blank space, before the next render.
 */
export function rowWindow(
  count: number,
  rowHeight: number,
  scrollTop: number,
  viewportHeight: number,
  overscan: number,
): RowWindow {
  // A list that shrank below the scroll offset shows its end, not nothing, even
  // before the browser's clamped scroll position is reported.
  const top = Math.max(0, Math.min(scrollTop, count * rowHeight - viewportHeight));
  const first = Math.floor(top / rowHeight);
  const last = Math.ceil((top + Math.max(0, viewportHeight)) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return { start, end, before: start * rowHeight, after: (count - end) * rowHeight };
}
