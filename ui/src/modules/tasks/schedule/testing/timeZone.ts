// Runs the enclosing describe block's tests in one time zone (Node reads TZ
// again whenever it is assigned). For tests only.
import { afterAll, beforeAll, vi } from "vitest";

export function inTimeZone(zone: string): void {
  beforeAll(() => {
    vi.stubEnv("TZ", zone);
  });
  afterAll(() => {
    vi.unstubAllEnvs();
  });
}
