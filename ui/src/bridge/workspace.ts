// The workspace as the page sees it: the mirror of the store's state, the
// values derived from it, and the store's operations by name. One per page.
import { computed, inject, type ComputedRef, type InjectionKey } from "vue";
import type { CallArgs, StoreChannel } from "./channels";
import type { WorkspaceCall } from "./storeOperations";
import * as derive from "./derived";
import { createStoreMirror } from "./storeMirror";
import type { MirrorState, Note, Task, TaskDragState, TaskSection } from "./storeTypes";

export interface Workspace {
  readonly state: Readonly<MirrorState>;
  readonly selectedNote: ComputedRef<Note | null>;
  readonly activeNotes: ComputedRef<readonly Note[]>;
  readonly trashNotes: ComputedRef<readonly Note[]>;
  readonly selectedTaskSection: ComputedRef<TaskSection | null>;
  readonly isAllTasksView: ComputedRef<boolean>;
  readonly activeTasks: ComputedRef<readonly Task[]>;
  /** Runs a store operation; calls by a literal name are type-checked against storeOperations. */
  readonly call: WorkspaceCall;
  setDragState(patch: Partial<TaskDragState>): void;
  /** Starts following the store's state events; returns a function that stops. */
  connect(): () => void;
}

export const workspaceKey: InjectionKey<Workspace> = Symbol("workspace");

export function createWorkspace(channel: StoreChannel): Workspace {
  const mirror = createStoreMirror();
  const s = mirror.state;
  return {
    state: s,
    selectedNote: computed(() => derive.selectedNote(s.notes, s.selectedNoteId)),
    activeNotes: computed(() => derive.activeNotes(s.notes, s.selectedFolderId)),
    trashNotes: computed(() => derive.trashNotes(s.notes)),
    selectedTaskSection: computed(() => derive.selectedTaskSection(s.taskSections, s.selectedTaskSectionId)),
    isAllTasksView: computed(() => derive.isAllTasksView(s.selectedTaskSectionId)),
    activeTasks: computed(() => derive.activeTasks(s.tasks, s.selectedTaskSectionId)),
    call: ((op: string, args?: CallArgs) => channel.call(op, args)) as WorkspaceCall,
    setDragState: (patch) => mirror.setDragState(patch),
    connect: () => channel.subscribe((event) => mirror.applyEvent(event)),
  };
}

export function useWorkspace(): Workspace {
  const workspace = inject(workspaceKey);
  if (!workspace) throw new Error("useWorkspace() needs the workspace provided by the application root");
  return workspace;
}
