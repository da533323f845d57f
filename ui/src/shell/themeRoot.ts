// The document root's attributes that style the whole page.
import type { Theme } from "./preferences";
import type { Surface } from "./surface";

export function applyTheme(theme: Theme): void {
  document.documentElement.dataset.theme = theme;
}

/** Only a given surface is marked; the main window carries no `data-surface`. */
export function applySurface(surface: Surface): void {
  if (surface !== null) document.documentElement.dataset.surface = surface;
}
