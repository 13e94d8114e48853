// A Model Context Protocol test server on loopback for merbit-key's web relay.
//
// Each request says how it wants to be answered: a JSON-RPC object whose "params" hold a
// "reply" object (see `answer` below). Without one, requests with an id get an echo result and
// notifications get 202. Every request is recorded (method, raw headers in wire order, body,
// arrival and answer times, the client's port).
//
// As a module: `const server = await startMcpServer({ tls: { key, cert } })` gives
// { port, url, received, open(gate), close() }. As a program: `node mcp-test-server.mjs [port]` prints
// "listening <port>" and serves until it is stopped, without recording (for benchmarks);
// `--latency-ms N` delays every answer by N ms, as a distant server would.
import http from 'node:http';
import https from 'node:https';
import { pathToFileURL } from 'node:url';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function parse(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// Writes a chunk and waits while the socket's buffer is full, so big answers stay streamed.
function send(res, chunk) {
  return new Promise((resolve) => {
    if (res.destroyed) return resolve(false);
    if (res.write(chunk)) return resolve(true);
    const done = (ok) => {
      res.off('drain', onDrain);
      res.off('close', onClose);
      resolve(ok);
    };
    const onDrain = () => done(true);
    const onClose = () => done(false);
    res.on('drain', onDrain);
    res.on('close', onClose);
  });
}

function echo(message) {
  return { jsonrpc: '2.0', id: message.id, result: { echo: message.method ?? null } };
}

// Reply directive fields, all optional:
//   status, headers {name: value}, contentType, delayMs (before the head),
//   raw (the whole answer, head and body, written as bytes straight to the socket, then closed),
//   json (any value, sent as the body), body (raw text),
//   chunks [texts] written one by one with chunkDelayMs between them,
//   repeat {chunk, times} (a long body written piece by piece),
//   padTo n (a JSON result padded to exactly n bytes),
//   gate name (after those parts the answer waits until the test calls open(name)),
//   holdMs n (after those parts the answer stalls this long), end (text written last),
//   holdUntil t (in a streamed answer, after those parts: it stalls until Date.now() reaches t),
//   breakAfter true (after the body parts, the connection is cut without a proper end).
async function answer(req, res, text, latencyMs, gates) {
  const message = parse(text);
  const reply = message && !Array.isArray(message) ? message.params?.reply : undefined;
  if (latencyMs) await sleep(latencyMs);
  if (req.method === 'DELETE') {
    res.writeHead(reply?.status ?? 200).end();
    return;
  }
  if (!reply) {
    if (Array.isArray(message)) {
      const answers = message.filter((m) => m && m.id !== undefined).map(echo);
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answers));
    } else if (message && message.id !== undefined) {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(echo(message)));
    } else {
      res.writeHead(202).end();
    }
    return;
  }

  if (reply.delayMs) await sleep(reply.delayMs);
  if (reply.raw !== undefined) {
    // Bytes no well-behaved server library would write (control bytes in headers, say).
    res.socket.end(Buffer.from(reply.raw, 'latin1'));
    return;
  }
  const headers = { ...(reply.headers ?? {}) };
  const streamed = reply.chunks || reply.repeat || reply.breakAfter || reply.holdMs || reply.end ||
    reply.gate;
  let body = '';
  if (reply.json !== undefined) body = JSON.stringify(reply.json);
  if (reply.body !== undefined) body = reply.body;
  if (reply.padTo !== undefined) {
    const base = JSON.stringify({ jsonrpc: '2.0', id: message.id, result: { pad: '' } });
    body = JSON.stringify({ jsonrpc: '2.0', id: message.id,
      result: { pad: 'x'.repeat(reply.padTo - base.length) } });
  }
  const contentType = reply.contentType ?? (reply.chunks || reply.repeat ? 'text/event-stream'
    : 'application/json');
  if (contentType) headers['Content-Type'] = contentType;
  if (!streamed) headers['Content-Length'] = Buffer.byteLength(body);
  res.writeHead(reply.status ?? 200, headers);
  if (!streamed) {
    res.end(body);
    return;
  }
  if (body && !(await send(res, body))) return;
  for (const chunk of reply.chunks ?? []) {
    if (!(await send(res, chunk))) return;
    if (reply.chunkDelayMs) await sleep(reply.chunkDelayMs);
  }
  if (reply.repeat) {
    const piece = Buffer.from(reply.repeat.chunk);
    for (let i = 0; i < reply.repeat.times; i++) {
      if (!(await send(res, piece))) return;
    }
  }
  if (reply.gate !== undefined) await gates.wait(String(reply.gate));
  if (reply.holdMs) await sleep(reply.holdMs);
  if (reply.holdUntil) await sleep(reply.holdUntil - Date.now());
  if (reply.end !== undefined && !(await send(res, reply.end))) return;
  if (reply.breakAfter) {
    await sleep(20);
    res.socket?.destroy();
    return;
  }
  res.end();
}

// Named points a streamed answer waits at until the test opens them, so a test can hold an
// answer back until it has seen what must come first.
class Gates {
  #opened = new Map();

  #entry(name) {
    if (!this.#opened.has(name)) {
      let open;
      const promise = new Promise((resolve) => { open = resolve; });
      this.#opened.set(name, { promise, open });
    }
    return this.#opened.get(name);
  }

  wait(name) {
    return this.#entry(name).promise;
  }

  open(name) {
    this.#entry(name).open();
  }
}

export async function startMcpServer({ tls, record = true, latencyMs = 0 } = {}, port = 0) {
  const received = [];
  const gates = new Gates();
  const handler = (req, res) => {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => {
      const body = Buffer.concat(parts).toString('utf8');
      if (record) {
        const entry = { method: req.method, url: req.url, rawHeaders: req.rawHeaders, body,
          at: Date.now(), remotePort: req.socket.remotePort };
        received.push(entry);
        res.on('finish', () => { entry.answeredAt = Date.now(); });
      }
      answer(req, res, body, latencyMs, gates).catch(() => res.destroy());
    });
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  server.keepAliveTimeout = 60000;
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const actual = server.address().port;
  return {
    port: actual,
    url: `${tls ? 'https' : 'http'}://127.0.0.1:${actual}/mcp`,
    received,
    open: (name) => gates.open(name),
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}

// The headers of a recorded request as [name, value] pairs in wire order.
export function headerPairs(record) {
  const pairs = [];
  for (let i = 0; i < record.rawHeaders.length; i += 2) {
    pairs.push([record.rawHeaders[i], record.rawHeaders[i + 1]]);
  }
  return pairs;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const latencyAt = args.indexOf('--latency-ms');
  const latencyMs = latencyAt >= 0 ? Number(args.splice(latencyAt, 2)[1]) : 0;
  const server = await startMcpServer({ record: false, latencyMs }, Number(args[0] ?? 0));
  process.stdout.write(`listening ${server.port}\n`);
}
