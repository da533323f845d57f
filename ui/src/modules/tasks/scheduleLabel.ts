// The short schedule label of a task card, in the device's local time:
// "05.03" for a date-only schedule, "05.03 09:30" with a time.
import type { Task } from "../../bridge";

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** Empty when there is no start or it does not parse as a time. */
export function scheduleLabel(task: {
  readonly scheduledStart?: Task["scheduledStart"] | undefined;
  readonly scheduledHasTime?: Task["scheduledHasTime"] | undefined;
}): string {
  if (!task.scheduledStart) return "";
  const start = new Date(task.scheduledStart);
  if (Number.isNaN(start.getTime())) return "";
  const date = `${twoDigits(start.getDate())}.${twoDigits(start.getMonth() + 1)}`;
  if (task.scheduledHasTime === false) return date;
  return `${date} ${twoDigits(start.getHours())}:${twoDigits(start.getMinutes())}`;
}
