'use strict';
// Runs the same workloads through the JavaScript layer and in plain C++
// (sqlite_bench_native, same SQLite build), and prints the medians and the
// ratio of each to plain C++. Then measures how much resident memory
// iterating 10,000,000 rows adds.
//
// usage: node bench.js <path of sqlite_bench_native> [rows] [lookups] [repeats] [memoryRows]

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Database = require('../lib');

// Child mode: iterate every row of a database file in a fresh process and
// print how much resident memory grew over the process's state before.
if (process.argv[2] === '--iterate-file') {
  const big = new Database(process.argv[3], { readonly: true });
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
  process.exit(0);
}

const [nativeProgram, rowsArg, lookupsArg, repeatsArg, memoryRowsArg] = process.argv.slice(2);
if (!nativeProgram) {
  console.error('usage: node bench.js <sqlite_bench_native> [rows] [lookups] [repeats] [memoryRows]');
  process.exit(2);
}
const rows = Number(rowsArg ?? 1000000);
const lookups = Number(lookupsArg ?? 100000);
const repeats = Number(repeatsArg ?? 5);
const memoryRows = Number(memoryRowsArg ?? 10000000);

// Processor time of the whole process (garbage collector threads included),
// as the C++ side measures it: wall time on a shared machine mostly measures
// the neighbours.
function cpuMs() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

function medianMs(work) {
  const times = [];
  for (let i = 0; i < repeats; i++) {
    const start = cpuMs();
    work();
    times.push(cpuMs() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

function insert(db, count) {
  db.exec('DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER PRIMARY KEY, text TEXT, real REAL)');
  db.exec('BEGIN');
  const statement = db.prepare('INSERT INTO t VALUES (?, ?, ?)');
  for (let i = 1; i <= count; i++) statement.run(BigInt(i), `text-${i}`, i * 0.5);
  db.exec('COMMIT');
}

const db = new Database();
db.function('add_one', { deterministic: true }, (x) => x + 1);
db.aggregate('sum_of', { start: 0, step: (sum, x) => sum + x, deterministic: true });

const js = {};
js.insert = medianMs(() => insert(db, rows));
const select = db.prepare('SELECT id, text, real FROM t');
js.all = medianMs(() => select.all());
js.iterate = medianMs(() => {
  let seen = 0;
  for (const row of select.iterate()) seen += row.text.length > 0 ? 1 : 0;
  return seen;
});
const get = db.prepare('SELECT id, text, real FROM t WHERE id = ?');
js.get = medianMs(() => {
  let found = 0;
  for (let i = 0; i < lookups; i++) found += get.get(BigInt((i * 7919) % rows + 1)) ? 1 : 0;
  return found;
});
const fn = db.prepare('SELECT count(add_one(id)) FROM t').pluck();
js.function = medianMs(() => fn.get());
const agg = db.prepare('SELECT sum_of(id) FROM t').pluck();
js.aggregate = medianMs(() => agg.get());
db.close();

const output = execFileSync(nativeProgram, [String(rows), String(lookups), String(repeats)], { encoding: 'utf8' });
const cpp = Object.fromEntries(output.trim().split('\n').map((line) => {
  const [name, ms] = line.split(' ');
  return [name, Number(ms)];
}));

const targets = { insert: 1.5, all: 3, iterate: 4, function: 4 };
console.log(`rows ${rows}, lookups ${lookups}, median of ${repeats} runs, processor time`);
console.log('workload     C++ ms   module ms   ratio   target');
for (const name of Object.keys(js)) {
  const ratio = js[name] / cpp[name];
  const target = targets[name] ? `<= ${targets[name]}x ${ratio <= targets[name] ? 'met' : 'MISSED'}` : '';
  console.log(`${name.padEnd(10)} ${cpp[name].toFixed(1).padStart(8)} ${js[name].toFixed(1).padStart(11)} ${ratio.toFixed(2).padStart(7)}   ${target}`);
}

if (memoryRows > 0) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sqlite-addon-bench-'));
  try {
    const file = path.join(dir, 'big.db');
    const big = new Database(file);
    big.exec('PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF');
    insert(big, memoryRows);
    big.close();
    const output = execFileSync(process.execPath, ['--expose-gc', __filename, '--iterate-file', file], { encoding: 'utf8' });
    const { count, grownMb } = JSON.parse(output);
    console.log(`iterate ${count} rows in a fresh process: resident memory grew ${grownMb.toFixed(1)} MB ` +
      `at most (target < 50 MB ${grownMb < 50 ? 'met' : 'MISSED'})`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
