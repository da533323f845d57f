// The page's mirror of the workspace store, fed by the store channel's state
// events. Each member is replaced whole (never changed in place), so one
// shallow reactive object is enough: a view re-renders when a member it read
// is replaced, and 10 000 items cost no per-item proxies.
import { shallowReactive, shallowReadonly } from "vue";
import {
  initialDragState,
  initialStoreState,
  listMembers,
  storeMembers,
  type ListMember,
  type MirrorState,
  type StoreEvent,
  type StoreState,
  type TaskDragState,
} from "./storeTypes";

export interface StoreMirror {
  /** Read-only for views; changes come only from events and `setDragState`. */
  readonly state: Readonly<MirrorState>;
  applyEvent(event: StoreEvent): void;
  /** The drag members live in the page only and never reach the store. */
  setDragState(patch: Partial<TaskDragState>): void;
}

interface Identified {
  readonly id: string;
}

/** A new list: `item`'s id taken out, then `item` inserted at `index` (clamped to the list). */
export function withListItem<T extends Identified>(list: readonly T[], item: T, index: number): T[] {
  const next = list.filter((existing) => existing.id !== item.id);
  const at = Math.max(0, Math.min(Math.trunc(index), next.length));
  next.splice(at, 0, item);
  return next;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isStoreMember(name: string): name is keyof StoreState {
  return (storeMembers as readonly string[]).includes(name);
}

function isListMember(name: string): name is ListMember {
  return (listMembers as readonly string[]).includes(name);
}

export function createStoreMirror(): StoreMirror {
  const state = shallowReactive<MirrorState>({ ...initialStoreState(), ...initialDragState() });
  const writable = state as unknown as Record<string, unknown>;

  function applySnapshot(data: unknown): void {
    if (!isObject(data)) throw new Error("The store sent a snapshot that is not an object");
    const initial = initialStoreState() as unknown as Record<string, unknown>;
    for (const member of storeMembers) {
      writable[member] = Object.hasOwn(data, member) ? data[member] : initial[member];
    }
  }

  function applyChange(data: unknown): void {
    if (!isObject(data) || typeof data.member !== "string") {
      throw new Error("The store sent a change without a member name");
    }
    const member = data.member;
    // A member this page does not know (a newer store) has no reader here.
    if (!isStoreMember(member)) return;
    if (Object.hasOwn(data, "value")) {
      writable[member] = data.value;
      return;
    }
    if (!isListMember(member) || !isObject(data.item) || typeof data.item.id !== "string"
        || typeof data.index !== "number") {
      throw new Error(`The store sent a malformed change of "${member}"`);
    }
    const list = state[member] as readonly Identified[];
    writable[member] = withListItem(list, data.item as unknown as Identified, data.index);
  }

  return {
    state: shallowReadonly(state) as Readonly<MirrorState>,
    applyEvent(event) {
      if (event.event === "snapshot") applySnapshot(event.data);
      else applyChange(event.data);
    },
    setDragState(patch) {
      Object.assign(state, patch);
    },
  };
}
