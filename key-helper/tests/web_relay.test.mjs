// merbit-key run for a web connector: the built tool relays to the MCP test server on loopback
// (run through testing/with-keyring.sh, since the spec lives in the keyring).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { headerPairs, startMcpServer } from '../../testing/mcp-test-server.mjs';
import { TOOL, ids, store, webSpec } from './tool_runner.mjs';

const KEY = 'k-web-never-shown-42';
const MAX_LINE = 8388608;
const UNREACHABLE = 'the connector could not be reached';
const NO_ANSWER_IN_STREAM = 'the connector ended its event stream without an answer';
const NO_MEMORY = 'the relay has no memory left for this answer';

// A JSON-RPC line; `reply` tells the test server how to answer it.
function rq(id, method, reply) {
  const message = { jsonrpc: '2.0' };
  if (id !== undefined) message.id = id;
  message.method = method;
  message.params = reply ? { reply } : {};
  return JSON.stringify(message);
}
const errorLine = (id, message) => ({ jsonrpc: '2.0', id, error: { code: -32000, message } });
const result = (id, value) => ({ jsonrpc: '2.0', id, result: value });

// The peak resident memory of a running process, in bytes (0 once it has gone).
function peakResident(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(status.match(/VmHWM:\s+(\d+) kB/)[1]) * 1024;
  } catch {
    return 0;
  }
}

// `signal` (a test's own) ends the relay when the test runs out of time.
function runRelay(account, input, env = process.env,
  { onOutput, watchMemory = false, signal } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(TOOL, ['run', ...ids(account)], { env, signal });
    let peak = 0;
    const sampler = watchMemory && setInterval(() => {
      peak = Math.max(peak, peakResident(child.pid));
    }, 50);
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => {
      out.push(d);
      onOutput?.(Buffer.concat(out).toString('utf8'));
    });
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.stdin.on('error', () => {});
    child.on('close', (status, signal) => {
      if (sampler) clearInterval(sampler);
      const stdout = Buffer.concat(out).toString('utf8');
      const stderr = Buffer.concat(err).toString('utf8');
      assert.ok(!stdout.includes(KEY) && !stderr.includes(KEY), 'the key was shown');
      resolve({
        status, signal, stdout, stderr, peak,
        lines: stdout.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l)),
      });
    });
    child.stdin.end(input);
  });
}

// Starts a test server, stores a web spec pointing at it and relays the lines.
async function relayTo(lines,
  { spec = {}, tls, account = 'web', env, onOutput, watchMemory, signal } = {}) {
  const server = await startMcpServer({ tls });
  try {
    const stored = store(account, webSpec({ key: KEY, url: server.url, ...spec }));
    assert.equal(stored.stdout, 'stored\n', stored.stderr);
    const input = Array.isArray(lines) ? lines.map((l) => `${l}\n`).join('') : lines;
    const run = await runRelay(account, input, env, {
      onOutput: onOutput && ((text) => onOutput(text, server)),
      watchMemory, signal });
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    return { ...run, received: server.received };
  } finally {
    await server.close();
  }
}

const header = (record, name) =>
  headerPairs(record).filter(([n]) => n.toLowerCase() === name.toLowerCase()).map(([, v]) => v);
const TABLE = ['content-type', 'accept', 'authorization', 'mcp-session-id', 'mcp-protocol-version'];
const tableOrder = (record) =>
  headerPairs(record).map(([n]) => n.toLowerCase()).filter((n) => TABLE.includes(n));

