// The shapes of the workspace store's state as the page receives it. Items are
// read-only: the store replaces lists whole, the page never edits them.

export type SyncState = "idle" | "syncing" | "offline" | "error";

export type TaskStatus = "new" | "in_progress" | "done" | "deferred" | "cancelled";

export interface Folder {
  readonly id: string;
  readonly parentId: string | null;
  readonly deleted: boolean;
  readonly updatedAt: string;
  readonly name: string;
}

export interface Note {
  readonly id: string;
  readonly folderId: string | null;
  readonly deleted: boolean;
  readonly updatedAt: string;
  readonly title: string;
  /** "drawing"; absent for rich text. */
  readonly noteType?: string;
  readonly document: unknown;
}

export interface TaskSection {
  readonly id: string;
  readonly deleted: boolean;
  readonly updatedAt: string;
  readonly name: string;
  readonly order: number;
}

/**
 * A task with its payload fields. Payload fields may be absent (left out of
 * the record) or null; readers treat both alike. `status` is as stored: use the
 * effective status for every rule.
 */
export interface Task {
  readonly id: string;
  readonly sectionId: string | null;
  readonly deleted: boolean;
  readonly updatedAt: string;
  readonly title?: string | null;
  readonly completed?: boolean | null;
  readonly status?: string | null;
  readonly order?: number | null;
  readonly parentTaskId?: string | null;
  readonly scheduledStart?: string | null;
  readonly scheduledEnd?: string | null;
  readonly scheduledHasTime?: boolean | null;
  readonly description?: string | null;
}

/** The page never receives the secret. */
export interface OtpAccount {
  readonly id: string;
  readonly deleted: boolean;
  readonly updatedAt: string;
  readonly issuer: string;
  readonly label: string;
}

export interface ClipboardItem {
  readonly id: string;
  readonly text: string;
  readonly copiedAt: string;
}

/** A Google calendar of a connected account, as the server keeps it. */
export interface GoogleCalendar {
  readonly id: number;
  readonly summary: string;
  readonly selected: boolean;
  readonly writable: boolean;
  readonly color: string | null;
}

export interface GoogleAccount {
  readonly id: number;
  readonly email: string;
  /** The development server's demonstration account, not Google. */
  readonly demo?: boolean;
  readonly calendars: readonly GoogleCalendar[];
}

export interface GoogleStatus {
  readonly accounts: readonly GoogleAccount[];
}

export interface GoogleEvent {
  readonly id: number;
  readonly calendar_id: number;
  readonly google_event_id: string;
  readonly title: string;
  readonly description: string;
  readonly location: string;
  readonly start: string;
  readonly end: string;
  readonly all_day: boolean;
  readonly writable: boolean;
  readonly html_link: string;
  readonly conference_url: string;
  readonly color_override: string | null;
}

/** The settings card's copy of the Google status. */
export interface GoogleCard {
  readonly status: GoogleStatus | null;
  readonly error: string | null;
  readonly refreshing: boolean;
}

/** The account session without its token and vault key; other fields pass through. */
export interface PublicSession {
  readonly user?: { readonly id?: string | number; readonly [field: string]: unknown };
  readonly [field: string]: unknown;
}

/** What the store sends: its lists, selections, session, sync status and start-up flag. */
export interface StoreState {
  folders: readonly Folder[];
  notes: readonly Note[];
  taskSections: readonly TaskSection[];
  tasks: readonly Task[];
  otpAccounts: readonly OtpAccount[];
  clipboardItems: readonly ClipboardItem[];
  selectedFolderId: string | null;
  selectedNoteId: string | null;
  /** A section id, or "all" for every section. */
  selectedTaskSectionId: string;
  focusTaskId: string | null;
  session: PublicSession | null;
  syncState: SyncState;
  /** Why the last sync failed; null unless `syncState` is "error". */
  syncError: string | null;
  /** Records the server will not take, set aside until they change. */
  syncRefused: readonly SyncRefusal[];
  initialized: boolean;
  /** What the calendar module shows of Google. */
  googleStatus: GoogleStatus | null;
  googleEvents: readonly GoogleEvent[];
  /** The calendar module's error line. */
  googleError: string | null;
  googleCard: GoogleCard;
}

/** A record set aside by the sync, with the reason. */
export interface SyncRefusal {
  readonly kind: string;
  readonly id: string;
  readonly reason: string;
}

/** Drag-and-drop state shared by the task views; it lives in the page only. */
export interface TaskDragState {
  draggingTaskId: string | null;
  taskDropSectionId: string | null;
  taskDropStatus: TaskStatus | null;
  taskDropList: boolean;
  taskDropPreviousId: string | null;
  taskDropNextId: string | null;
}

export type MirrorState = StoreState & TaskDragState;

export type ListMember = "folders" | "notes" | "taskSections" | "tasks" | "otpAccounts" | "clipboardItems";

export const listMembers: readonly ListMember[] = [
  "folders", "notes", "taskSections", "tasks", "otpAccounts", "clipboardItems",
];

export const storeMembers: readonly (keyof StoreState)[] = [
  ...listMembers,
  "selectedFolderId", "selectedNoteId", "selectedTaskSectionId", "focusTaskId",
  "session", "syncState", "syncError", "syncRefused", "initialized",
  "googleStatus", "googleEvents", "googleError", "googleCard",
];

export const allTasksView = "all";

export function initialStoreState(): StoreState {
  return {
    folders: [],
    notes: [],
    taskSections: [],
    tasks: [],
    otpAccounts: [],
    clipboardItems: [],
    selectedFolderId: null,
    selectedNoteId: null,
    selectedTaskSectionId: allTasksView,
    focusTaskId: null,
    session: null,
    syncState: "idle",
    syncError: null,
    syncRefused: [],
    initialized: false,
    googleStatus: null,
    googleEvents: [],
    googleError: null,
    googleCard: { status: null, error: null, refreshing: false },
  };
}

export function initialDragState(): TaskDragState {
  return {
    draggingTaskId: null,
    taskDropSectionId: null,
    taskDropStatus: null,
    taskDropList: false,
    taskDropPreviousId: null,
    taskDropNextId: null,
  };
}

/** A state event of the store channel. */
export type StoreEvent =
  | { readonly event: "snapshot"; readonly data: unknown }
  | { readonly event: "change"; readonly data: unknown };
