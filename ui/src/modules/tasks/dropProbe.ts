// The drop rule's view of the live document at one pointer position. The
// tasks view marks what a drop can hit with data attributes:
//   data-drop-section="ID"        a sidebar section entry
//   data-drop-column="STATUS"     a board column
//   data-drop-list="column|list"  a drop list; its cards are its direct children
//   data-task-id, data-parent-task-id   a card (the parent is "" for a root task)
// Only one hit test is made; the rest are ancestor walks, the direct children
// of one list (read once per drag when a cache is given), and one box of the
// target card.
import type { DropCard, DropProbe } from "./dropTarget";
import { taskStatuses, type TaskStatus } from "./taskStatus";

const cardSelector = "[data-task-id]";
const listSelector = "[data-drop-list]";

export function describeCard(element: Element): DropCard {
  return { id: element.getAttribute("data-task-id") ?? "", parentTaskId: element.getAttribute("data-parent-task-id") || null };
}

/** The cards of each list seen during one drag; valid while the tasks do not change. */
export type ListCardsCache = WeakMap<Element, readonly DropCard[]>;

function asStatus(value: string | undefined): TaskStatus | null {
  return (taskStatuses as readonly (string | undefined)[]).includes(value) ? (value as TaskStatus) : null;
}

export function probeAt(
  doc: Document,
  x: number,
  y: number,
  cache: ListCardsCache = new WeakMap(),
): DropProbe<HTMLElement, HTMLElement> {
  const hit = doc.elementFromPoint(x, y);
  const sectionEntry = hit?.closest<HTMLElement>("[data-drop-section]") ?? null;
  const column = hit?.closest<HTMLElement>("[data-drop-column]") ?? null;
  return {
    sectionId: sectionEntry?.dataset.dropSection ?? null,
    columnStatus: asStatus(column?.dataset.dropColumn),
    *cardsOutward() {
      let card = hit?.closest<HTMLElement>(cardSelector) ?? null;
      while (card) {
        yield card;
        card = card.parentElement?.closest<HTMLElement>(cardSelector) ?? null;
      }
    },
    describe: describeCard,
    listOf(card) {
      const parent = card.parentElement;
      return parent?.matches(listSelector) ? parent : null;
    },
    listUnderPointer: () => hit?.closest<HTMLElement>(listSelector) ?? null,
    columnList: () => column?.querySelector<HTMLElement>(listSelector) ?? null,
    cardsIn(list) {
      const known = cache.get(list);
      if (known) return known;
      const cards: DropCard[] = [];
      for (const child of list.children) {
        if (child.hasAttribute("data-task-id")) cards.push(describeCard(child));
      }
      cache.set(list, cards);
      return cards;
    },
    inColumn: (list) => list.dataset.dropList === "column",
    aboveMiddle(card) {
      const box = card.getBoundingClientRect();
      return y < box.top + box.height / 2;
    },
  };
}