test('relays answers with the headers in order, session and version on later requests', async () => {
  const init = rq(1, 'initialize', {
    headers: { 'Mcp-Session-Id': 's-1' },
    json: result(1, { protocolVersion: '2025-06-18' }),
  });
  const second = ` ${rq(2, 'tools/list')}\t`;  // sent untrimmed, as read
  const run = await relayTo([init, second]);
  assert.deepEqual(run.lines, [result(1, { protocolVersion: '2025-06-18' }),
    result(2, { echo: 'tools/list' })]);
  assert.deepEqual(run.received.map((r) => r.method), ['POST', 'POST', 'DELETE']);
  const [first, later, closing] = run.received;
  assert.equal(first.body, init);
  assert.equal(later.body, second);
  assert.deepEqual(tableOrder(first), ['content-type', 'accept', 'authorization']);
  assert.deepEqual(header(first, 'content-type'), ['application/json']);
  assert.deepEqual(header(first, 'accept'), ['application/json, text/event-stream']);
  assert.deepEqual(header(first, 'authorization'), [`Bearer ${KEY}`]);
  assert.deepEqual(tableOrder(later), TABLE);
  assert.deepEqual(header(later, 'mcp-session-id'), ['s-1']);
  assert.deepEqual(header(later, 'mcp-protocol-version'), ['2025-06-18']);
  assert.deepEqual(tableOrder(closing), TABLE);
  assert.deepEqual(header(closing, 'mcp-session-id'), ['s-1']);
  assert.equal(closing.body, '');
  for (const record of run.received) {
    assert.deepEqual(header(record, 'cookie'), []);
    assert.deepEqual(header(record, 'expect'), []);
  }
  // One request after another: the one connection is reused.
  assert.equal(new Set(run.received.map((r) => r.remotePort)).size, 1);
});

test('a plain-http local connector is reached directly, whatever proxy is set', async () => {
  const proxy = 'http://127.0.0.1:9';  // nothing listens there
  const env = { ...process.env, http_proxy: proxy, HTTP_PROXY: proxy, all_proxy: proxy,
    ALL_PROXY: proxy };
  const run = await relayTo([rq(1, 'ping')], { env });
  assert.deepEqual(run.lines, [result(1, { echo: 'ping' })]);
});

test('plain scheme puts the bare key into the named header', async () => {
  const run = await relayTo([rq(1, 'ping')], { spec: { header: 'X-Api-Key', scheme: 'plain' } });
  assert.deepEqual(header(run.received[0], 'x-api-key'), [KEY]);
  assert.deepEqual(header(run.received[0], 'authorization'), []);
});

test('input: blank, non-JSON and over-long lines are skipped; the first request runs alone',
  async () => {
    const overLong = rq(9, 'big', { pad: 'x'.repeat(MAX_LINE) });
    const exact = JSON.stringify({ id: 10, method: 'exact', pad: '' });
    const exactLine = exact.replace('"pad":""', `"pad":"${'y'.repeat(MAX_LINE - exact.length)}"`);
    assert.equal(Buffer.byteLength(exactLine), MAX_LINE);
    const input = [
      '  \t ',  // blank: not the first request
      rq(1, 'initialize', { delayMs: 300, json: result(1, {}) }),
      'not json',
      '',
      '"a string"',
      overLong,
      exactLine,
      `${rq(2, 'crlf')}\r`,
    ].map((l) => `${l}\n`).join('') + rq(3, 'no-final-line-feed');
    const run = await relayTo(input);
    const posts = run.received.filter((r) => r.method === 'POST');
    assert.deepEqual(posts.map((r) => JSON.parse(r.body).id).sort((a, b) => a - b), [1, 2, 3, 10]);
    assert.ok(posts.some((r) => r.body === rq(2, 'crlf')));
    for (const later of posts.slice(1)) assert.ok(later.at >= posts[0].answeredAt);
    assert.deepEqual(run.lines.map((l) => l.id).sort((a, b) => a - b), [1, 2, 3, 10]);
  });

test('later requests overlap and their replies come as they are ready', async () => {
  const run = await relayTo([
    rq(1, 'initialize'),
    rq(2, 'slow', { delayMs: 1500, json: result(2, 'slow') }),
    rq(3, 'fast', { json: result(3, 'fast') }),
  ]);
  assert.deepEqual(run.lines.map((l) => l.id), [1, 3, 2]);
});

