// The tasks views rendered to HTML through the real workspace mirror and shell
// context: what the sidebar, the cards and the board show for a given store.
// Interaction (drag and drop, editing) is covered in the browser (e2e/tests/tasks_*).
import { describe, expect, it } from "vitest";
import { defineComponent, h, provide, type Component } from "vue";
import type { Task, TaskSection } from "../../bridge";
import { useWorkspace } from "../../bridge/workspace";
import type { Locale } from "../../shell/i18n/catalogue";
import { renderView } from "../../shell/testing/renderView";
import TaskBoard from "./TaskBoard.vue";
import TaskDropList from "./TaskDropList.vue";
import { arrangeTaskTree, nestedLevels } from "./taskLists";
import { inTimeZone } from "./schedule/testing/timeZone";
import { createTasksContext, tasksContextKey } from "./tasksContext";
import TasksModule from "./TasksModule.vue";

const all = (html: string, pattern: RegExp) => [...html.matchAll(pattern)].map((m) => m[1]);
const ids = (tasks: readonly Task[]) => tasks.map((t) => t.id);

const inbox: TaskSection = { id: "00000000-0000-4000-8000-000000000001", deleted: false, updatedAt: "", name: "Unsorted", order: -1 };
const work: TaskSection = { id: "work", deleted: false, updatedAt: "", name: "Work", order: 0 };
const gone: TaskSection = { id: "gone", deleted: true, updatedAt: "", name: "Gone", order: 1 };
const sections = [inbox, work, gone];

function task(id: string, fields: Partial<Task> = {}): Task {
  return { id, sectionId: "work", deleted: false, updatedAt: "2025-01-01T00:00:00.000Z", title: id, status: "new", ...fields };
}

/** Renders `view` with the context TasksModule would provide. */
function withTasksContext(view: Component, props: Record<string, unknown>) {
  return defineComponent({
    setup() {
      provide(tasksContextKey, createTasksContext(useWorkspace()));
      return () => h(view, props);
    },
  });
}

async function render(view: Component, props: Record<string, unknown>, tasks: Task[], locale: Locale = "en") {
  return renderView(withTasksContext(view, props), {}, { locale, store: { taskSections: sections, tasks } });
}

describe("tasks module", () => {
  const tasks = [
    task("open"),
    task("sub", { parentTaskId: "open", status: "in_progress" }),
    task("finished", { status: "done" }),
    task("dropped", { status: "cancelled" }),
    task("legacy", { status: null, completed: false, sectionId: inbox.id }),
    task("trashed", { deleted: true }),
  ];

  it.each<[Locale, string[]]>([
    ["en", ["All", "Unsorted", "Work"]],
    ["ru", ["Все", "Unsorted", "Work"]],
  ])("lists All and the live sections with their open counts (%s)", async (locale, names) => {
    const html = await renderView(TasksModule, { module: "tasks" }, { locale, store: { taskSections: sections, tasks } });
    expect(all(html, /class="section-name"[^>]*>([^<]*)</g)).toEqual(names);
    expect(all(html, /class="section-count"[^>]*>([^<]*)</g)).toEqual(["3", "1", "2"]);
    expect(all(html, /data-drop-section="([^"]+)"/g)).toEqual([inbox.id, work.id]);
    expect(all(html, /<li class="([^"]*)"/g)[0]?.split(" ").sort()).toEqual(["section-row", "selected"]);
  });

  it("shows the section's name field, the view switcher and Create for a selected section", async () => {
    const html = await renderView(TasksModule, { module: "tasks" }, {
      store: { taskSections: sections, tasks, selectedTaskSectionId: "work" },
    });
    expect(html).toMatch(/<input[^>]*value="Work"[^>]*class="section-name-field"|<input[^>]*class="section-name-field"[^>]*value="Work"/);
    expect(html).toMatch(/role="group" aria-label="Task view"/);
    expect(all(html, /class="[^"]*view-option[^"]*"[^>]*>\s*([^<]*?)\s*</g)).toEqual(["List", "Board"]);
    expect(html).toMatch(/class="button-primary create-button"[^>]*>Create</);
  });

  it("offers to create the first section when the selection names no live section", async () => {
    const html = await renderView(TasksModule, { module: "tasks" }, {
      store: { taskSections: sections, tasks, selectedTaskSectionId: "gone" },
    });
    expect(html).toContain("Create the first section");
    expect(html).not.toContain("tasks-main");
  });
});

