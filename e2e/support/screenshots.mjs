// Screenshots for people to look at: e2e/artifacts/NAME.png (not committed).
import { mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const artifactsDir = join(dirname(dirname(fileURLToPath(import.meta.url))), "artifacts");

// Saves what `page` shows as artifacts/NAME.png and returns the file's path. Any
// character outside letters, digits, '.', '_' and '-' becomes '-', so a test title
// can serve as the name.
export async function saveScreenshot(page, name, { fullPage = false } = {}) {
  const safe = name.replace(/[^A-Za-z0-9._-]+/g, "-").replace(/^-+|-+$/g, "");
  if (!safe) throw new Error(`Unusable screenshot name: ${JSON.stringify(name)}`);
  const file = join(artifactsDir, `${safe}.png`);
  await mkdir(dirname(file), { recursive: true });
  await page.screenshot({ path: file, fullPage });
  return file;
}
