// Hostile answers through the built relay (run it with hostile.sh):
//   - a long event of "data: 1," lines (20,000 and 40,000 lines) while a second request is
//     answered meanwhile: when each reply came out, and the relay's processor time;
//   - 48 answers of 8 MB each that stall before their end: the relay's peak resident memory
//     (VmHWM from /proc, sampled every 20 ms) and how many were answered or refused.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { startMcpServer } from '../../testing/mcp-test-server.mjs';

const tool = process.argv[2];
const SERVICE = 'app.merbit.connector.test-bench';
const MiB = 1 << 20;

function peakResident(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(status.match(/VmHWM:\s+(\d+) kB/)[1]) * 1024;
  } catch {
    return 0;
  }
}

function cpuSeconds(pid) {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime, in ticks of 10 ms
  } catch {
    return 0;
  }
}

// Runs the relay over the lines; gives each output line with the milliseconds since the start.
function relay(account, lines) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(tool, ['run', '--service', SERVICE, '--account', account]);
    let peak = 0;
    let cpu = 0;
    let ticks = 0;
    const sampler = setInterval(() => {
      peak = Math.max(peak, peakResident(child.pid));
      cpu = Math.max(cpu, cpuSeconds(child.pid));
      if (process.env.HOSTILE_DEBUG && ++ticks % 50 === 0) {
        console.error(`${Date.now() - started} ms: ${out.length} lines, peak ${peak >> 20} MiB, cpu ${cpu}`);
      }
    }, 20);
    const out = [];
    let parts = [];
    child.stdout.on('data', (data) => {
      // Only the new piece is searched, so long lines cost no more than their length.
      let from = 0;
      let end;
      while ((end = data.indexOf(10, from)) >= 0) {
        parts.push(data.subarray(from, end));
        const line = Buffer.concat(parts).toString('utf8');
        out.push({ ms: Date.now() - started, message: JSON.parse(line) });
        parts = [];
        from = end + 1;
      }
      if (from < data.length) parts.push(data.subarray(from));
    });
    child.stderr.on('data', (data) => process.stderr.write(data));
    child.on('close', () => {
      clearInterval(sampler);
      resolve({ out, peak, cpu, ms: Date.now() - started });
    });
    child.stdin.end(lines.map((l) => `${l}\n`).join(''));
  });
}

const rq = (id, reply) => JSON.stringify({ jsonrpc: '2.0', id, method: 'bench', params: { reply } });

const server = await startMcpServer({ record: false });
const spec = { v: 1, kind: 'http', key: 'bench-key', url: server.url, header: 'Authorization',
  scheme: 'bearer' };
spawnSync(tool, ['store', '--service', SERVICE, '--account', 'hostile'],
  { input: JSON.stringify(spec) });

for (const lines of process.argv[3] ? [] : [20000, 40000]) {
  const event = 'data: {"jsonrpc":"2.0","id":1,"result":[\n' + 'data: 1,\n'.repeat(lines - 2) +
    'data: 1]}\n\n';
  const run = await relay('hostile', [
    rq(0, { json: { jsonrpc: '2.0', id: 0, result: {} } }),
    rq(1, { chunks: [event] }),
    rq(2, { delayMs: 50, json: { jsonrpc: '2.0', id: 2, result: 'meanwhile' } }),
  ]);
  // Times count from the first reply, after which both requests go out together.
  const at = (id) => run.out.find((o) => o.message.id === id)?.ms - run.out[0].ms;
  console.log(`${lines}-line event (${(event.length / 1024).toFixed(0)} KiB): its reply after ` +
    `${at(1)} ms, the other reply (answered after 50 ms) after ${at(2)} ms; relay CPU ` +
    `${run.cpu.toFixed(2)} s in all`);
}

const size = 8000000;
const lines = [rq(0, { json: { jsonrpc: '2.0', id: 0, result: {} } })];
for (let id = 1; id <= 48; id++) {
  const [before, after] = JSON.stringify({ jsonrpc: '2.0', id, result: 'PAD' }).split('"PAD"');
  const sse = process.argv[3] === 'events' || (process.argv[3] !== 'json' && id % 2 === 0);
  lines.push(rq(id, {
    contentType: sse ? 'text/event-stream' : 'application/json',
    body: `${sse ? 'data: ' : ''}${before}"`,
    repeat: { chunk: 'x'.repeat(100000), times: size / 100000 },
    holdMs: 3000,
    end: `"${after}${sse ? '\n\n' : ''}`,
  }));
}
const run = await relay('hostile', lines);
const replies = run.out.map((o) => o.message).filter((m) => m.id > 0);
const counts = {};
for (const m of replies) {
  const kind = m.error ? m.error.message : 'answered';
  counts[kind] = (counts[kind] ?? 0) + 1;
}
console.log(`48 stalled 8 MB answers (${process.argv[3] ?? 'json and events'}): peak resident ` +
  `${(run.peak / MiB).toFixed(1)} MiB, ${run.ms} ms, ${JSON.stringify(counts)}`);
await server.close();
