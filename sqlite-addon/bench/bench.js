'use strict';
// Runs the same workloads through this module's JavaScript layer and through
// node:sqlite in one node process, and in plain C++ (sqlite_bench_native, the
// module's own SQLite build), and prints the ratios. Then, if asked, measures
// how much resident memory iterating a large file adds.
//
// Fairness: both peers open a file database of their own with the same
// pragmas (peers.js), run the same SQL with the same values, get one warm-up
// run per workload, run in alternating order, and each timed run starts
// after a full garbage collection. Times are processor time of the whole
// process (garbage collector threads included), medians of `repeats` runs.
// A round is the whole comparison; the rounds are repeated because single
// runs on a shared machine move a lot, and the report gives the median ratio
// of the rounds and its spread.
//
// usage: node --expose-gc bench.js <sqlite_bench_native> [rows] [rounds] [repeats] [memoryRows]

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PRAGMAS, PASSES, WORKLOADS, SCHEMA, openModule, openNodeSqlite } = require('./peers');

if (process.argv[2] === '--iterate-file') {
  iterateFileChild(process.argv[3]);
  process.exit(0);
}

const [nativeProgram, rowsArg, roundsArg, repeatsArg, memoryRowsArg] = process.argv.slice(2);
if (!nativeProgram || typeof global.gc !== 'function') {
  console.error('usage: node --expose-gc bench.js <sqlite_bench_native> [rows] [rounds] [repeats] [memoryRows]');
  process.exit(2);
}
const rows = Number(rowsArg ?? 300000);
const rounds = Number(roundsArg ?? 4);
const repeats = Number(repeatsArg ?? 5);
const memoryRows = Number(memoryRowsArg ?? 0);

// Goals: module / node:sqlite below 1 everywhere; module / plain C++ at most:
const cppGoals = { insert: 2, iterate: 3, function: 2.5, aggregate: 3 };

function cpuMs() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function timed(peer, workload) {
  workload.setup?.(peer);
  global.gc();
  const start = cpuMs();
  const result = workload.run(peer);
  const ms = cpuMs() - start;
  if (result !== workload.expect(rows)) {
    throw new Error(`${peer.name} ${workload.name}: got ${result}, expected ${workload.expect(rows)}`);
  }
  return ms;
}

// One round: every workload, both peers, warm-up then `repeats` timed runs in
// alternating order; returns { workload: { module, nodeSqlite } } medians.
function round(index, dir) {
  const peers = [
    openModule(path.join(dir, `module-${index}.db`), rows),
    openNodeSqlite(path.join(dir, `node-${index}.db`), rows),
  ];
  const medians = {};
  try {
    for (const workload of WORKLOADS) {
      const times = peers.map(() => []);
      for (const peer of peers) timed(peer, workload);
      for (let i = 0; i < repeats; i++) {
        // The first peer of the first run alternates between rounds too.
        const order = (i + index) % 2 === 0 ? [0, 1] : [1, 0];
        for (const p of order) times[p].push(timed(peers[p], workload));
      }
      medians[workload.name] = { module: median(times[0]), nodeSqlite: median(times[1]) };
    }
  } finally {
    for (const peer of peers) peer.close();
  }
  return medians;
}

function runNative(file) {
  const passes = [PASSES.all, PASSES.iterate, PASSES.function, PASSES.aggregate].map(String);
  const output = execFileSync(nativeProgram, [file, String(rows), String(repeats), ...passes], {
    encoding: 'utf8',
  });
  return Object.fromEntries(output.trim().split('\n').map((line) => {
    const [name, ms] = line.split(' ');
    return [name, Number(ms)];
  }));
}

function spread(values) {
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  return `${median(values).toFixed(2)} (${lo.toFixed(2)}–${hi.toFixed(2)})`;
}

