// The tasks view's layout, kept across restarts under "wendrix.tasks.view".

export type TaskViewMode = "list" | "board";

export const taskViewSettingKey = "wendrix.tasks.view";

/** "board" only when that is what is stored; anything else reads as "list". */
export function readTaskViewMode(stored: string | undefined): TaskViewMode {
  return stored === "board" ? "board" : "list";
}
