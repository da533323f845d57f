// Title fields grow to fit their text. One ResizeObserver serves every card:
// when a card's width changes by 0.5 px or more its field is measured again.
// Measuring is batched: all heights are reset, then all read, then all set,
// so a list of thousands of cards costs one layout, not one per card.

const minWidthChange = 0.5;

interface Watched {
  readonly field: HTMLTextAreaElement;
  width: number;
}

const watched = new Map<Element, Watched>();
let observer: ResizeObserver | null = null;

/** Fits each field's height to its text. */
export function fitFields(fields: readonly HTMLTextAreaElement[]): void {
  for (const field of fields) field.style.height = "auto";
  const heights = fields.map((field) => field.scrollHeight + field.offsetHeight - field.clientHeight);
  fields.forEach((field, index) => (field.style.height = `${heights[index]}px`));
}

export function widthChangedEnough(before: number, after: number): boolean {
  return Math.abs(after - before) >= minWidthChange;
}

function onResize(entries: ResizeObserverEntry[]) {
  const stale: HTMLTextAreaElement[] = [];
  for (const entry of entries) {
    const item = watched.get(entry.target);
    if (!item) continue;
    const width = entry.contentRect.width;
    if (!widthChangedEnough(item.width, width)) continue;
    item.width = width;
    stale.push(item.field);
  }
  if (stale.length > 0) fitFields(stale);
}

/**
 * Refits `field` whenever `card` changes width (and once when first laid out).
 * Returns the function that stops watching.
 */
export function fitOnWidthChange(card: Element, field: HTMLTextAreaElement): () => void {
  observer ??= new ResizeObserver(onResize);
  // -1: the first observation always counts as a change.
  watched.set(card, { field, width: -1 });
  observer.observe(card);
  return () => {
    watched.delete(card);
    observer?.unobserve(card);
  };
}
