// The event card's state for a task: the form, the month on show and the
// writes each control makes. The form follows the task (its id and every write,
// seen as a new `updatedAt`) except while a schedule write is in flight or the
// title field has the focus, so neither a late echo of a write nor a sync
// overwrites what the user is doing. A schedule change made while a write is in
// flight is written right after it, so the last change always lands.
import { reactive, readonly, ref, watch, type Ref } from "vue";
import { asError, effectiveStatus, type CallArgs, type Task, type TaskStatus } from "../../../bridge";
import { monthOf, sameDate, type CalendarDate, type CalendarMonth } from "../../tasks/schedule/calendarDate";
import { changedText, commitTitle, fillForm, taskSchedulePatch, taskSource, type CardForm } from "./cardForm";

export interface TaskCardDeps {
  /** The live task the card shows; null once it is deleted or gone. */
  task: () => Task | null;
  call: (op: string, args: CallArgs) => Promise<unknown>;
  now: () => Date;
}

export interface TaskCardModel {
  readonly form: CardForm;
  readonly shownMonth: Ref<CalendarMonth>;
  /** A schedule write is in flight. */
  readonly saving: Readonly<Ref<boolean>>;
  /** The last failed write's message, as one line; empty when none. */
  readonly error: Readonly<Ref<string>>;
  focusTitle(): void;
  blurTitle(): Promise<void>;
  focusDescription(): void;
  blurDescription(): Promise<void>;
  pickDate(date: CalendarDate): Promise<void>;
  toggleTime(): Promise<void>;
  /** Saves the schedule after a time field's change. */
  commitTime(): Promise<void>;
  setStatus(status: TaskStatus): Promise<void>;
  moveToSection(sectionId: string): Promise<void>;
  /** True once the task is deleted. */
  deleteTask(): Promise<boolean>;
}

export function createTaskCardModel(deps: TaskCardDeps): TaskCardModel {
  const form = reactive<CardForm>(fillForm(taskSource(deps.task() ?? emptyTask), deps.now()));
  const shownMonth = ref<CalendarMonth>(monthOf(form.date));
  const saving = ref(false);
  const error = ref("");
  let titleFocused = false;
  let descriptionFocused = false;
  // What the description field was last filled with: tells an edit from a stale text.
  let descriptionBase = form.description;
  let filledId: string | null = deps.task()?.id ?? null;
  let filledAt: string | null = deps.task()?.updatedAt ?? null;
  let filledDate: CalendarDate = form.date;
  let saveAgain = false;

  function fill(task: Task) {
    const next = fillForm(taskSource(task), deps.now());
    const otherTask = task.id !== filledId;
    form.title = next.title;
    if (!descriptionFocused || otherTask) {
      form.description = next.description;
      descriptionBase = next.description;
    }
    form.location = next.location;
    form.date = next.date;
    form.withTime = next.withTime;
    // A date-only schedule has no times of its own: the hidden fields keep the
    // last ones, so switching times back on offers them again.
    if (next.withTime || otherTask) {
      form.startTime = next.startTime;
      form.endTime = next.endTime;
    }
    // The month on show moves only when the date does, so browsing survives a refill.
    if (otherTask || !sameDate(filledDate, next.date)) shownMonth.value = monthOf(next.date);
    filledDate = next.date;
    filledId = task.id;
    filledAt = task.updatedAt;
  }

  function refill() {
    const task = deps.task();
    if (!task || saving.value || titleFocused) return;
    if (task.id !== filledId || task.updatedAt !== filledAt) fill(task);
  }

  watch(() => {
    const task = deps.task();
    return task ? `${task.id} ${task.updatedAt}` : null;
  }, refill);

  async function run(op: string, args: CallArgs): Promise<boolean> {
    try {
      await deps.call(op, args);
      error.value = "";
      return true;
    } catch (reason) {
      error.value = asError(reason).message;
      return false;
    }
  }

  async function updateTask(patch: CallArgs): Promise<boolean> {
    const task = deps.task();
    return task ? run("updateTask", { id: task.id, patch }) : false;
  }

  async function saveSchedule() {
    if (!deps.task()) return;
    if (saving.value) {
      saveAgain = true;
      return;
    }
    saving.value = true;
    try {
      do {
        saveAgain = false;
        if (!(await updateTask({ ...taskSchedulePatch(form) }))) break;
      } while (saveAgain && deps.task());
    } finally {
      saving.value = false;
      saveAgain = false;
      refill();
    }
  }

  return {
    form,
    shownMonth,
    saving: readonly(saving),
    error: readonly(error),
    focusTitle() {
      titleFocused = true;
    },
    async blurTitle() {
      titleFocused = false;
      const task = deps.task();
      if (!task) return;
      const commit = commitTitle(form.title, task.title ?? "", true);
      form.title = commit.field;
      // A saved title comes back as a write, which refills the form.
      if (commit.save === null) refill();
      else await updateTask({ title: commit.save });
    },
    focusDescription() {
      descriptionFocused = true;
    },
    async blurDescription() {
      descriptionFocused = false;
      const task = deps.task();
      if (!task) return;
      if (form.description.trim() === descriptionBase.trim()) {
        // Not edited: show whatever the task holds now.
        form.description = task.description ?? "";
        descriptionBase = form.description;
        return;
      }
      const save = changedText(form.description, task.description, true);
      if (save === null) return;
      form.description = save;
      await updateTask({ description: save });
    },
    async pickDate(date) {
      form.date = date;
      await saveSchedule();
    },
    async toggleTime() {
      form.withTime = !form.withTime;
      await saveSchedule();
    },
    commitTime: saveSchedule,
    async setStatus(status) {
      const task = deps.task();
      if (task && status !== effectiveStatus(task)) await updateTask({ status });
    },
    async moveToSection(sectionId) {
      const task = deps.task();
      if (task && task.sectionId !== sectionId) await run("moveTaskToSection", { id: task.id, sectionId });
    },
    async deleteTask() {
      const task = deps.task();
      return task ? run("deleteTask", { id: task.id }) : false;
    },
  };
}

// Stands in for a task that is already gone when the card is made; the card then closes at once.
const emptyTask: Task = { id: "", sectionId: null, deleted: true, updatedAt: "" };