test('statuses: 202/204 write nothing, other statuses and redirects give error replies',
  async () => {
    const run = await relayTo([
      rq(0, 'initialize'),
      rq(undefined, 'notify', { status: 202 }),
      rq(undefined, 'notify', { status: 500, json: { oops: true } }),
      rq(7, 'fails', { status: 500, body: 'server error', contentType: 'text/plain' }),
      rq(null, 'null-id', { status: 500 }),
      rq(8, 'empty', { status: 204 }),
      rq('abc', 'missing', { status: 404 }),
      rq(9, 'moved', { status: 302, headers: { Location: '/elsewhere' } }),
      rq(11, 'accepted-request', { status: 202 }),
      rq(12, 'still-relayed'),
    ]);
    const byId = (id) => run.lines.filter((l) => l.id === id);
    assert.deepEqual(byId(7), [errorLine(7, 'the connector answered HTTP 500')]);
    assert.deepEqual(byId('abc'), [errorLine('abc', 'the connector answered HTTP 404')]);
    assert.deepEqual(byId(9), [errorLine(9, 'the connector answered HTTP 302')]);
    assert.deepEqual(byId(12), [result(12, { echo: 'still-relayed' })]);
    assert.equal(run.lines.length, 5);  // 0, 7, abc, 9, 12: nothing for the rest
    assert.ok(run.received.every((r) => r.url === '/mcp'), 'the redirect was not followed');
  });

test('event streams: split data lines, resets, comments, trimming and line endings', async () => {
  const stream = (id, chunks, extra = {}) => rq(id, 'stream', { chunks, ...extra });
  const run = await relayTo([
    rq(0, 'initialize'),
    stream(1, ['data: {"a":\n', 'data: 1}\n\n']),
    stream(2, ['data: {"lost":\n', 'event: message\n', 'data: {"b":2}\n']),
    stream(3, ['data: {"lost":\n', 'id: 5\n', 'data: {"b":3}\n']),
    stream(4, ['data: {"c":\n', ': comment\n', 'retry: 10\n', '\n', 'data: 4}\n']),
    stream(5, ['data: \t {"d":5} \t\r\n', 'da', 'ta:{"e":5}\r', 'data: {"f":5}\r\n']),
    stream(6, ['data: "just text"\n', 'data: 7\n', 'data: nope\n']),
    stream(7, ['data: [{"g":1},{"g":2}]\n']),
    stream(8, ['event: x\ndata: {"h":1}\n\ndata: {"h":2}\n\n'], { chunkDelayMs: 10 }),
    stream(9, ['data: {"partial":\n']),
  ]);
  const messages = run.lines.filter((l) => l.id === undefined && !Array.isArray(l));
  const batches = run.lines.filter((l) => Array.isArray(l));
  assert.deepEqual(new Set(messages.map((m) => JSON.stringify(m))), new Set([
    '{"a":1}', '{"b":2}', '{"b":3}', '{"c":4}', '{"d":5}', '{"e":5}', '{"f":5}', '{"h":1}',
    '{"h":2}']));
  assert.equal(messages.length, 9);
  assert.deepEqual(batches, [[{ g: 1 }, { g: 2 }]]);
  // None of these streams carried the response to its request.
  for (let id = 1; id <= 9; id++) {
    assert.deepEqual(run.lines.filter((l) => l.id === id), [errorLine(id, NO_ANSWER_IN_STREAM)]);
  }
  assert.equal(run.lines.length, 20);  // plus the initialize answer
});

test('an event stream that ends without the response gives the error reply', async () => {
  const stream = (id, chunks) => rq(id, 'stream', { chunks });
  const progress = 'data: {"jsonrpc":"2.0","method":"notifications/progress"}\n\n';
  const run = await relayTo([
    rq(0, 'initialize'),
    stream(1, [progress]),
    stream(2, [progress, `data: ${JSON.stringify(result(2, 'done'))}\n\n`]),
    stream(3, [`data: ${JSON.stringify([result(9, 'other'), result(3, 'mine')])}\n\n`]),
    stream(4, [`data: ${JSON.stringify(result(50, 'not mine'))}\n\n`]),
    stream(5, [`data: ${JSON.stringify({ jsonrpc: '2.0', id: 5, method: 'ask' })}\n\n`]),
    stream(6, [`data: ${JSON.stringify(errorLine(6, 'the connector says no'))}\n\n`]),
    stream(7, []),
    stream(undefined, [progress]),
    stream(null, [progress]),
  ]);
  const byId = (id) => run.lines.filter((l) => l.id === id);
  assert.deepEqual(byId(1), [errorLine(1, NO_ANSWER_IN_STREAM)]);
  assert.deepEqual(byId(2), [result(2, 'done')]);
  assert.equal(run.lines.filter((l) => Array.isArray(l)).length, 1);
  assert.deepEqual(byId(3), []);
  assert.deepEqual(byId(4), [errorLine(4, NO_ANSWER_IN_STREAM)]);
  assert.deepEqual(byId(5), [{ jsonrpc: '2.0', id: 5, method: 'ask' },
    errorLine(5, NO_ANSWER_IN_STREAM)]);
  assert.deepEqual(byId(6), [errorLine(6, 'the connector says no')]);
  assert.deepEqual(byId(7), [errorLine(7, NO_ANSWER_IN_STREAM)]);
  // The notification and the request with id null get nothing beyond the streamed messages.
  assert.equal(run.lines.filter((l) => l.method === 'notifications/progress').length, 4);
  assert.equal(run.lines.length, 14);
});

