// Task statuses as the views show them: the fixed status order (board columns,
// status menus, status chips) and the colour of each status.
import type { TaskStatus } from "../../bridge";

export { taskStatuses, normalizeTaskStatus, effectiveStatus, isOpenStatus } from "../../bridge";
export type { TaskStatus } from "../../bridge";

/** Chip text colour per status; chips draw it on a 12 to 14 % tint of the same colour. */
export const statusColours: Readonly<Record<TaskStatus, string>> = {
  new: "#d7d1c7",
  in_progress: "#8eb8ff",
  done: "#7dcaa0",
  deferred: "#e2c07a",
  cancelled: "#d98b8b",
};

/** The catalogue key of a status label. */
export function statusLabelKey(status: TaskStatus): `tasks.status.${TaskStatus}` {
  return `tasks.status.${status}`;
}
