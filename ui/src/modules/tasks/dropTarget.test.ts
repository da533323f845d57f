import { describe, expect, it } from "vitest";
import { computeDropTarget, listAccepts, noDropTarget, type DropCard, type DropProbe, type DropTarget } from "./dropTarget";
import type { TaskStatus } from "./taskStatus";

interface FakeList {
  readonly name: string;
  readonly inColumn: boolean;
  readonly cards: FakeCard[];
}
interface FakeCard extends DropCard {
  readonly list: FakeList;
  readonly parentCard: FakeCard | null;
}

function list(name: string, inColumn = false): FakeList {
  return { name, inColumn, cards: [] };
}
function card(id: string, into: FakeList, parentCard: FakeCard | null = null): FakeCard {
  const made = { id, parentTaskId: parentCard?.id ?? null, list: into, parentCard };
  into.cards.push(made);
  return made;
}

// List mode: A, B, C at the root; B has subtasks B1 and B2, B1 has B1a; C's
// composer is open with no subtasks yet (an empty list).
const root = list("root");
const a = card("A", root);
const b = card("B", root);
const c = card("C", root);
const bList = list("B's subtasks");
const b1 = card("B1", bList, b);
const b2 = card("B2", bList, b);
const b1List = list("B1's subtasks");
const b1a = card("B1a", b1List, b1);
const cList = list("C's subtasks");
// Board: the "new" column holds N1 and N2, the "done" column is empty.
const newColumn = list("new", true);
const n1 = card("N1", newColumn);
const n2 = card("N2", newColumn);
const doneColumn = list("done", true);

interface Pointer {
  section?: string;
  column?: TaskStatus;
  /** The innermost card under the pointer; its enclosing cards follow. */
  over?: FakeCard;
  /** The innermost list under the pointer when it differs from the card's list. */
  inList?: FakeList;
  /** Above the middle of every card asked about. */
  above?: boolean;
}

const columns: Partial<Record<TaskStatus, FakeList>> = { new: newColumn, done: doneColumn };

function probe(at: Pointer): DropProbe<FakeCard, FakeList> {
  return {
    sectionId: at.section ?? null,
    columnStatus: at.column ?? null,
    *cardsOutward() {
      for (let current = at.over ?? null; current; current = current.parentCard) yield current;
    },
    describe: ({ id, parentTaskId }) => ({ id, parentTaskId }),
    listOf: (fake) => fake.list,
    listUnderPointer: () => at.inList ?? at.over?.list ?? null,
    columnList: () => (at.column ? columns[at.column] ?? null : null),
    cardsIn: (fake) => fake.cards.map(({ id, parentTaskId }) => ({ id, parentTaskId })),
    inColumn: (fake) => fake.inColumn,
    aboveMiddle: () => at.above ?? false,
  };
}

const inList = (previous: string | null, next: string | null, status: TaskStatus | null = null): DropTarget => ({
  ...noDropTarget,
  taskDropStatus: status,
  taskDropList: true,
  taskDropPreviousId: previous,
  taskDropNextId: next,
});

describe("computeDropTarget", () => {
  it.each<[string, FakeCard, Pointer, DropTarget]>([
    ["over a section entry: only the section", a, { section: "s2", over: c }, { ...noDropTarget, taskDropSectionId: "s2" }],
    ["upper half of a card: before it", a, { over: c, above: true }, inList("B", "C")],
    ["lower half of a card: after it", a, { over: c }, inList("C", null)],
    ["onto the card just above: before it", c, { over: b, above: true }, inList("A", "B")],
    ["a root task over a subtask aims at its root card", c, { over: b1, above: true }, inList("A", "B")],
    ["a root task over a grandchild aims at its root card", a, { over: b1a }, inList("B", "C")],
    ["a subtask among its siblings", b2, { over: b1, above: true }, inList(null, "B1")],
    ["a subtask over a nephew aims at its sibling", b2, { over: b1a, above: true }, inList(null, "B1")],
    ["a subtask over the root list: nothing", b2, { over: a, above: true }, noDropTarget],
    ["a subtask over another task's subtask list: nothing", b1a, { over: b2 }, noDropTarget],
    ["a subtask in the gap of its own list: the end", b1, { over: b, inList: bList }, inList("B2", null)],
    ["a root task in the gap below the cards: the end", a, { inList: root }, inList("C", null)],
    ["any task over an empty subtask list: nothing", b1a, { over: c, inList: cList }, noDropTarget],
    ["a root task over an empty subtask list aims at its card", a, { over: c, inList: cList, above: true }, inList("B", "C")],
    ["nothing under the pointer", a, {}, noDropTarget],
    ["board: onto a card of another column", n1, { column: "done", over: n2, above: true }, inList(null, "N2", "done")],
    ["board: an empty column takes root tasks", n1, { column: "done" }, inList(null, null, "done")],
    ["board: a column's empty space is its end", n1, { column: "new", inList: newColumn }, inList("N2", null, "new")],
    ["board: the column header is its end", n2, { column: "new" }, inList("N1", null, "new")],
  ])("%s", (_name, dragged, pointer, target) => {
    expect(computeDropTarget(probe(pointer), dragged)).toEqual(target);
  });
});

describe("listAccepts", () => {
  const rootCard = { id: "r", parentTaskId: null };
  const subCard = { id: "s", parentTaskId: "r" };
  it.each<[string, readonly DropCard[], boolean, string | null, boolean]>([
    ["root list, root task", [rootCard], false, null, true],
    ["root list, subtask", [rootCard], false, "r", false],
    ["subtask list, its sibling", [subCard], false, "r", true],
    ["subtask list, a root task", [subCard], false, null, false],
    ["empty column, root task", [], true, null, true],
    ["empty column, subtask", [], true, "r", false],
    ["empty list outside columns, root task", [], false, null, false],
  ])("%s", (_name, cards, inColumn, parentId, accepts) => {
    expect(listAccepts(cards, inColumn, parentId)).toBe(accepts);
  });
});