test('a 20,000-line event is read at once while another request is answered meanwhile',
  async () => {
    const lines = 20000;
    const head = 'data: {"jsonrpc":"2.0","id":1,"result":[\n';
    const event = head + 'data: 1,\n'.repeat(lines - 2) + 'data: 1]}\n\n';
    const pieces = [];
    for (let at = 0; at < event.length; at += Math.ceil(event.length / 20)) {
      pieces.push(event.slice(at, at + Math.ceil(event.length / 20)));
    }
    // The event's last piece waits until the other answer is out: that answer can only come
    // while the long event is still open, whatever the two threads' timing. A relay that held
    // it back meets the fallback opening instead and fails on the order.
    const last = pieces.pop();
    let opened = false;
    let fallback;
    const open = (server) => {
      opened = true;
      clearTimeout(fallback);
      server.open('long');
    };
    const started = Date.now();
    const run = await relayTo([
      rq(0, 'initialize'),
      rq(1, 'long', { chunks: pieces, gate: 'long', end: last }),
      rq(2, 'meanwhile', { json: result(2, 'meanwhile') }),
    ], {
      onOutput: (text, server) => {
        fallback ??= setTimeout(() => open(server), 120000);
        const whole = text.split('\n').slice(0, -1);
        if (!opened && whole.some((line) => JSON.parse(line).id === 2)) open(server);
      },
    });
    clearTimeout(fallback);
    const seconds = (Date.now() - started) / 1000;
    assert.deepEqual(run.lines.map((l) => l.id), [0, 2, 1]);
    assert.equal(run.lines[2].result.length, lines - 1);
    // Re-parsing the whole event after every line took minutes; once per event is instant.
    // The figure for the built release is in the README; this bound only catches that fault.
    assert.ok(seconds < 100, `took ${seconds} s`);
  });

test('a JSON batch answer becomes one line per reply', async () => {
  const run = await relayTo([
    rq(1, 'batch', { json: [result(1, 'one'), result(2, 'two'), 'not an object'] }),
    JSON.stringify([{ jsonrpc: '2.0', id: 5, method: 'a' }, { jsonrpc: '2.0', method: 'b' }]),
  ]);
  assert.deepEqual(run.lines, [result(1, 'one'), result(2, 'two'), result(5, { echo: 'a' })]);
});

test('session ids: 255 characters are kept and sent, 256 are not', async () => {
  const long = 's'.repeat(256);
  const kept = 'k'.repeat(255);
  const ignored = await relayTo([
    rq(1, 'initialize', { headers: { 'Mcp-Session-Id': long }, json: result(1, {}) }),
    rq(2, 'next'),
  ]);
  assert.deepEqual(ignored.received.map((r) => r.method), ['POST', 'POST']);  // no DELETE
  assert.deepEqual(header(ignored.received[1], 'mcp-session-id'), []);

  const taken = await relayTo([
    rq(1, 'initialize', { status: 500, headers: { 'Mcp-Session-Id': kept } }),
    rq(2, 'next'),
    rq(3, 'after', { headers: { 'Mcp-Session-Id': long } }),
    rq(4, 'last', { delayMs: 100 }),
  ]);
  assert.deepEqual(taken.received.map((r) => r.method), ['POST', 'POST', 'POST', 'POST', 'DELETE']);
  for (const record of taken.received.slice(1)) {
    assert.deepEqual(header(record, 'mcp-session-id'), [kept]);
  }
});

