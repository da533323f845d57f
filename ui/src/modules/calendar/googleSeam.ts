// What the calendar list and the grids take from the Google calendar
// connection. Nothing fills these yet: the connection adds accounts with their
// calendars to the list and events to the grids through these shapes.

export interface GoogleCalendarEntry {
  readonly id: number;
  readonly summary: string;
  readonly selected: boolean;
  readonly writable: boolean;
}

export interface GoogleAccountEntry {
  readonly email: string;
  readonly calendars: readonly GoogleCalendarEntry[];
}
