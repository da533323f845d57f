// Values the page derives from the store's state. Pure functions over the
// mirror's members, so views compute them and tests can call them directly.
import { allTasksView, type Note, type Task, type TaskSection, type TaskStatus } from "./storeTypes";

export const taskStatuses: readonly TaskStatus[] = ["new", "in_progress", "done", "deferred", "cancelled"];

/** The stored status when valid; otherwise "done" when `completed` is true, else "new". */
export function normalizeTaskStatus(status: unknown, completed: unknown): TaskStatus {
  if (typeof status === "string" && (taskStatuses as readonly string[]).includes(status)) {
    return status as TaskStatus;
  }
  return completed === true ? "done" : "new";
}

export function effectiveStatus(task: Task): TaskStatus {
  return normalizeTaskStatus(task.status, task.completed);
}

export function isOpenStatus(status: TaskStatus): boolean {
  return status !== "done" && status !== "cancelled";
}

export function selectedNote(notes: readonly Note[], selectedNoteId: string | null): Note | null {
  if (selectedNoteId === null) return null;
  return notes.find((note) => note.id === selectedNoteId) ?? null;
}

/** Live notes, of the selected folder when one is selected; in `notes` order. */
export function activeNotes(notes: readonly Note[], selectedFolderId: string | null): Note[] {
  return notes.filter((note) => !note.deleted && (selectedFolderId === null || note.folderId === selectedFolderId));
}

/** Deleted notes of every folder; in `notes` order. */
export function trashNotes(notes: readonly Note[]): Note[] {
  return notes.filter((note) => note.deleted);
}

export function selectedTaskSection(
  sections: readonly TaskSection[],
  selectedTaskSectionId: string,
): TaskSection | null {
  return sections.find((section) => !section.deleted && section.id === selectedTaskSectionId) ?? null;
}

export function isAllTasksView(selectedTaskSectionId: string): boolean {
  return selectedTaskSectionId === allTasksView;
}

/** Not-done before done, then `order` ascending (missing counts as 0), then `updatedAt` text. */
export function compareActiveTasks(a: Task, b: Task): number {
  const aDone = effectiveStatus(a) === "done";
  const bDone = effectiveStatus(b) === "done";
  if (aDone !== bDone) return aDone ? 1 : -1;
  const aOrder = a.order ?? 0;
  const bOrder = b.order ?? 0;
  if (aOrder !== bOrder) return aOrder < bOrder ? -1 : 1;
  if (a.updatedAt === b.updatedAt) return 0;
  return a.updatedAt < b.updatedAt ? -1 : 1;
}

/** Live tasks of the selected section (every section in the "all" view), subtasks included, sorted. */
export function activeTasks(tasks: readonly Task[], selectedTaskSectionId: string): Task[] {
  const all = isAllTasksView(selectedTaskSectionId);
  return tasks
    .filter((task) => !task.deleted && (all || task.sectionId === selectedTaskSectionId))
    .sort(compareActiveTasks);
}
