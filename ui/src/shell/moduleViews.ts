// The view each module shows. Every view takes the prop `module` (its id); the
// shell mounts one at a time and creates it anew each time it is shown, so a
// module's view state never outlives a switch to another module.
import type { Component } from "vue";
import type { ModuleId } from "./moduleList";
import ModulePlaceholder from "./ModulePlaceholder.vue";
import SettingsModule from "./settings/SettingsModule.vue";
import TasksModule from "../modules/tasks/TasksModule.vue";

export const moduleViews: Readonly<Record<ModuleId, Component>> = {
  notes: ModulePlaceholder,
  tasks: TasksModule,
  calendar: ModulePlaceholder,
  clipboard: ModulePlaceholder,
  codes: ModulePlaceholder,
  translator: ModulePlaceholder,
  settings: SettingsModule,
};