test('a session id with a CR or any control or non-visible byte is never sent back',
  async () => {
    const answerWith = (id, sessionId) => {
      const body = JSON.stringify(result(id, {}));
      return { raw: 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n' +
        `Mcp-Session-Id: ${sessionId}\r\nContent-Length: ${body.length}\r\n` +
        `Connection: close\r\n\r\n${body}` };
    };
    const bad = ['bad\rX-Injected: 1', 'bad\x01one', 'bad\x7f', 'bad one', 'caf\xe9'];
    for (const sessionId of bad) {
      const run = await relayTo([rq(1, 'initialize', answerWith(1, sessionId)), rq(2, 'next')]);
      assert.deepEqual(run.lines.map((l) => l.id), [1, 2], JSON.stringify(sessionId));
      assert.deepEqual(run.received.map((r) => r.method), ['POST', 'POST']);  // no DELETE
      assert.deepEqual(header(run.received[1], 'mcp-session-id'), []);
      assert.deepEqual(header(run.received[1], 'x-injected'), []);
    }
    // A bad id later leaves the good one in place.
    const run = await relayTo([
      rq(1, 'initialize', { headers: { 'Mcp-Session-Id': 'good-1' }, json: result(1, {}) }),
      rq(2, 'bad', answerWith(2, 'evil\rX-Injected: 1')),
      rq(3, 'after', { delayMs: 200 }),
    ]);
    for (const record of run.received.slice(1)) {
      assert.deepEqual(header(record, 'mcp-session-id'), ['good-1']);
      assert.deepEqual(header(record, 'x-injected'), []);
    }
    assert.deepEqual(run.received.map((r) => r.method), ['POST', 'POST', 'POST', 'DELETE']);
  });

test('protocol versions: 39 characters are learned, 40 are not', async () => {
  const v39 = 'v'.repeat(39);
  const run = await relayTo([
    rq(1, 'initialize', { json: result(1, { protocolVersion: v39 }) }),
    rq(2, 'again', { json: result(2, { protocolVersion: 'w'.repeat(40) }) }),
    rq(3, 'sse', { delayMs: 100, chunks: [`data: ${JSON.stringify(result(3, {
      protocolVersion: 'x\ny' }))}\n`] }),
    rq(4, 'later', { delayMs: 300, json: result(4, {}) }),
  ]);
  for (const record of run.received.slice(1)) {
    assert.deepEqual(header(record, 'mcp-protocol-version'), [v39]);
  }
  assert.equal(run.lines.length, 4, run.stdout);
});

test('JSON bodies: over 8 MiB too long, exactly 8 MiB relayed, not JSON, empty', async () => {
  const run = await relayTo([
    rq(0, 'initialize'),
    rq(1, 'huge', { padTo: MAX_LINE + 1 }),
    rq(2, 'exact', { padTo: MAX_LINE }),
    rq(3, 'text', { body: 'this is not json' }),
    rq(4, 'scalar', { body: '42' }),
    rq(5, 'empty', { body: '' }),
    rq(6, 'html', { body: '<html></html>', contentType: 'text/html' }),
  ]);
  const byId = (id) => run.lines.filter((l) => l.id === id);
  assert.deepEqual(byId(1), [errorLine(1, 'the answer is too long')]);
  assert.equal(byId(2).length, 1);
  assert.equal(Buffer.byteLength(JSON.stringify(byId(2)[0])), MAX_LINE);
  const notJson = 'the connector answered something that is not JSON';
  assert.deepEqual(byId(3), [errorLine(3, notJson)]);
  assert.deepEqual(byId(4), [errorLine(4, notJson)]);
  assert.deepEqual(byId(5), []);
  assert.deepEqual(byId(6), [errorLine(6, notJson)]);
});

