// How the codes module shows an account: its name, its code in two groups,
// and the countdown mark of the current 30 s step.

export const STEP_MS = 30_000;

/** "123 456" for a six-digit code; "------" while none is known; any other code as it is. */
export function groupedCode(code: string | undefined): string {
  if (!code) return "------";
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

/** Issuer · label when both are set and differ, else the label, else the issuer. */
export function accountName(issuer: string, label: string): string {
  if (issuer && label && issuer !== label) return `${issuer} · ${label}`;
  return label || issuer;
}

/**
 * Milliseconds left in the step at `now`, given that a step ended at `boundary`
 * (both on one clock): 1 to 30000, 30000 right at a boundary.
 */
export function remainingAt(boundary: number, now: number): number {
  const into = (((now - boundary) % STEP_MS) + STEP_MS) % STEP_MS;
  return STEP_MS - into;
}

/** The countdown sector in percent of the circle: remaining ÷ 300. */
export function countdownPercent(remainingMs: number): number {
  return remainingMs / 300;
}
