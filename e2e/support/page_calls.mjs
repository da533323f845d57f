// The writes a page sends to `wendrix serve` (store calls, POST /api/call/OP, and
// settings, POST /api/settings), in the order it sent them. For "this action
// wrote nothing": the page sends each write from the handler of the input that
// causes it, so once a write caused by a LATER action has been sent and every
// write sent up to it has been answered, the writes before it are all that the
// earlier action sent, and the store holds their effect. No waiting for a
// quiet moment.
//
//   const writes = recordWrites(page);
//   const from = writes.mark();
//   … the action that must write nothing …
//   … an action that must write …
//   const sent = await writes.settledThrough(from, "createTask");
//   assert.deepEqual(sent.map((w) => w.op), ["createTask"]);
import { eventually } from "./eventually.mjs";

export function recordWrites(page) {
  const sent = []; // {op, args, answered: Promise<void>}
  page.on("request", (request) => {
    if (request.method() !== "POST") return;
    const path = new URL(request.url()).pathname;
    const call = path.match(/^\/api\/call\/([^/]+)$/);
    if (!call && path !== "/api/settings") return;
    let args = null;
    try {
      args = request.postDataJSON();
    } catch {
      args = request.postData();
    }
    // A write the network failed is answered too: the store's answer is not what counts here.
    const answered = request.response().then(() => {}, () => {});
    sent.push({ op: call ? decodeURIComponent(call[1]) : "settings", args, answered });
  });
  return {
    // A position in the record: what is sent after it.
    mark: () => sent.length,

    // Waits until a write `op` passing `matches` has been sent at or after
    // `from` and it and every write before it have been answered; returns the
    // writes sent from `from` up to and including it.
    async settledThrough(from, op, { matches = () => true, timeoutMs = 15000 } = {}) {
      const index = await eventually(() => {
        const found = sent.findIndex((write, i) => i >= from && write.op === op && matches(write.args));
        if (found < 0) throw new Error(`the page sent no ${op} (it sent: ${JSON.stringify(sent.slice(from).map((w) => w.op))})`);
        return found;
      }, { timeoutMs });
      const through = sent.slice(from, index + 1);
      await Promise.all(sent.slice(0, index + 1).map((write) => write.answered));
      return through;
    },

    // Waits until every write sent so far has been answered; returns those sent
    // at or after `from`. For when the later action's effect has already been
    // seen (so its write is among them).
    async answeredSince(from) {
      const upTo = sent.length;
      await Promise.all(sent.slice(0, upTo).map((write) => write.answered));
      return sent.slice(from, upTo);
    },
  };
}