describe("task cards", () => {
  it("a full card shows status, project, schedule and its subtasks beneath it", async () => {
    const tasks = [
      task("parent", { status: "in_progress", scheduledStart: new Date(2025, 2, 5, 9, 30).toISOString(), scheduledHasTime: true }),
      task("child-b", { parentTaskId: "parent", order: 1 }),
      task("child-a", { parentTaskId: "parent", order: 0, status: "done" }),
    ];
    const html = await render(TaskDropList, { tasks: [tasks[0]], compact: false, inColumn: false }, tasks);
    expect(all(html, /data-task-id="([^"]+)"/g)).toEqual(["parent", "child-a", "child-b"]);
    expect(all(html, /data-task-id="[^"]+" data-parent-task-id(?:="([^"]*)")?/g).map((id) => id ?? "")).toEqual(["", "parent", "parent"]);
    expect(html).toMatch(/class="status-chip" style="--status-colour:#8eb8ff;"[^>]*>\s*In progress/);
    expect(all(html, /class="chip-text"[^>]*>([^<]*)</g)).toEqual(["Work", "Work", "Work"]);
    expect(html).toMatch(/class="has-label schedule-button"[^>]*><span[^>]*>05\.03 09:30</);
    expect(html).toMatch(/data-task-id="child-a"[^>]*data-status="done"/);
    expect(html).toMatch(/class="task-title muted struck"/);
    expect(html).toContain('class="subtask-list" data-drop-list="list"');
  });

  it.each<[string, Partial<Task>, string]>([
    ["a deleted section", { sectionId: "gone" }, "Project"],
    ["no section", { sectionId: null }, "Project"],
    ["a live section", { sectionId: inbox.id }, "Unsorted"],
  ])("the project chip of a task in %s reads %s", async (_name, fields, chip) => {
    const tasks = [task("t", fields)];
    const html = await render(TaskDropList, { tasks, compact: false, inColumn: false }, tasks);
    expect(all(html, /class="chip-text"[^>]*>([^<]*)</g)).toEqual([chip]);
  });

  it("compact cards show the title, or the placeholder, and the schedule label", async () => {
    const tasks = [
      task("untitled", { title: "" }),
      task("dated", { title: "Dentist", scheduledStart: new Date(2025, 11, 31).toISOString(), scheduledHasTime: false }),
    ];
    const html = await render(TaskDropList, { tasks, compact: true, inColumn: true }, tasks, "ru");
    expect(html).toContain('data-drop-list="column"');
    expect(all(html, /class="[^"]*compact-title[^"]*"[^>]*>([^<]*)</g)).toEqual(["Название задачи", "Dentist"]);
    expect(all(html, /class="schedule-label"[^>]*>([^<]*)</g)).toEqual(["31.12"]);
  });
});

describe("schedule labels on the cards across the clock changes (Berlin)", () => {
  inTimeZone("Europe/Berlin");

  it("labels each card with its local date and time", async () => {
    const tasks = [
      task("spring", { scheduledStart: "2025-03-29T23:00:00.000Z", scheduledHasTime: false, order: 0 }),
      task("after-jump", { scheduledStart: "2025-03-30T01:00:00.000Z", scheduledHasTime: true, order: 1 }),
      task("next-day", { scheduledStart: "2025-03-30T22:00:00.000Z", scheduledHasTime: false, order: 2 }),
      task("repeated-hour", { scheduledStart: "2025-10-26T01:30:00.000Z", scheduledHasTime: true, order: 3 }),
      task("after-long-day", { scheduledStart: "2025-10-26T23:00:00.000Z", scheduledHasTime: false, order: 4 }),
    ];
    const html = await render(TaskDropList, { tasks, compact: true, inColumn: true }, tasks);
    expect(all(html, /class="schedule-label"[^>]*>([^<]*)</g)).toEqual(["30.03", "30.03 03:00", "31.03", "26.10 02:30", "27.10"]);
  });
});

describe("board", () => {
  it("shows five columns in status order with their root cards and counts", async () => {
    const tasks = [
      task("n2", { order: 2 }),
      task("n1", { order: 1 }),
      task("sub", { parentTaskId: "n1" }),
      task("d", { status: "done" }),
      task("legacy-done", { status: "archived", completed: true, order: -1 }),
      task("c", { status: "cancelled" }),
    ];
    const html = await render(TaskBoard, { tasks }, tasks);
    expect(all(html, /data-drop-column="([a-z_]+)"/g)).toEqual(["new", "in_progress", "done", "deferred", "cancelled"]);
    expect(all(html, /class="column-count"[^>]*>(\d+)</g)).toEqual(["2", "0", "2", "0", "1"]);
    expect(all(html, /data-task-id="([^"]+)"/g)).toEqual(["n1", "n2", "legacy-done", "d", "c"]);
  });
});

describe("parent links from another device that loop or run very deep", () => {
  // a <-> b, s its own parent, and a chain far deeper than any nesting of cards could go.
  const depth = 3000;
  const tasks = [
    task("r", { order: 0 }),
    task("r1", { parentTaskId: "r" }),
    task("a", { parentTaskId: "b", order: 2 }),
    task("b", { parentTaskId: "a", order: 1 }),
    task("s", { parentTaskId: "s", order: 3, status: "done" }),
    ...Array.from({ length: depth }, (_, i) => task(`d${i}`, i === 0 ? { order: 4 } : { parentTaskId: `d${i - 1}` })),
  ];
  const count = (html: string) => {
    const shown = all(html, /data-task-id="([^"]+)"/g);
    return { shown: shown.length, distinct: new Set(shown).size };
  };

  it("the list shows every task once, loops at the top level and the deep levels flat", async () => {
    const roots = arrangeTaskTree(tasks).roots;
    const html = await render(TaskDropList, { tasks: roots, compact: false, inColumn: false }, tasks);
    expect(count(html)).toEqual({ shown: tasks.length, distinct: tasks.length });
    expect(ids(roots)).toEqual(["r", "d0", "b", "s"]);
    expect(html.split('class="subtask-list"').length - 1).toBe(2 + nestedLevels);  // under r, b, and down the chain
  });

  it("the board shows the root tasks and a card for each loop", async () => {
    const html = await render(TaskBoard, { tasks }, tasks);
    expect(all(html, /data-task-id="([^"]+)"/g)).toEqual(["r", "b", "d0", "s"]);
    expect(all(html, /class="column-count"[^>]*>(\d+)</g)).toEqual(["3", "0", "1", "0", "0"]);
  });
});
