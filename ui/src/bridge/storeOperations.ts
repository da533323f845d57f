// The workspace store's operations as the page calls them: for each name, its
// argument members (type, required or not) and its result. This is the page's
// copy of the store's operation table; storeOperations.test.ts compares the two
// through `wendrix call --help --json`, so an operation or argument added on
// one side only fails the tests.
import type { GoogleCalendar, GoogleEvent, GoogleStatus, TaskStatus } from "./storeTypes";

/** The store's names for argument types, as `wendrix call --help` prints them. */
export type ParamType =
  | "text"
  | "text or null"
  | "number"
  | "number or null"
  | "boolean"
  | "boolean or null"
  | "object"
  | "JSON value";

export type OperationKind = "write" | "query" | "waiting";

/** One argument member: its wire type, whether it is required and (for the compiler only) its value type. */
export interface Param<T, Required extends boolean> {
  readonly type: ParamType;
  readonly required: Required;
  readonly value?: T;
}

type Params = Readonly<Record<string, Param<unknown, boolean>>>;

/** One operation: its kind, arguments and (for the compiler only) its result type. */
export interface OperationSpec<P extends Params, R> {
  readonly kind: OperationKind;
  readonly params: P;
  readonly result?: R;
}

const required = <T>(type: ParamType): Param<T, true> => ({ type, required: true });
const optional = <T>(type: ParamType): Param<T, false> => ({ type, required: false });
const returns = <R>(): R | undefined => undefined;

function op<P extends Params, R = null>(kind: OperationKind, params: P, _result?: R | undefined): OperationSpec<P, R> {
  return { kind, params };
}

/** The result of an operation that makes a record: its id, or null when it made nothing (blank title, …). */
export interface IdResult {
  readonly id: string;
}

/** The codes of the accounts shown, for one instant, and the milliseconds left in its 30 s step. */
export interface OtpCodes {
  readonly remainingMs: number;
  /** Not deleted accounts in list order; an empty code for a secret that does not decode. */
  readonly codes: readonly { readonly id: string; readonly code: string }[];
}

/** The members of `updateTask`'s patch; an absent member keeps the task's value, null clears it. */
export interface TaskPatch {
  title?: string | null;
  completed?: boolean | null;
  status?: TaskStatus | string | null;
  order?: number | null;
  parentTaskId?: string | null;
  scheduledStart?: string | null;
  scheduledEnd?: string | null;
  scheduledHasTime?: boolean | null;
  description?: string | null;
}

/** The signed-in user's stored colour maps, and whether each was uploaded to the server once. */
export interface CalendarColorRow {
  readonly owner: string;
  readonly calendars: Readonly<Record<string, string>>;
  readonly events: Readonly<Record<string, string>>;
  readonly calendarsUploaded: boolean;
  readonly eventsUploaded: boolean;
}

const id = required<string>("text");
const madeId = returns<IdResult | null>();
const section = optional<string>("text");

