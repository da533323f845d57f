// The menu a MenuItem belongs to, provided by its MenuPopup.
import type { InjectionKey } from "vue";
import type { Menu } from "./menu";

export const menuKey: InjectionKey<Menu> = Symbol("menu");
