// The demo's web service: a Model Context Protocol server over HTTP on
// loopback, standing for a service somewhere on the web. `merbit-key run`
// relays to it with the key in the Authorization header. It knows only the
// key's salted hash (in the check file named by its argument) and never
// writes the key anywhere. It prints "listening <port>" and ends when its
// standard input (the office's lifeline) ends.
//   node web-service.mjs <check file> [<port to try first>]
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import http from "node:http";
import { keyMatches } from "./key-check.mjs";

const [checkFile, wanted] = process.argv.slice(2);
const sessions = new Set();

function check() {
  try {
    return JSON.parse(readFileSync(checkFile, "utf8")).check;
  } catch {
    return undefined;
  }
}

function json(res, status, body, headers = {}) {
  res.writeHead(status, { "content-type": "application/json", ...headers }).end(JSON.stringify(body));
}

const server = http.createServer((req, res) => {
  const chunks = [];
  let size = 0;
  req.on("data", (c) => {
    size += c.length;
    if (size > 1 << 20) req.destroy();
    else chunks.push(c);
  });
  req.on("end", () => {
    const auth = req.headers.authorization ?? "";
    const key = auth.startsWith("Bearer ") ? auth.slice(7) : "";
    if (!keyMatches(key, check())) return json(res, 401, { error: "this key is not known here" });
    if (req.url !== "/mcp") return json(res, 404, { error: "no such path" });
    if (req.method === "DELETE") {
      sessions.delete(req.headers["mcp-session-id"]);
      return res.writeHead(200).end();
    }
    let message;
    try {
      message = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    } catch {
      return json(res, 400, { error: "not JSON" });
    }
    if (message.id === undefined) return res.writeHead(202).end();
    if (message.method === "initialize") {
      const session = randomUUID();
      sessions.add(session);
      return json(
        res, 200,
        { jsonrpc: "2.0", id: message.id, result: { protocolVersion: "2025-06-18", capabilities: { tools: {} }, serverInfo: { name: "demo-web", version: "1" } } },
        { "mcp-session-id": session },
      );
    }
    if (message.method === "tools/call" && message.params?.name === "whoami") {
      const text = JSON.stringify({ connector: "demo-web", keyMatches: true, session: sessions.has(req.headers["mcp-session-id"]) });
      return json(res, 200, { jsonrpc: "2.0", id: message.id, result: { content: [{ type: "text", text }] } });
    }
    json(res, 200, { jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "no such method" } });
  });
});

function listen(port) {
  server.once("error", (error) => {
    if (port !== 0 && error.code === "EADDRINUSE") return listen(0);
    console.error(`web-service: ${error.message}`);
    process.exit(1);
  });
  server.listen(port, "127.0.0.1", () => console.log(`listening ${server.address().port}`));
}
listen(Number.isInteger(Number(wanted)) && Number(wanted) > 0 && Number(wanted) < 65536 ? Number(wanted) : 0);
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
