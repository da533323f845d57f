import { describe, expect, it, vi } from "vitest";
import { effect } from "vue";
import { createStoreMirror, withListItem } from "./storeMirror";
import { initialStoreState } from "./storeTypes";

const item = (id: string, name = id) => ({ id, name });

describe("withListItem", () => {
  const list = [item("a"), item("b"), item("c")];

  it.each([
    ["inserts a new item at the index", item("x"), 1, ["a", "x", "b", "c"]],
    ["moves an existing item (index counts after removal)", item("a", "A"), 2, ["b", "c", "a"]],
    ["replaces an item in place", item("b", "B"), 1, ["a", "b", "c"]],
    ["clamps a large index to the end", item("x"), 99, ["a", "b", "c", "x"]],
    ["clamps a negative index to the start", item("x"), -3, ["x", "a", "b", "c"]],
  ])("%s", (_name, changed, index, ids) => {
    const next = withListItem(list, changed, index);
    expect(next.map((i) => i.id)).toEqual(ids);
    expect(next.find((i) => i.id === changed.id)).toBe(changed);
  });

  it("never changes the list it was given", () => {
    const before = [...list];
    withListItem(list, item("b", "B"), 0);
    expect(list).toEqual(before);
  });
});

describe("store mirror", () => {
  const snapshot = {
    ...initialStoreState(),
    folders: [{ id: "f1", parentId: null, deleted: false, updatedAt: "t", name: "Personal" }],
    selectedFolderId: "f1",
    syncState: "syncing",
    initialized: true,
  };

  it("starts with the store's initial values and idle drag state", () => {
    const { state } = createStoreMirror();
    expect(state).toMatchObject({ ...initialStoreState(), draggingTaskId: null, taskDropList: false });
  });

  it("a snapshot replaces every member; members it lacks return to their initial values", () => {
    const mirror = createStoreMirror();
    mirror.applyEvent({ event: "snapshot", data: snapshot });
    expect(mirror.state.folders).toEqual(snapshot.folders);
    expect(mirror.state.initialized).toBe(true);
    mirror.applyEvent({ event: "snapshot", data: { initialized: true } });
    expect(mirror.state.folders).toEqual([]);
    expect(mirror.state.selectedTaskSectionId).toBe("all");
    expect(mirror.state.syncState).toBe("idle");
  });

  it("a snapshot leaves the page's drag state alone", () => {
    const mirror = createStoreMirror();
    mirror.setDragState({ draggingTaskId: "t1", taskDropList: true });
    mirror.applyEvent({ event: "snapshot", data: snapshot });
    expect(mirror.state.draggingTaskId).toBe("t1");
    expect(mirror.state.taskDropList).toBe(true);
  });

  it("a member change replaces the member", () => {
    const mirror = createStoreMirror();
    mirror.applyEvent({ event: "change", data: { member: "syncState", value: "offline" } });
    mirror.applyEvent({ event: "change", data: { member: "session", value: { user: { id: 7 } } } });
    expect(mirror.state.syncState).toBe("offline");
    expect(mirror.state.session).toEqual({ user: { id: 7 } });
  });

  it("an item change builds a new list and notifies readers of that member only", () => {
    const mirror = createStoreMirror();
    mirror.applyEvent({ event: "snapshot", data: snapshot });
    const before = mirror.state.folders;
    let folderRuns = 0;
    let tasksRuns = 0;
    effect(() => {
      void mirror.state.folders;
      folderRuns += 1;
    });
    effect(() => {
      void mirror.state.tasks;
      tasksRuns += 1;
    });
    const created = { id: "f0", parentId: null, deleted: false, updatedAt: "u", name: "Archive" };
    mirror.applyEvent({ event: "change", data: { member: "folders", item: created, index: 0 } });
    expect(mirror.state.folders.map((f) => f.id)).toEqual(["f0", "f1"]);
    expect(before.map((f) => f.id)).toEqual(["f1"]);
    expect(folderRuns).toBe(2);
    expect(tasksRuns).toBe(1);
  });

  it("ignores a member this page does not know", () => {
    const mirror = createStoreMirror();
    mirror.applyEvent({ event: "change", data: { member: "somethingNew", value: 1 } });
    expect(mirror.state).toMatchObject(initialStoreState());
  });

  it.each([
    ["a snapshot that is not an object", { event: "snapshot", data: [] }],
    ["a change without member", { event: "change", data: { value: 1 } }],
    ["an item change of a member that is not a list", { event: "change", data: { member: "syncState", item: { id: "x" }, index: 0 } }],
    ["an item without id", { event: "change", data: { member: "tasks", item: { title: "x" }, index: 0 } }],
    ["an item change without index", { event: "change", data: { member: "tasks", item: { id: "x" } } }],
  ] as const)("refuses %s", (_name, event) => {
    const mirror = createStoreMirror();
    expect(() => mirror.applyEvent(event)).toThrow(/store sent/);
  });

  it("views cannot write the state", () => {
    const mirror = createStoreMirror();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    (mirror.state as { syncState: string }).syncState = "error";
    warn.mockRestore();
    expect(mirror.state.syncState).toBe("idle");
  });
});