test('answers that break mid-body give "could not be reached" after what arrived', async () => {
  const run = await relayTo([
    rq(0, 'initialize'),
    rq(1, 'json', { contentType: 'application/json', chunks: ['{"jsonrpc":"2.0","id":1,'],
      breakAfter: true }),
    rq(2, 'sse', { chunks: ['data: {"n":1}\n\n', 'data: {"n":'], breakAfter: true }),
    rq(undefined, 'notify', { chunks: ['data: {"n":2}\n\n'], breakAfter: true }),
  ]);
  const byId = (id) => run.lines.filter((l) => l.id === id);
  assert.deepEqual(byId(1), [errorLine(1, UNREACHABLE)]);
  assert.deepEqual(byId(2), [errorLine(2, UNREACHABLE)]);
  assert.deepEqual(run.lines.filter((l) => l.n !== undefined).map((l) => l.n).sort(), [1, 2]);
  assert.equal(run.lines.length, 5);
});

test('a connector that is not listening: error replies for requests, nothing for notifications',
  async () => {
    const server = await startMcpServer();
    const url = server.url;
    await server.close();
    store('gone', webSpec({ key: KEY, url }));
    const run = await runRelay('gone', [rq(1, 'a'), rq(undefined, 'n'), rq(2, 'b')].join('\n'));
    assert.equal(run.status, 0);
    assert.equal(run.stderr, '');
    assert.deepEqual(run.lines, [errorLine(1, UNREACHABLE), errorLine(2, UNREACHABLE)]);
  });

test('https with an untrusted certificate: "could not be reached" and nothing else', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'merbit-tls-'));
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
      '-nodes', '-days', '1', '-subj', '/CN=localhost', '-addext',
      'subjectAltName=DNS:localhost,IP:127.0.0.1', '-keyout', path.join(dir, 'key.pem'),
      '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
    const tls = { key: fs.readFileSync(path.join(dir, 'key.pem')),
      cert: fs.readFileSync(path.join(dir, 'cert.pem')) };
    const run = await relayTo([rq(1, 'initialize'), rq(undefined, 'n'), rq(2, 'x')], { tls });
    assert.deepEqual(run.lines, [errorLine(1, UNREACHABLE), errorLine(2, UNREACHABLE)]);
    assert.deepEqual(run.received, []);  // the handshake failed before any request
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('many large concurrent answers come out as whole lines', async () => {
  const lines = [rq(0, 'initialize')];
  for (let id = 1; id <= 30; id++) {
    lines.push(id % 2 ? rq(id, 'json', { padTo: 200000 })
      : rq(id, 'sse', { chunks: [`data: ${JSON.stringify(result(id, 'z'.repeat(200000)))}\n`] }));
  }
  const run = await relayTo(lines);
  assert.deepEqual(run.lines.map((l) => l.id).sort((a, b) => a - b), [...Array(31).keys()]);
});

const MiB = 1 << 20;
const BUDGET = 64 * MiB;  // kRelayBudget in src/relay/memory_budget.hpp
// What may be resident beyond the budget: about 50 MiB that the sanitizer build holds before it
// relays anything (the program, libcurl, the sanitizer's own memory), one message at a time
// while it is parsed and written, and one input line while it is checked.
const BEYOND_BUDGET = 80 * MiB;
// A small quarantine, so that the sanitizer keeps no freed buffers beyond what was live.
const smallQuarantine = () => ({ ...process.env, ASAN_OPTIONS:
  `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=1:thread_local_quarantine_size_kb=64` });
// ThreadSanitizer's shadow memory is several times what the program touches: resident memory
// says nothing about the budget there.
const memoryMeasured = process.env.TSAN_OPTIONS === undefined;

