// The short version of the crash trials (e2e/crash/crash_trials.mjs runs 1 000 by hand):
// processes killed at random points of writes, syncs, sign-ins and recoveries lose no
// acknowledged write and leave no unreadable row.
import assert from "node:assert/strict";
import { test } from "node:test";

import { runCrashTrials } from "../crash/crash_trials.mjs";

test("kill -9 during writes, syncs, sign-ins and recoveries loses nothing acknowledged", async () => {
  const figures = await runCrashTrials({ trials: 40, seed: Number(process.env.WENDRIX_CRASH_SEED ?? 4242) });
  assert.deepEqual(figures.problems, [], JSON.stringify(figures, null, 2));
  assert.ok(figures.killed > 0, "no process was killed: the kill points all fell after the commands ended");
  assert.ok(figures.acknowledgedWrites > 0, "no write was acknowledged");
});
