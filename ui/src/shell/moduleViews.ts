// The view each module shows, one room per module under modules/. Every view
// takes the prop `module` (its id); the shell mounts one at a time and creates
// it anew each time it is shown, so a module's view state never outlives a
// switch to another module.
import type { Component } from "vue";
import CalendarModule from "../modules/calendar/CalendarModule.vue";
import ClipboardModule from "../modules/clipboard/ClipboardModule.vue";
import CodesModule from "../modules/codes/CodesModule.vue";
import NotesModule from "../modules/notes/NotesModule.vue";
import TasksModule from "../modules/tasks/TasksModule.vue";
import TranslatorModule from "../modules/translator/TranslatorModule.vue";
import type { ModuleId } from "./moduleList";
import SettingsModule from "./settings/SettingsModule.vue";

export const moduleViews: Readonly<Record<ModuleId, Component>> = {
  notes: NotesModule,
  tasks: TasksModule,
  calendar: CalendarModule,
  clipboard: ClipboardModule,
  codes: CodesModule,
  translator: TranslatorModule,
  settings: SettingsModule,
};
