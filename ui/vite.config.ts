import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";

// Unit tests run in a zone with daylight saving and an offset from UTC, so a
// local-versus-UTC mix-up fails on every machine, CI (UTC) included. Set here,
// before the workers start, so they inherit it; `test.env` sets it again inside
// each worker. Builds keep the machine's zone.
const testTimeZone = "Europe/Berlin";
// Node's process, reached without Node's type declarations (the page has none).
const { env } = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process;
if (env.VITEST) env.TZ = testTimeZone;

export default defineConfig({
  plugins: [vue()],
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    env: { TZ: testTimeZone },
  },
});
