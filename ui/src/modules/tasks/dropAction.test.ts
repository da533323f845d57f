import { describe, expect, it } from "vitest";
import type { Task } from "../../bridge";
import { dropAction } from "./dropAction";
import { noDropTarget, type DropTarget } from "./dropTarget";

const task: Task = { id: "t", sectionId: "s1", deleted: false, updatedAt: "", status: "in_progress", order: 3 };
const drop = (patch: Partial<DropTarget>): DropTarget => ({ ...noDropTarget, ...patch });

describe("dropAction", () => {
  it.each<[string, DropTarget, ReturnType<typeof dropAction>]>([
    [
      "a section wins over a list position",
      drop({ taskDropSectionId: "s2", taskDropList: true, taskDropPreviousId: "a" }),
      { op: "moveTaskToSection", args: { id: "t", sectionId: "s2" } },
    ],
    [
      "its own section still moves it (to the top)",
      drop({ taskDropSectionId: "s1" }),
      { op: "moveTaskToSection", args: { id: "t", sectionId: "s1" } },
    ],
    [
      "a list position in list mode leaves the status out",
      drop({ taskDropList: true, taskDropPreviousId: "a", taskDropNextId: "b" }),
      { op: "placeTask", args: { id: "t", previousId: "a", nextId: "b" } },
    ],
    [
      "a list position on the board takes the column's status",
      drop({ taskDropList: true, taskDropStatus: "done", taskDropPreviousId: null, taskDropNextId: null }),
      { op: "placeTask", args: { id: "t", status: "done", previousId: null, nextId: null } },
    ],
    [
      "a column whose list does not take the task changes the status",
      drop({ taskDropStatus: "deferred" }),
      { op: "updateTask", args: { id: "t", patch: { status: "deferred" } } },
    ],
    ["a column of the same status does nothing", drop({ taskDropStatus: "in_progress" }), null],
    ["nothing under the pointer does nothing", drop({}), null],
  ])("%s", (_name, target, action) => {
    expect(dropAction(task, target)).toEqual(action);
  });
});