test('answers that stall past the budget wait for room, then each gets its one reply',
  { timeout: 300000 }, async (t) => {
    // Nine event streams of 4.5 MB at once, each stalling before its end until 30 s after the
    // start (enough for the AddressSanitizer build to read them): their buffers' room (7.5 MiB
    // each, as it doubles) is more than the budget, so some must wait while others hold theirs.
    // Three JSON bodies of 1 MB come after 10 s, while the budget is held.
    const size = 4500000;
    const piece = 'x'.repeat(10000);  // small request lines: all are read at once
    const holdUntil = Date.now() + 30000;
    const ids = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];
    const lines = [rq(0, 'initialize')];
    const sizeOf = (id) => (id <= 9 ? size : 1000000);
    for (const id of ids) {
      const [before, after] = JSON.stringify(result(id, 'PAD')).split('"PAD"');
      const repeat = { chunk: piece, times: sizeOf(id) / piece.length };
      lines.push(rq(id, 'large', id <= 9
        ? { body: `data: ${before}"`, repeat, holdUntil, end: `"${after}\n\n` }
        : { contentType: 'application/json', delayMs: 10000, body: `${before}"`, repeat,
          end: `"${after}` }));
    }
    const run = await relayTo(lines, { env: smallQuarantine(), watchMemory: true,
      signal: t.signal });
    const replies = run.lines.filter((l) => l.id !== 0);
    assert.deepEqual(replies.map((l) => l.id).sort((a, b) => a - b), ids);
    for (const reply of replies) {
      if (reply.error) {
        assert.deepEqual(reply, errorLine(reply.id, NO_MEMORY));
      } else {
        assert.ok(reply.result === 'x'.repeat(sizeOf(reply.id)), `reply ${reply.id} was cut`);
      }
    }
    assert.ok(replies.some((l) => !l.error), 'every answer was refused');
    console.log(`peak resident memory: ${(run.peak / MiB).toFixed(1)} MiB`);
    if (memoryMeasured) {
      assert.ok(run.peak > 0 && run.peak < BUDGET + BEYOND_BUDGET, `peak ${run.peak / MiB} MiB`);
    }
  });

test('input lines past the budget wait for room and are checked without building their value',
  { timeout: 300000 }, async (t) => {
    // Nine lines of 8 MB, more than the budget holds, each answered in part at once and in full
    // only 30 s after the start, so that every request holds its line until then. A third of
    // each line is an array of empty objects: built into a value, those 3 MB take over 100 MB.
    const size = 8000000;
    const holdUntil = Date.now() + 30000;
    const ids = [1, 2, 3, 4, 5, 6, 7, 8, 9];
    const lines = [rq(0, 'initialize')];
    for (const id of ids) {
      const [before, after] = JSON.stringify(result(id, 'done')).split('"done"');
      const reply = { contentType: 'application/json', chunks: [`${before}"do`], holdUntil,
        end: `ne"${after}` };
      const shell = JSON.stringify({ jsonrpc: '2.0', id, method: 'big',
        params: { reply, objects: [], texts: [] } })
        .replace('"objects":[]', `"objects":[${'{},'.repeat(999999)}{}]`);
      // The rest in eight strings (quoted, and with commas between): what the JSON reader
      // collects of one string at a time stays small.
      const left = size - shell.length - (8 * 2 + 7);
      const texts = [...Array(8).keys()].map((i) =>
        'y'.repeat(i < 7 ? Math.floor(left / 8) : left - 7 * Math.floor(left / 8)));
      const line = shell.replace('"texts":[]', `"texts":${JSON.stringify(texts)}`);
      assert.equal(line.length, size);
      lines.push(line);
    }
    const run = await relayTo(lines, { env: smallQuarantine(), watchMemory: true,
      signal: t.signal });
    assert.deepEqual(run.lines.slice().sort((a, b) => a.id - b.id),
      [result(0, { echo: 'initialize' }), ...ids.map((id) => result(id, 'done'))]);
    // Lines wait unread while the budget holds those in flight: no more reach the connector
    // before the first answers end than the budget has room for.
    const early = run.received.filter((r) => r.body.length === size && r.at < holdUntil);
    assert.ok(early.length <= Math.floor(BUDGET / size), `${early.length} lines at once`);
    // Built into values, these lines took 201 MiB in the sanitizer build; checked as they are,
    // 111 MiB.
    console.log(`peak resident memory: ${(run.peak / MiB).toFixed(1)} MiB`);
    if (memoryMeasured) {
      assert.ok(run.peak > 0 && run.peak < BUDGET + BEYOND_BUDGET, `peak ${run.peak / MiB} MiB`);
    }
  });
