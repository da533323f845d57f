// What a clipboard history row shows besides its text.

/** The row's place in the list as two digits: "01" to "10". */
export function rowNumber(index: number): string {
  return String(index + 1).padStart(2, "0");
}

/** Hour and minute of `copiedAt` (ISO text), two digits each, in the interface language. */
export function copiedTime(copiedAt: string, locale: string): string {
  const at = new Date(copiedAt);
  if (Number.isNaN(at.getTime())) return "";
  return new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(at);
}
