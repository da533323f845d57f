import { afterEach, describe, expect, it } from "vitest";
import { effectScope, ref, type EffectScope } from "vue";
import type { CallArgs, Task } from "../../../bridge";
import { dateKey } from "../../tasks/schedule/calendarDate";
import { inTimeZone } from "../../tasks/schedule/testing/timeZone";
import { createTaskCardModel } from "./taskCardModel";

// A stand-in for the store channel: applies the three task operations the card
// uses to a reactive list, each write with a new `updatedAt`. With `hold`, a
// call waits until `release()`; its change then shows before the call answers.
function fakeStore(initial: Partial<Task>) {
  const tasks = ref<Task[]>([{ id: "t1", sectionId: "s1", deleted: false, updatedAt: "r0", title: "Plan", ...initial }]);
  const calls: [string, CallArgs][] = [];
  const held: (() => void)[] = [];
  let revision = 0;
  const store = {
    tasks,
    calls,
    hold: false,
    failWith: "",
    task: () => tasks.value.find((task) => task.id === "t1" && !task.deleted) ?? null,
    /** A write made elsewhere (another view, a sync). */
    change(fields: Partial<Task>) {
      tasks.value = tasks.value.map((task) => ({ ...task, ...fields, updatedAt: `r${++revision}` }));
    },
    async call(op: string, args: CallArgs) {
      calls.push([op, args]);
      if (store.failWith) throw new Error(store.failWith);
      if (store.hold) await new Promise<void>((resolve) => held.push(resolve));
      if (op === "updateTask") store.change(args.patch as Partial<Task>);
      else if (op === "moveTaskToSection") store.change({ sectionId: args.sectionId as string });
      else if (op === "deleteTask") store.change({ deleted: true });
      else throw new Error(`unexpected operation ${op}`);
    },
    async release() {
      store.hold = false;
      while (held.length > 0) {
        held.shift()!();
        await settle();
      }
    },
  };
  return store;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const now = () => new Date("2025-06-17T09:42:00.000Z");
const day = (text: string) => {
  const [year, month, date] = text.split("-").map(Number);
  return { year: year!, month: month! - 1, day: date! };
};

let scope: EffectScope | null = null;
function cardFor(store: ReturnType<typeof fakeStore>) {
  scope = effectScope();
  return scope.run(() => createTaskCardModel({ task: store.task, call: store.call, now }))!;
}
afterEach(() => scope?.stop());

const patches = (store: ReturnType<typeof fakeStore>) =>
  store.calls.filter(([op]) => op === "updateTask").map(([, args]) => args.patch);

describe("the schedule of a task (Moscow)", () => {
  inTimeZone("Europe/Moscow");

  it("an unscheduled task shows today and the current half hour, and is written only when changed", async () => {
    const store = fakeStore({});
    const card = cardFor(store);
    expect([dateKey(card.form.date), card.form.withTime, card.form.startTime, card.form.endTime]).toEqual([
      "2025-06-17", true, "12:42", "13:12",
    ]);
    await settle();
    expect(store.calls).toEqual([]);

    await card.pickDate(day("2025-06-20"));
    expect(patches(store)).toEqual([
      { scheduledStart: "2025-06-20T09:42:00.000Z", scheduledEnd: "2025-06-20T10:12:00.000Z", scheduledHasTime: true },
    ]);
  });

  it("the switch stores local midnight without an end, then the two shown times again", async () => {
    const store = fakeStore({ scheduledStart: "2025-03-05T11:15:00.000Z", scheduledEnd: "2025-03-05T13:45:00.000Z", scheduledHasTime: true });
    const card = cardFor(store);
    await card.toggleTime();
    await settle();
    await card.toggleTime();
    expect(patches(store)).toEqual([
      { scheduledStart: "2025-03-04T21:00:00.000Z", scheduledEnd: null, scheduledHasTime: false },
      { scheduledStart: "2025-03-05T11:15:00.000Z", scheduledEnd: "2025-03-05T13:45:00.000Z", scheduledHasTime: true },
    ]);
  });

  it("an end at or before the start is stored as start plus 30 minutes, and the form then shows it", async () => {
    const store = fakeStore({ scheduledStart: "2025-03-05T11:15:00.000Z", scheduledEnd: "2025-03-05T13:45:00.000Z", scheduledHasTime: true });
    const card = cardFor(store);
    card.form.endTime = "14:00";
    await card.commitTime();
    await settle();
    expect(patches(store)).toEqual([
      { scheduledStart: "2025-03-05T11:15:00.000Z", scheduledEnd: "2025-03-05T11:45:00.000Z", scheduledHasTime: true },
    ]);
    expect(card.form.endTime).toBe("14:45");
  });

  it("a change made while a write is in flight is written right after it, and no echo overwrites the form", async () => {
    const store = fakeStore({ scheduledStart: "2025-03-05T11:15:00.000Z", scheduledEnd: "2025-03-05T13:45:00.000Z", scheduledHasTime: true });
    const card = cardFor(store);
    store.hold = true;
    const first = card.pickDate(day("2025-03-06"));
    expect(card.saving.value).toBe(true);
    card.form.startTime = "15:00";
    const second = card.commitTime();
    store.change({ title: "Renamed elsewhere" });
    await settle();
    expect(card.form.title).toBe("Plan");
    expect(card.form.startTime).toBe("15:00");

    await store.release();
    await Promise.all([first, second]);
    await settle();
    expect(patches(store).map((patch) => (patch as Task).scheduledStart)).toEqual([
      "2025-03-06T11:15:00.000Z",
      "2025-03-06T12:00:00.000Z",
    ]);
    expect(card.saving.value).toBe(false);
    expect([card.form.title, card.form.startTime, dateKey(card.form.date)]).toEqual(["Renamed elsewhere", "15:00", "2025-03-06"]);
  });

  it("keeps the month on show while the date stays, and turns to the date's month when it changes", async () => {
    const store = fakeStore({ scheduledStart: "2025-03-05T11:15:00.000Z", scheduledHasTime: true });
    const card = cardFor(store);
    card.shownMonth.value = { year: 2025, month: 5 };
    store.change({ title: "Other" });
    await settle();
    expect(card.shownMonth.value).toEqual({ year: 2025, month: 5 });
    store.change({ scheduledStart: "2025-08-01T08:00:00.000Z" });
    await settle();
    expect(card.shownMonth.value).toEqual({ year: 2025, month: 7 });
  });

  it("a failed write is shown and ends the saving state", async () => {
    const store = fakeStore({});
    const card = cardFor(store);
    store.failWith = "Vault is locked";
    await card.pickDate(day("2025-06-18"));
    expect([card.error.value, card.saving.value]).toEqual(["Vault is locked", false]);
  });
});

describe("the texts of a task", () => {
  it("a title typed while the task changes elsewhere is not overwritten, and the form catches up after", async () => {
    const store = fakeStore({ description: "old notes" });
    const card = cardFor(store);
    card.focusTitle();
    card.form.title = "Plan the trip";
    store.change({ description: "synced notes" });
    await settle();
    expect([card.form.title, card.form.description]).toEqual(["Plan the trip", "old notes"]);

    await card.blurTitle();
    await settle();
    expect(patches(store)).toEqual([{ title: "Plan the trip" }]);
    expect([card.form.title, card.form.description]).toEqual(["Plan the trip", "synced notes"]);
  });

  it.each([
    ["   ", "Plan", []],
    [" Plan ", "Plan", []],
    ["  Book tickets ", "Book tickets", [{ title: "Book tickets" }]],
  ])("title %j leaves %j in the field and writes %j", async (typed, shown, written) => {
    const store = fakeStore({});
    const card = cardFor(store);
    card.focusTitle();
    card.form.title = typed;
    await card.blurTitle();
    await settle();
    expect(card.form.title).toBe(shown);
    expect(patches(store)).toEqual(written);
  });

  it("writes an edited description trimmed, and nothing for an untouched one", async () => {
    const store = fakeStore({});
    const card = cardFor(store);
    card.focusDescription();
    await card.blurDescription();
    expect(store.calls).toEqual([]);

    card.focusDescription();
    card.form.description = "  bring the maps \n";
    await card.blurDescription();
    expect(patches(store)).toEqual([{ description: "bring the maps" }]);
  });

  it("an untouched description adopts a change that came while it had the focus; an edited one wins", async () => {
    const store = fakeStore({ description: "a" });
    const card = cardFor(store);
    card.focusDescription();
    store.change({ description: "b" });
    await settle();
    expect(card.form.description).toBe("a");
    await card.blurDescription();
    expect([card.form.description, store.calls.length]).toEqual(["b", 0]);

    card.focusDescription();
    card.form.description = "mine";
    store.change({ description: "theirs" });
    await settle();
    await card.blurDescription();
    expect(patches(store)).toEqual([{ description: "mine" }]);
  });
});

describe("status, project and deletion", () => {
  it("writes a status or a section only when it differs", async () => {
    const store = fakeStore({ status: "in_progress" });
    const card = cardFor(store);
    await card.setStatus("in_progress");
    await card.moveToSection("s1");
    expect(store.calls).toEqual([]);
    await card.setStatus("done");
    await card.moveToSection("s2");
    expect(store.calls).toEqual([
      ["updateTask", { id: "t1", patch: { status: "done" } }],
      ["moveTaskToSection", { id: "t1", sectionId: "s2" }],
    ]);
  });

  it("treats a task without a valid status by its effective status", async () => {
    const store = fakeStore({ status: "someday", completed: true });
    const card = cardFor(store);
    await card.setStatus("done");
    expect(store.calls).toEqual([]);
  });

  it("deletes the task and reports whether it worked", async () => {
    const store = fakeStore({});
    const card = cardFor(store);
    expect(await card.deleteTask()).toBe(true);
    expect(store.task()).toBeNull();
    expect(await card.deleteTask()).toBe(false);
    expect(store.calls).toEqual([["deleteTask", { id: "t1" }]]);
  });
});
