// Side-by-side layout of the timed items of one day column. Items that
// overlap share the column's width: each cluster of overlapping items gets
// columns, every item the first column free at its start, and then it widens
// to the right over the columns it does not collide with. Touching ends do not
// overlap.
import { baseZ } from "./calendarGrid";

export interface CalendarItem {
  /** "task:" + task id, or "google:" + event id. */
  readonly id: string;
  /** Milliseconds since the epoch. */
  readonly start: number;
  readonly end: number;
}

export interface ItemLayout {
  /** Fraction 0..1 of the column's usable width. */
  readonly left: number;
  readonly width: number;
  readonly column: number;
  readonly columns: number;
  readonly z: number;
}

const overlaps = (a: CalendarItem, b: CalendarItem) => a.start < b.end && a.end > b.start;

function byStart(a: CalendarItem, b: CalendarItem): number {
  return a.start - b.start || b.end - a.end || a.id.localeCompare(b.id);
}

function layoutCluster(cluster: readonly CalendarItem[], into: Map<string, ItemLayout>): void {
  const columnEnds: number[] = [];
  const columnOf: number[] = [];
  for (const item of cluster) {
    let column = columnEnds.findIndex((end) => end <= item.start);
    if (column < 0) {
      column = columnEnds.length;
      columnEnds.push(item.end);
    } else {
      columnEnds[column] = item.end;
    }
    columnOf.push(column);
  }
  const count = Math.max(1, columnEnds.length);
  const members: CalendarItem[][] = Array.from({ length: count }, () => []);
  cluster.forEach((item, index) => members[columnOf[index]!]!.push(item));
  cluster.forEach((item, index) => {
    const column = columnOf[index]!;
    let span = 1;
    while (column + span < count && !members[column + span]!.some((other) => overlaps(item, other))) span++;
    into.set(item.id, { left: column / count, width: span / count, column, columns: count, z: baseZ + column });
  });
}

/** The layout of every item, by id. */
export function layoutDay(items: readonly CalendarItem[]): Map<string, ItemLayout> {
  const sorted = [...items].sort(byStart);
  const result = new Map<string, ItemLayout>();
  let cluster: CalendarItem[] = [];
  let clusterEnd = -Infinity;
  for (const item of sorted) {
    if (cluster.length > 0 && item.start >= clusterEnd) {
      layoutCluster(cluster, result);
      cluster = [];
      clusterEnd = -Infinity;
    }
    cluster.push(item);
    clusterEnd = Math.max(clusterEnd, item.end);
  }
  if (cluster.length > 0) layoutCluster(cluster, result);
  return result;
}
