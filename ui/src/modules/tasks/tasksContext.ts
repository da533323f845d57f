// What the tasks module shares with every card it shows: the insertion-line
// marks, the focus request, the subtasks of each task and the live sections.
// Created once per module view, so no card walks the task list or watches the
// store on its own.
import { computed, inject, ref, watch, type ComputedRef, type InjectionKey, type Ref } from "vue";
import type { TaskSection, Workspace } from "../../bridge";
import { createDropMarks, type DropMarks } from "./dropMarks";
import { createFocusRequests, type FocusRequests } from "./focusRequest";
import { arrangeTaskTree, type ChildrenIndex, type TaskTree } from "./taskLists";

export interface TasksContext {
  readonly dropMarks: DropMarks;
  readonly focusRequests: FocusRequests;
  /** The cards of the shown tasks (`activeTasks`): the top level and what is below each card. */
  readonly tree: ComputedRef<TaskTree>;
  /** The cards below each card, per task id (`tree`'s children). */
  readonly children: ComputedRef<ChildrenIndex>;
  /** Live sections in sidebar order. */
  readonly liveSections: ComputedRef<readonly TaskSection[]>;
  /** Names of the live sections by id. */
  readonly sectionNames: ComputedRef<ReadonlyMap<string, string>>;
  /**
   * The task whose event card is open. Held by the module, not the card: a
   * board card that changes column is a new card, and the event card must
   * stay open across that.
   */
  readonly eventCardTaskId: Ref<string | null>;
}

export const tasksContextKey: InjectionKey<TasksContext> = Symbol("tasks");

/**
 * REQUIRES: called during a component's setup; its watchers (drop state to
 * insertion line, focus request to the card of the task) end with it.
 */
export function createTasksContext(workspace: Workspace): TasksContext {
  const { state } = workspace;
  const dropMarks = createDropMarks();
  const focusRequests = createFocusRequests();
  let previousTree: TaskTree | undefined;
  const tree = computed(() => (previousTree = arrangeTaskTree(workspace.activeTasks.value, previousTree)));
  const children = computed(() => tree.value.children);
  const liveSections = computed(() => state.taskSections.filter((section) => !section.deleted));
  const sectionNames = computed(() => new Map(liveSections.value.map((section) => [section.id, section.name])));

  watch(
    [() => state.taskDropList, () => state.taskDropPreviousId, () => state.taskDropNextId],
    ([inList, previousId, nextId]) => {
      if (inList) dropMarks.show(previousId, nextId);
      else dropMarks.show(null, null);
    },
  );
  watch(
    () => state.focusTaskId,
    (requested) => focusRequests.request(requested),
    { immediate: true },
  );
  const eventCardTaskId = ref<string | null>(null);
  return { dropMarks, focusRequests, tree, children, liveSections, sectionNames, eventCardTaskId };
}

export function useTasksContext(): TasksContext {
  const context = inject(tasksContextKey);
  if (!context) throw new Error("A task card needs the context provided by TasksModule");
  return context;
}