function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sqlite-addon-bench-'));
  const results = [];
  try {
    for (let r = 0; r < rounds; r++) {
      const medians = round(r, dir);
      const cpp = runNative(path.join(dir, `native-${r}.db`));
      results.push({ medians, cpp });
      const line = WORKLOADS.map((w) =>
        `${w.name} ${(medians[w.name].module / medians[w.name].nodeSqlite).toFixed(2)}`).join(', ');
      console.log(`round ${r + 1}/${rounds}: module/node:sqlite ${line}`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }

  console.log();
  console.log(`node ${process.version}, node:sqlite on SQLite ${process.versions.sqlite}; ` +
    `${rows} rows; ${rounds} rounds, each the median of ${repeats} runs per peer; processor time`);
  console.log(`passes over the table per timed run: ${Object.entries(PASSES).map(([w, n]) => `${w} ${n}`).join(', ')}`);
  console.log(`pragmas: ${PRAGMAS.join('; ')}`);
  console.log(`schema: ${SCHEMA}`);
  console.log('ratios: median of the rounds (lowest–highest)');
  console.log('workload    module ms  node:sqlite ms    C++ ms  module/node:sqlite   module/C++         goal');
  let allMet = true;
  for (const { name } of WORKLOADS) {
    const moduleMs = results.map((r) => r.medians[name].module);
    const nodeMs = results.map((r) => r.medians[name].nodeSqlite);
    const cppMs = results.map((r) => r.cpp[name]);
    const vsNode = results.map((r) => r.medians[name].module / r.medians[name].nodeSqlite);
    const vsCpp = results.map((r) => r.medians[name].module / r.cpp[name]);
    const goals = [median(vsNode) < 1 ? '<1 met' : '<1 MISSED'];
    if (median(vsNode) >= 1) allMet = false;
    if (cppGoals[name]) {
      const met = median(vsCpp) <= cppGoals[name];
      if (!met) allMet = false;
      goals.push(`C++ ≤${cppGoals[name]}× ${met ? 'met' : 'MISSED'}`);
    }
    console.log(`${name.padEnd(10)} ${median(moduleMs).toFixed(1).padStart(10)} ${median(nodeMs).toFixed(1).padStart(15)} ` +
      `${median(cppMs).toFixed(1).padStart(9)}  ${spread(vsNode).padStart(18)}  ${spread(vsCpp).padStart(18)}   ${goals.join(', ')}`);
  }
  console.log(allMet ? 'every goal met' : 'some goals MISSED');

  if (memoryRows > 0) memoryCheck();
}

// Child mode: iterate every row of a database file in a fresh process and
// print how much resident memory grew over the process's state before.
function iterateFileChild(file) {
  const Database = require('../lib');
  const big = new Database(file, { readonly: true });
  const select = big.prepare('SELECT id, text, real FROM t');
  global.gc?.();
  const before = process.memoryUsage.rss();
  let peak = before;
  let count = 0;
  for (const row of select.iterate()) {
    count += row.id > 0 ? 1 : 0;
    if ((count & 0xffff) === 0) peak = Math.max(peak, process.memoryUsage.rss());
  }
  peak = Math.max(peak, process.memoryUsage.rss());
  console.log(JSON.stringify({ count, grownMb: (peak - before) / (1024 * 1024) }));
}

function memoryCheck() {
  const Database = require('../lib');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sqlite-addon-bench-'));
  try {
    const file = path.join(dir, 'big.db');
    const big = new Database(file);
    big.exec(`PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; ${SCHEMA}; BEGIN`);
    const insert = big.prepare('INSERT INTO t VALUES (?, ?, ?)');
    for (let i = 1; i <= memoryRows; i++) insert.run(i, `text-${i}`, i * 0.5);
    big.exec('COMMIT');
    big.close();
    const output = execFileSync(process.execPath, ['--expose-gc', __filename, '--iterate-file', file], { encoding: 'utf8' });
    const { count, grownMb } = JSON.parse(output);
    console.log(`iterate ${count} rows in a fresh process: resident memory grew ${grownMb.toFixed(1)} MB ` +
      `at most (target < 50 MB ${grownMb < 50 ? 'met' : 'MISSED'})`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main();
