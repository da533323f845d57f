// Plain HTTP requests with full control over every header (fetch would refuse to
// set `Host` and adds headers of its own).
import http from "node:http";

// Sends one request and reads the whole answer: {status, headers, text, json}.
// `json` is the parsed body when it is JSON, else undefined. `headers` are sent
// exactly as given, except that a header whose value is null or undefined is left
// out; `body` (text or an object, sent as JSON) is optional.
export function rawRequest(url, { method = "GET", headers: given = {}, body } = {}) {
  const target = new URL(url);
  const headers = Object.fromEntries(Object.entries(given).filter(([, value]) => value !== null && value !== undefined));
  const payload = body === undefined || typeof body === "string" ? body : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: target.hostname,
        port: target.port,
        path: target.pathname + target.search,
        method,
        headers: payload === undefined ? headers : { "Content-Length": Buffer.byteLength(payload), ...headers },
        agent: false, // one connection per request: no sockets left open afterwards
        setHost: !Object.keys(headers).some((name) => name.toLowerCase() === "host"),
      },
      (response) => {
        let text = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => {
          let json;
          if (/json/.test(response.headers["content-type"] ?? "")) {
            try {
              json = JSON.parse(text);
            } catch {
              json = undefined;
            }
          }
          resolve({ status: response.statusCode, headers: response.headers, text, json });
        });
        response.on("error", reject);
      },
    );
    request.setTimeout(15000, () => request.destroy(new Error(`${method} ${url}: no answer within 15 s`)));
    request.on("error", reject);
    request.end(payload);
  });
}
