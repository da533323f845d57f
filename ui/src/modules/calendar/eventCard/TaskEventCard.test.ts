// The event card of a task rendered through the real workspace and shell
// context: what it shows, in either language, and that it closes for a task
// that is gone.
import { describe, expect, it } from "vitest";
import type { Task, TaskSection } from "../../../bridge";
import { renderView } from "../../../shell/testing/renderView";
import { inTimeZone } from "../../tasks/schedule/testing/timeZone";
import TaskEventCard from "./TaskEventCard.vue";

const sections: TaskSection[] = [
  { id: "inbox", deleted: false, updatedAt: "", name: "Unsorted", order: -1 },
  { id: "work", deleted: false, updatedAt: "", name: "Work", order: 0 },
  { id: "old", deleted: true, updatedAt: "", name: "Old", order: 1 },
];
const base: Task = {
  id: "t1",
  sectionId: "work",
  deleted: false,
  updatedAt: "2025-03-01T10:00:00.000Z",
  title: "Quarterly report",
  status: "in_progress",
  description: "Numbers from Q1",
  scheduledStart: "2025-03-05T11:15:00.000Z",
  scheduledEnd: "2025-03-05T13:45:00.000Z",
  scheduledHasTime: true,
};
const all = (html: string, pattern: RegExp) => [...html.matchAll(pattern)].map((m) => m[1]!.trim());

async function render(task: Task | null, locale: "en" | "ru" = "en") {
  let closed = 0;
  const html = await renderView(
    TaskEventCard,
    { taskId: "t1", onClose: () => closed++ },
    { locale, store: { tasks: task ? [task] : [], taskSections: sections } },
  );
  return { html, closed };
}

describe("event card of a task (Moscow)", () => {
  inTimeZone("Europe/Moscow");

  it("fills the form from the task", async () => {
    const { html, closed } = await render(base);
    expect(closed).toBe(0);
    expect(all(html, /class="card-kicker"[^>]*>([^<]*)</g)).toEqual(["Task"]);
    expect(all(html, /<textarea class="[^"]*card-title[^"]*"[^>]*>([^<]*)</g)).toEqual(["Quarterly report"]);
    expect(all(html, /<textarea[^>]*class="card-description"[^>]*>([^<]*)</g)).toEqual(["Numbers from Q1"]);
    expect(all(html, /class="[^"]*status-chip[^"]*" data-status="([a-z_]+)"/g)).toEqual([
      "new", "in_progress", "done", "deferred", "cancelled",
    ]);
    expect(all(html, /data-status="([a-z_]+)" aria-pressed="true"/g)).toEqual(["in_progress"]);
    expect(all(html, /data-section-id="([a-z]+)"/g)).toEqual(["inbox", "work"]);
    expect(all(html, /data-section-id="([a-z]+)" aria-pressed="true"/g)).toEqual(["work"]);
    expect(all(html, /class="[^"]*is-selected[^"]*"[^>]*data-date="([0-9-]+)"/g)).toEqual(["2025-03-05"]);
    expect(all(html, /type="time" step="300" value="([0-9:]*)"/g)).toEqual(["14:15", "16:45"]);
    expect(all(html, /class="card-delete"[^>]*>([^<]*)</g)).toEqual(["Delete task"]);
    expect(html).not.toContain("is-done");
  });

  it("strikes a done task's title through and speaks Russian", async () => {
    const { html } = await render({ ...base, status: "done" }, "ru");
    expect(html).toMatch(/<textarea class="[^"]*\bis-done\b[^"]*"/);
    expect(all(html, /data-status="[a-z_]+"[^>]*>([^<]*)</g)).toEqual([
      "Новая", "В работе", "Готово", "Отложена", "Отменена",
    ]);
    expect(all(html, /class="card-label"[^>]*>([^<]*)</g)).toEqual(["Статус", "Описание", "Проект"]);
  });

  it.each([
    ["a deleted task", { ...base, deleted: true }],
    ["a missing task", null],
  ])("closes at once for %s", async (_, task) => {
    const { closed } = await render(task);
    expect(closed).toBe(1);
  });
});
