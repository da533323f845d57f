// How `wendrix serve` answers a call: {"result": …} on success, or an error
// status with {"error": "…"}. Kept apart from fetch so it can be tested alone.

/** The result of a successful reply (null when it has none), or throws the reply's error. */
export function readCallReply(status: number, body: string): unknown {
  let parsed: unknown = null;
  try {
    parsed = body === "" ? null : JSON.parse(body);
  } catch {
    // An unreadable body is handled by the status rules below.
  }
  const reply = typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : {};
  if (status >= 200 && status <= 299) {
    return reply.result === undefined ? null : reply.result;
  }
  if (typeof reply.error === "string" && reply.error !== "") throw new Error(reply.error);
  throw new Error(`Request failed: ${status}`);
}