export const storeOperations = {
  // ---- start-up and account
  bootstrap: op("write", {}),
  finishInitializationWithError: op("write", {}),
  logout: op("waiting", {}),
  // ---- folders and notes
  createFolder: op("write", { name: required<string>("text") }, madeId),
  deleteFolder: op("write", { id }),
  createNote: op("write", { folderId: optional<string | null>("text or null"), title: optional<string>("text") }, madeId),
  createDrawingNote: op(
    "write",
    { folderId: optional<string | null>("text or null"), title: optional<string>("text") },
    madeId,
  ),
  updateNote: op("write", { id, title: required<string>("text"), document: required<unknown>("JSON value") }),
  moveToTrash: op("write", { id, deleted: optional<boolean>("boolean") }),
  selectFolder: op("write", { id: required<string | null>("text or null") }),
  selectNote: op("write", { id: required<string | null>("text or null") }),
  // ---- task sections and tasks
  setFocusTaskId: op("write", { id: required<string | null>("text or null") }),
  selectTaskSection: op("write", { id }),
  createTaskSection: op("write", { name: required<string>("text") }, madeId),
  renameTaskSection: op("write", { id, name: required<string>("text") }),
  deleteTaskSection: op("write", { id }),
  createTask: op(
    "write",
    {
      title: required<string>("text"),
      parentTaskId: optional<string | null>("text or null"),
      sectionId: optional<string>("text"),
      scheduledStart: optional<string | null>("text or null"),
      scheduledEnd: optional<string | null>("text or null"),
      scheduledHasTime: optional<boolean | null>("boolean or null"),
      description: optional<string | null>("text or null"),
      selectedTaskSectionId: section,
    },
    madeId,
  ),
  createRootTask: op("write", { selectedTaskSectionId: section }, madeId),
  createScheduledTask: op(
    "write",
    {
      title: required<string>("text"),
      start: required<string>("text"),
      end: required<string>("text"),
      hasTime: optional<boolean>("boolean"),
      selectedTaskSectionId: section,
    },
    madeId,
  ),
  createInboxTask: op("write", { title: required<string>("text") }, madeId),
  updateTask: op("write", { id, patch: required<TaskPatch>("object") }),
  placeTask: op("write", {
    id,
    status: optional<TaskStatus>("text"),
    previousId: optional<string | null>("text or null"),
    nextId: optional<string | null>("text or null"),
    selectedTaskSectionId: section,
  }),
  moveTaskToSection: op("write", { id, sectionId: required<string>("text") }),
  toggleTask: op("write", { id }),
  deleteTask: op("write", { id }),
  // ---- clipboard history
  captureClipboard: op("write", { text: required<string>("text") }),
  promoteClipboardItem: op("write", { id }),
  deleteClipboardItem: op("write", { id }),
  // ---- one-time codes
  createOtpAccount: op(
    "write",
    { issuer: optional<string>("text"), label: required<string>("text"), secret: required<string>("text") },
    madeId,
  ),
  addOtpAccount: op("write", { label: optional<string>("text"), secret: required<string>("text") }, madeId),
  currentOtpCodes: op("query", {}, returns<OtpCodes>()),
  deleteOtpAccount: op("write", { id }),
  // ---- waiting for the server
  syncNow: op("waiting", {}),
  requestCode: op("waiting", { email: required<string>("text") }, returns<{ readonly debug_code?: string }>()),
  login: op("waiting", { email: required<string>("text"), code: required<string>("text") }),
  // Google calendars: the server's calls, answered as the server answers them.
  fetchGoogleStatus: op("waiting", {}, returns<GoogleStatus>()),
  startGoogleConnect: op("waiting", {}, returns<{ readonly authorization_url: string }>()),
  refreshGoogle: op("waiting", {}, returns<GoogleStatus>()),
  setGoogleCalendarSelected: op(
    "waiting",
    { id: required<number>("number"), selected: required<boolean>("boolean") },
    returns<GoogleCalendar>(),
  ),
  setGoogleCalendarColor: op("waiting", { id: required<number>("number"), color: required<string>("text") }),
  setGoogleEventColor: op("waiting", { id: required<number>("number"), color: required<string>("text") }),
  disconnectGoogleAccount: op("waiting", { id: required<number>("number") }),
  fetchGoogleEvents: op(
    "waiting",
    { timeMin: required<string>("text"), timeMax: required<string>("text") },
    returns<{ readonly events: readonly GoogleEvent[] }>(),
  ),
  updateGoogleEvent: op(
    "waiting",
    {
      id: required<number>("number"),
      title: optional<string>("text"),
      description: optional<string>("text"),
      location: optional<string>("text"),
      start: optional<string>("text"),
      end: optional<string>("text"),
    },
    returns<GoogleEvent>(),
  ),
  deleteGoogleEvent: op("waiting", { id: required<number>("number") }),
  // Google load procedures: they report through googleStatus, googleEvents, googleError, googleCard.
  loadGoogle: op("waiting", { timeMin: required<string>("text"), timeMax: required<string>("text") }),
  loadGoogleEvents: op("waiting", { timeMin: required<string>("text"), timeMax: required<string>("text") }),
  loadGoogleSettings: op("waiting", { forced: optional<boolean>("boolean"), quiet: optional<boolean>("boolean") }),
  selectGoogleCalendar: op("waiting", { id: required<number>("number"), selected: required<boolean>("boolean") }),
  disconnectGoogle: op("waiting", { id: required<number>("number") }),
  // The calendar colour store's storage: the signed-in user's colour maps and upload marks.
  loadCalendarColors: op("query", {}, returns<CalendarColorRow | null>()),
  saveCalendarColors: op("write", {
    calendars: required<Readonly<Record<string, string>>>("object"),
    events: required<Readonly<Record<string, string>>>("object"),
  }),
  markCalendarColorsUploaded: op("write", { kind: required<"calendars" | "events">("text") }),
  translateText: op(
    "waiting",
    { text: required<string>("text"), source: required<string>("text"), target: required<string>("text") },
    returns<{ readonly text: string } | null>(),
  ),
} as const;

type Table = typeof storeOperations;
export type StoreOperationName = keyof Table;

type ValueOf<P> = P extends Param<infer T, boolean> ? T : never;
type RequiredKeys<P> = { [K in keyof P]: P[K] extends Param<unknown, true> ? K : never }[keyof P];
type OptionalKeys<P> = Exclude<keyof P, RequiredKeys<P>>;
type ArgsOf<P> = { [K in RequiredKeys<P>]: ValueOf<P[K]> } & { [K in OptionalKeys<P>]?: ValueOf<P[K]> };
type ParamsOf<O extends StoreOperationName> = Table[O]["params"];
type ResultOf<S> = S extends OperationSpec<Params, infer R> ? R : never;

/** Operation name → argument object and result, like the host's HostCommands. */
export type StoreOperations = {
  [O in StoreOperationName]: { args: ArgsOf<ParamsOf<O>>; result: ResultOf<Table[O]> };
};

/**
 * The arguments after the name in a store call: the operation's own for a
 * name of the table (optional when it has no required member); anything for a
 * name known only at run time, which the store checks; nothing fits a literal
 * name the table does not hold.
 */
export type StoreCallArgs<O extends string> = O extends StoreOperationName
  ? RequiredKeys<ParamsOf<O>> extends never
    ? [args?: StoreOperations[O]["args"]]
    : [args: StoreOperations[O]["args"]]
  : string extends O
    ? [args?: Readonly<Record<string, unknown>>]
    : [args: never];

/** What a store call resolves with. */
export type StoreCallResult<O extends string> = O extends StoreOperationName ? StoreOperations[O]["result"] : unknown;

/**
 * The page's store call. A name of the table takes that operation's arguments
 * and resolves with its result; a name known only at run time (a string from a
 * table of the view's own) takes any argument object, which the store checks.
 * A literal name the table does not hold does not compile.
 */
export interface WorkspaceCall {
  <O extends StoreOperationName>(op: O, ...args: StoreCallArgs<O>): Promise<StoreCallResult<O>>;
  <T = unknown, O extends string = string>(
    op: string extends O ? O : never,
    args?: Readonly<Record<string, unknown>>,
  ): Promise<T>;
}
