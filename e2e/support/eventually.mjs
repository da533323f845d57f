// Retries a check until it passes: for conditions that settle a little later
// (a stored setting, a CSS transition, a state that arrives over the event
// stream). On time-out the last failure is thrown, so the report shows what was
// seen rather than "timed out".
const pollMs = 50;

export async function eventually(check, { timeoutMs = 10000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) {
        error.message = `Still failing after ${timeoutMs} ms: ${error.message}`;
        throw error;
      }
    }
    await new Promise((ok) => setTimeout(ok, pollMs));
  }
}
