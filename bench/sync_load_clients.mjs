// Sync load on one or more wendrix-server processes sharing one database: CLIENTS clients, each
// with its own account, push RECORDS records in batches, each push through the next server
// in turn, and after each push pull from their cursor (paged) through the other server. At the
// end every client drains its changes and checks it pulled each record it pushed exactly once.
// Prints request latencies (p50, p95, p99, max), errors (non-2xx or transport), lost and
// repeated records; exits 1 when any request failed or any record was lost or repeated.
// Loopback only; bounded by count and by --time-limit seconds.
//
//   node bench/sync_load_clients.mjs --servers http://127.0.0.1:8787,http://127.0.0.1:8788 \
//     [--clients 100] [--records 1000] [--batch 100] [--bytes 512] [--think-ms 0] [--time-limit 300]
// --think-ms pauses each client that long between rounds (push and pull), with the clients'
// starts spread over one pause, as devices syncing on their own schedules would; 0 runs them
// back to back. The servers must run with --dev (the sign-in code comes back as debug_code);
// bench/sync_load.sh starts them.
import http from 'node:http';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []),
);
const servers = (args.servers ?? 'http://127.0.0.1:8787').split(',').map((s) => new URL(s));
for (const s of servers) {
  if (!['127.0.0.1', 'localhost', '[::1]'].includes(s.hostname)) throw new Error(`loopback only: ${s}`);
}
const clients = Number(args.clients ?? 100);
const records = Number(args.records ?? 1000);
const batch = Number(args.batch ?? 100);
const bytes = Number(args.bytes ?? 512);
const thinkMs = Number(args['think-ms'] ?? 0);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const deadline = Date.now() + Number(args['time-limit'] ?? 300) * 1000;

// A new connection per request: the figures measure the server, not one client's socket reuse.
const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });
const latencies = { push: [], pull: [], signin: [] };
let errors = 0;
const errorSamples = [];

function request(server, method, path, body, token, kind, localAddress) {
  const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  const headers = { 'content-type': 'application/json' };
  if (data) headers['content-length'] = data.length;
  if (token) headers.authorization = `Token ${token}`;
  const started = process.hrtime.bigint();
  return new Promise((resolve) => {
    const req = http.request(
      { host: server.hostname, port: server.port, method, path, headers, agent, localAddress, timeout: 60000 },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          latencies[kind].push(Number(process.hrtime.bigint() - started) / 1e6);
          const text = Buffer.concat(chunks).toString();
          if (res.statusCode < 200 || res.statusCode > 299) {
            errors++;
            if (errorSamples.length < 5) errorSamples.push(`${method} ${path}: ${res.statusCode} ${text.slice(0, 200)}`);
            resolve(null);
            return;
          }
          resolve(JSON.parse(text));
        });
      },
    );
    req.on('timeout', () => req.destroy(new Error('time-out')));
    req.on('error', (e) => {
      latencies[kind].push(Number(process.hrtime.bigint() - started) / 1e6);
      errors++;
      if (errorSamples.length < 5) errorSamples.push(`${method} ${path}: ${e.message}`);
      resolve(null);
    });
    if (data) req.write(data);
    req.end();
  });
}

async function runClient(n) {
  if (thinkMs > 0) await pause((thinkMs * n) / clients);
  const email = `load-${n}-${process.pid}@example.com`;
  const home = servers[n % servers.length];
  // Each client from a loopback address of its own, as separate machines would be: the
  // server caps connections per client address.
  const local = `127.0.${1 + Math.floor(n / 250)}.${2 + (n % 250)}`;
  const asked = await request(home, 'POST', '/api/auth/request-code/', { email }, undefined, 'signin', local);
  if (!asked?.debug_code) return { pushed: 0, lost: records, repeated: 0 };
  const session = await request(home, 'POST', '/api/auth/verify-code/', { email, code: asked.debug_code }, undefined, 'signin', local);
  if (!session?.token) return { pushed: 0, lost: records, repeated: 0 };
  const token = session.token;
  const ciphertext = 'x'.repeat(bytes);
  const pushed = new Set();
  const pulled = new Map();
  let cursor = null;
  let turn = n;

  const pullAll = async () => {
    for (let pages = 0; pages < 10000; pages++) {
      const server = servers[turn++ % servers.length];
      const page = await request(server, 'GET', `/api/sync/${cursor === null ? '' : `?since=${encodeURIComponent(cursor)}`}`, undefined, token, 'pull', local);
      if (!page) return;
      for (const r of page.records) pulled.set(r.id, (pulled.get(r.id) ?? 0) + 1);
      cursor = page.cursor;
      if (!page.has_more) return;
    }
  };

  for (let start = 0; start < records && Date.now() < deadline; start += batch) {
    const body = [];
    for (let i = start; i < Math.min(records, start + batch); i++) {
      const id = `r-${n}-${i}`;
      body.push({ id, kind: 'note', parent_id: null, ciphertext, nonce: 'bm9uY2U', revision: 'r1', updated_at: new Date().toISOString(), deleted: false });
    }
    const accepted = await request(servers[turn++ % servers.length], 'POST', '/api/sync/', { records: body }, token, 'push', local);
    if (accepted) for (const a of accepted.accepted) pushed.add(a.id);
    await pullAll();
    if (thinkMs > 0 && start + batch < records) await pause(thinkMs);
  }
  await pullAll();
  let lost = 0;
  let repeated = 0;
  for (const id of pushed) {
    const times = pulled.get(id) ?? 0;
    if (times === 0) lost++;
    if (times > 1) repeated++;
  }
  return { pushed: pushed.size, lost, repeated };
}

function percentile(sorted, p) {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const started = Date.now();
const results = await Promise.all(Array.from({ length: clients }, (_, n) => runClient(n)));
const seconds = (Date.now() - started) / 1000;
const total = results.reduce((t, r) => ({ pushed: t.pushed + r.pushed, lost: t.lost + r.lost, repeated: t.repeated + r.repeated }), { pushed: 0, lost: 0, repeated: 0 });

console.log(`servers: ${servers.length}, clients: ${clients}, records per client: ${records} (batches of ${batch}, ${bytes} B ciphertext), ${thinkMs > 0 ? `${thinkMs} ms between rounds` : 'back to back'}`);
console.log(`time: ${seconds.toFixed(1)} s${Date.now() > deadline ? ' (time limit reached)' : ''}`);
for (const [kind, list] of Object.entries(latencies)) {
  const sorted = [...list].sort((a, b) => a - b);
  const f = (v) => v.toFixed(1);
  console.log(`${kind.padEnd(6)} requests: ${String(sorted.length).padStart(6)}  p50 ${f(percentile(sorted, 50))} ms  p95 ${f(percentile(sorted, 95))} ms  p99 ${f(percentile(sorted, 99))} ms  max ${f(sorted.at(-1) ?? 0)} ms`);
}
console.log(`records pushed: ${total.pushed} of ${clients * records}; errors: ${errors}; lost: ${total.lost}; repeated: ${total.repeated}`);
for (const e of errorSamples) console.log(`  error: ${e}`);
process.exitCode = errors === 0 && total.lost === 0 && total.repeated === 0 && total.pushed === clients * records ? 0 : 1;
