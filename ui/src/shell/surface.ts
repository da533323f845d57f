// Which window this page is, and what it shows. Pure decisions, so every
// branch is testable without a browser.

/** The `surface` query parameter: null for the main window. */
export type Surface = string | null;

export const notchSurface = "notch";
export const quickTaskSurface = "quick-task";

/** An empty `surface=` names no surface. */
export function readSurface(search: string): Surface {
  return new URLSearchParams(search).get("surface") || null;
}

/** Below this width at start the window uses the narrow layout (not re-evaluated). */
export const narrowLayoutMaxWidth = 720;

export function isNarrowLayout(windowWidth: number): boolean {
  return windowWidth <= narrowLayoutMaxWidth;
}

export interface WorkspaceStartFacts {
  surface: Surface;
  insideHost: boolean;
  onMacOS: boolean;
}

/**
 * The quick-task bar never starts the workspace; neither does a window opened
 * without a surface inside the host on macOS, where the notch panel is the
 * window the user works in.
 */
export function startsWorkspace(facts: WorkspaceStartFacts): boolean {
  if (facts.surface === quickTaskSurface) return false;
  return !(facts.insideHost && facts.surface === null && facts.onMacOS);
}

export type WindowContent = "quick-task" | "loading" | "services" | "empty-shell" | "shell";

export interface WindowFacts {
  surface: Surface;
  initialized: boolean;
  moduleOpen: boolean;
  notchVisible: boolean;
}

/** What the window shows, decided in this order. */
export function windowContent(facts: WindowFacts): WindowContent {
  if (facts.surface === quickTaskSurface) return "quick-task";
  if (!facts.initialized) return "loading";
  if (!facts.moduleOpen) return "services";
  if (facts.surface === notchSurface && !facts.notchVisible) return "empty-shell";
  return "shell";
}
