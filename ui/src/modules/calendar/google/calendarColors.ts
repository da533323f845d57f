// Colours of Google calendars and events: the palette, normalising colour text,
// a text colour that stays readable on a background, the automatic assignment
// of distinct colours to calendars, and what an event is drawn in. Pure: the
// shared colour state (colorState.ts) keeps the maps these read.

export const palette: readonly string[] = [
  "#3b6ea8", "#c45c26", "#2e7d5b", "#8e3b67", "#c4a035",
  "#4a6b32", "#6b4c9a", "#a33b3b", "#2a7a8c", "#c46b8a",
  "#5c6e1f", "#3a5f8f", "#9a4e1c", "#1f6b5a", "#7a3e7a",
  "#b35a1a", "#2e5a88", "#6a7a2a", "#8c2f4a", "#3f6f6f",
];

export const fallbackColor = palette[0]!;
export const darkText = "#1b1916";
export const lightText = "#f4f0ea";

/** "#" and six lower-case hexadecimal digits, or null for anything else. */
export function normalizeColor(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const match = /^#?([0-9a-fA-F]{6})$/.exec(value.trim());
  return match ? `#${match[1]!.toLowerCase()}` : null;
}

/** Dark text above a luminance of 0.58 (channels as written, no gamma), else light. */
export function textColorFor(background: unknown): string {
  const color = normalizeColor(background);
  if (!color) return lightText;
  const channel = (offset: number) => parseInt(color.slice(offset, offset + 2), 16);
  const luminance = (0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5)) / 255;
  return luminance > 0.58 ? darkText : lightText;
}

const hex = (component: number) => Math.floor(component * 255 + 0.5).toString(16).padStart(2, "0");

/** Colour number `n` past the palette: golden-angle hues at 46 % saturation, 40 % lightness. */
export function generatedColor(n: number): string {
  const hue = (n * 137.508 + 18) % 360;
  const saturation = 0.46;
  const lightness = 0.4;
  const chroma = (1 - Math.abs(2 * lightness - 1)) * saturation;
  const second = chroma * (1 - Math.abs(((hue / 60) % 2) - 1));
  const offset = lightness - chroma / 2;
  const sector = Math.floor(hue / 60);
  const [r, g, b] = [
    [chroma, second, 0],
    [second, chroma, 0],
    [0, chroma, second],
    [0, second, chroma],
    [second, 0, chroma],
    [chroma, 0, second],
  ][sector]!;
  return `#${hex(r! + offset)}${hex(g! + offset)}${hex(b! + offset)}`;
}

export type ColorMap = Readonly<Record<string, string>>;

/**
 * Colours for `ids` in order: an id whose colour normalises keeps it; every
 * other takes the first palette colour not yet taken by a listed id, then
 * generated colours once all 20 are taken. Colours of unlisted ids take nothing.
 */
export function assignColors(ids: readonly string[], current: ColorMap): Record<string, string> {
  const out: Record<string, string> = {};
  const taken = new Set<string>();
  for (const id of ids) {
    const kept = normalizeColor(current[id]);
    if (kept) {
      out[id] = kept;
      taken.add(kept);
    }
  }
  let generated = 0;
  for (const id of ids) {
    if (out[id]) continue;
    const color = palette.find((entry) => !taken.has(entry)) ?? generatedColor(generated++);
    out[id] = color;
    taken.add(color);
  }
  return out;
}

export function colorForCalendar(calendars: ColorMap, calendarId: string): string {
  return normalizeColor(calendars[calendarId]) ?? fallbackColor;
}

export interface Appearance {
  readonly background: string;
  readonly color: string;
}

/** The event's own colour, else its calendar's, else the first palette colour; text to match. */
export function appearanceForEvent(calendars: ColorMap, events: ColorMap, calendarId: string, googleEventId: string): Appearance {
  const background = normalizeColor(events[googleEventId]) ?? colorForCalendar(calendars, calendarId);
  return { background, color: textColorFor(background) };
}

/** The server's calendar colours by id text, for the calendars whose `color` normalises. */
export function serverCalendarColors(status: { readonly accounts: readonly { readonly calendars: readonly { readonly id: number; readonly color: string | null }[] }[] } | null): Record<string, string> {
  const out: Record<string, string> = {};
  for (const account of status?.accounts ?? []) {
    for (const calendar of account.calendars) {
      const color = normalizeColor(calendar.color);
      if (color) out[String(calendar.id)] = color;
    }
  }
  return out;
}

/** The local event colours with every normalising `color_override` laid over them. */
export function mergeEventColors(local: ColorMap, events: readonly { readonly google_event_id: string; readonly color_override: string | null }[]): Record<string, string> {
  const out: Record<string, string> = { ...local };
  for (const event of events) {
    const color = normalizeColor(event.color_override);
    if (color) out[event.google_event_id] = color;
  }
  return out;
}
