'use strict';
// Stateful fuzzer of the native module: random sequences of operations on a
// few databases, statements, iterators and backups, where every callback the
// module runs (parameter getters, Proxy traps, user functions, aggregates,
// table factories and generators, the verbose logger) may itself do
// something random to any of them: close, re-register, re-enter, construct
// a class through a handed-out object's constructor, throw, collect garbage.
// Worker threads run the same loop and are terminated at random moments.
//
// What counts as a failure: a crash or sanitizer report (the process dies),
// an error of a kind the module never throws, an open database that no
// longer answers, or a row whose bound values are not the ones given.
//
// usage: node --expose-gc fuzz/fuzz.js [--seed N] [--seconds S]
//   (or SQLITE_FUZZ_SEED / SQLITE_FUZZ_SECONDS; SQLITE_FUZZ_TRACE=1 prints
//   every operation). The seed is printed first; the same seed replays the
//   same sequence on the main thread (workers and garbage collection add
//   timing of their own).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker, isMainThread, workerData, threadId } = require('node:worker_threads');

// The ways a script has to the array run() reads its counts from, set
// before the module loads: a setter on Object.prototype and Float64Array's
// instanceof. Whatever reaches them is detached at random by a chaos action
// (see reachForRunCounts).
const reached = [];
for (const name of ['runCounts', 'takeRunCounts']) {
  Object.defineProperty(Object.prototype, name, {
    set(value) {
      reached.push(value);
      Object.defineProperty(this, name, { value, writable: true, configurable: true });
    },
    configurable: true,
  });
}
const plainHasInstance = Function.prototype[Symbol.hasInstance];
Object.defineProperty(Float64Array, Symbol.hasInstance, {
  value(value) {
    if (ArrayBuffer.isView(value) && value.length === 2) reached.push(value);
    return plainHasInstance.call(this, value);
  },
});

const Database = require('../lib');
const native = Database.native;
const { SqliteError } = Database;

function argument(name, envName, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  if (at >= 0 && process.argv[at + 1] !== undefined) return process.argv[at + 1];
  return process.env[envName] ?? fallback;
}

const inWorker = !isMainThread;
const seed = Number(inWorker ? workerData.seed : argument('seed', 'SQLITE_FUZZ_SEED', Date.now() % 2147483647));
const seconds = Number(argument('seconds', 'SQLITE_FUZZ_SECONDS', 120));
const trace = process.env.SQLITE_FUZZ_TRACE === '1';
const dir = inWorker ? workerData.dir : fs.mkdtempSync(path.join(os.tmpdir(), 'sqlite-fuzz-'));

// mulberry32: small, fast and good enough to pick operations.
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (n) => Math.floor(random() * n);
const chance = (p) => random() < p;
const pick = (list) => list[int(list.length)];

class FuzzError extends Error {}

const pools = { dbs: [], statements: [], iterators: [], backups: [] };
let ops = 0;
let depth = 0;
let fileCounter = 0;
const recent = [];

function note(text) {
  recent.push(text);
  if (recent.length > 40) recent.shift();
  if (trace) console.error(`${inWorker ? `[worker ${threadId}] ` : ''}${ops} ${'  '.repeat(depth)}${text}`);
}

function fail(message) {
  const error = new Error(`${message}\nseed ${seed} after ${ops} operations; last operations:\n  ${recent.join('\n  ')}`);
  error.fuzzFailure = true;
  throw error;
}

function expected(error) {
  return error instanceof TypeError || error instanceof RangeError || error instanceof SqliteError ||
    error instanceof FuzzError;
}

// Runs one operation; the errors the module is allowed to throw are fine.
function attempt(name, operation) {
  note(name);
  try {
    return operation();
  } catch (error) {
    if (error?.fuzzFailure) throw error;
    if (!expected(error)) fail(`${name} threw an unexpected ${error?.name}: ${error?.message}\n${error?.stack}`);
    return undefined;
  }
}

// --- what a callback may do -------------------------------------------------

// Called from inside every callback the module runs.
let quiet = false;
function chaos() {
  if (quiet || depth >= 2 || !chance(0.5)) return;
  depth++;
  try {
    const action = pick(chaosActions);
    attempt(`chaos: ${action.name}`, action);
  } finally {
    depth--;
  }
  if (chance(0.05)) throw new FuzzError('thrown by a callback');
}

const someDb = () => pick(pools.dbs);
const someStatement = () => pick(pools.statements);
const someIterator = () => pick(pools.iterators);

function construct() {
  const object = pick([someDb(), someStatement(), someIterator(), pick(pools.backups)].filter(Boolean));
  if (!object) return;
  // eslint-disable-next-line new-cap
  const made = new object.constructor();
  if (!(object instanceof native.Database)) fail(`constructed a ${object.constructor.name} from a callback: ${made}`);
}

const chaosActions = [
  function close() { someDb()?.close(); },
  function reRegisterTable() { registerTables(someDb()); },
  function reRegisterFunction() { registerFunctions(someDb()); },
  function reEnterStatement() { runStatement(someStatement()); },
  function stepIterator() { stepSomeIterator(); },
  construct,
  function throwError() { throw new FuzzError('thrown by a chaos action'); },
  function collect() { global.gc?.(); },
  function exec() { someDb()?.exec(pick(scripts)); },
  function prepare() { prepareStatement(); },
  function transfer() { pick(pools.backups)?.transfer(pick([1, 2, -1])); },
  function closeBackup() { pick(pools.backups)?.close(); },
  function toggleMode() { toggle(someStatement()); },
  function unsafeMode() { someDb()?.unsafeMode(chance(0.5)); },
  function bind() { someStatement()?.bind(...parameters()); },
  function reachForRunCounts() {
    const taken = native.takeRunCounts?.();
    if (taken !== undefined) reached.push(taken);
    for (const counts of reached.splice(0)) {
      if (counts?.buffer && !counts.buffer.detached) counts.buffer.transfer();
      fail('a script reached the run counts');
    }
  },
];

// --- parameters that run JavaScript ------------------------------------------

function value() {
  return pick([1, 2.5, -7, 'text', '', 10n, 2n ** 63n, Buffer.from('ab'), Buffer.alloc(0), null, undefined,
    true, {}, [], () => 1, Symbol('s'), { toString() { chaos(); return '1'; }, valueOf() { chaos(); return 1; } }]);
}

function withGetter(produce) {
  return { get() { chaos(); return produce(); }, enumerable: true, configurable: true };
}

function parameters(intended) {
  const shape = int(6);
  const values = intended ?? { id: int(50), a: value(), b: value() };
  switch (shape) {
    case 0: return [];
    case 1: {
      const object = {};
      for (const key of Object.keys(values)) Object.defineProperty(object, key, withGetter(() => values[key]));
      return [object];
    }
    case 2: {
      const list = Object.values(values);
      const array = [...list];
      for (let i = 0; i < array.length; i++) Object.defineProperty(array, i, withGetter(() => list[i]));
      return [array];
    }
    case 3: return [new Proxy({ ...values }, {
      get(target, key) { chaos(); return Reflect.get(target, key); },
      getOwnPropertyDescriptor(target, key) { chaos(); return Reflect.getOwnPropertyDescriptor(target, key); },
      getPrototypeOf(target) { chaos(); return Reflect.getPrototypeOf(target); },
    })];
    case 4: return Object.values(values);
    default: return [value(), value()];
  }
}

// --- user code the module calls --------------------------------------------

function registerFunctions(db) {
  if (!db) return;
  db.function((x) => { chaos(); return typeof x === 'bigint' ? x : Number(x) + 1; }, 'f', 1, 2, false, false);
  db.aggregate(0, (total, x) => { chaos(); return total + Number(x); },
    (total, x) => { chaos(); return total - Number(x); }, (total) => { chaos(); return total; },
    'agg', 1, 2, false, false);
}

function generator(withParameter) {
  return function* rows(p) {
    for (let i = 0; i < 3; i++) {
      chaos();
      yield withParameter ? [p, i] : [i, `row ${i}`];
    }
  };
}

function registerTables(db) {
  if (!db) return;
  db.table((...args) => {
    chaos();
    return ['CREATE TABLE x(a, b)', generator(false), [], 0, false];
  }, 'vt', false);
  const names = ['p'];
  Object.defineProperty(names, 0, withGetter(() => 'p'));
  db.table(() => {
    chaos();
    return ['CREATE TABLE x(p HIDDEN, a)', generator(true), names, 2, false];
  }, 'tv', true);
}

// --- operations --------------------------------------------------------------

const statementsSql = [
  'SELECT * FROM k WHERE id > ?',
  'SELECT :a AS a, :b AS b',
  'INSERT OR REPLACE INTO k (id, v) VALUES (:id, :v)',
  'SELECT f(v) AS fv FROM k',
  'SELECT agg(v) AS total FROM k',
  'SELECT agg(v) OVER (ORDER BY id ROWS 1 PRECEDING) AS w FROM k',
  'SELECT * FROM vtab',
  'SELECT a FROM tv(?)',
  'SELECT t.id, t.v, 1 AS one FROM k t',
  'UPDATE k SET v = v WHERE id = ?',
  'DELETE FROM k WHERE id = ?',
  'SELECT 1 AS one',
];

const scripts = [
  'CREATE TABLE IF NOT EXISTS k (id INTEGER PRIMARY KEY, v)',
  'CREATE VIRTUAL TABLE IF NOT EXISTS vtab USING vt(1, 2)',
  'BEGIN; INSERT OR REPLACE INTO k VALUES (1, 3); COMMIT',
  'SELECT f(1), agg(2)',
  'ROLLBACK',
  'SELECT * FROM vtab',
  'SELECT 1;\0SELECT 2',
];

function openDb() {
  if (pools.dbs.length >= 4) return;
  let file = ':memory:';
  if (chance(0.5)) {
    fileCounter++;
    file = path.join(dir, `db-${threadId}-${fileCounter % 4}.db`);
  }
  const logger = chance(0.3) ? () => { chaos(); } : null;
  const db = new native.Database(file, file, file === ':memory:', false, false, int(3), logger, null);
  db.exec('CREATE TABLE IF NOT EXISTS k (id INTEGER PRIMARY KEY, v)');
  registerFunctions(db);
  registerTables(db);
  pools.dbs.push(db);
}

function prepareStatement() {
  const db = someDb();
  if (!db || pools.statements.length >= 16) return;
  const sql = pick(statementsSql);
  // A statement prepared as bound has its parameters bound for good, to
  // nothing (NULL) unless bind() runs: no insert into k may be one.
  const bound = chance(0.1) && !sql.startsWith('INSERT');
  const statement = db.prepare(sql, db, false, bound);
  pools.statements.push(statement);
}

function checkInserted(db) {
  // Every row of k was inserted as (id, 2 * id + 1): a wrong binding shows.
  const wrong = db.prepare('SELECT count(*) FROM k WHERE v IS NOT 2 * id + 1', db, false, false).pluck().get();
  if (wrong !== 0) {
    const rows = db.prepare('SELECT id, v FROM k WHERE v IS NOT 2 * id + 1', db, false, false).raw().all();
    fail(`${wrong} rows of k hold values that were not bound: ${JSON.stringify(rows, (k, v) => (typeof v === 'bigint' ? `${v}n` : v))}`);
  }
}

function runStatement(statement) {
  if (!statement) return;
  const insert = statement.source.startsWith('INSERT');
  const id = int(50);
  const args = insert ? parameters({ id, v: 2 * id + 1 }) : parameters();
  switch (int(4)) {
    case 0: statement.run(...args); break;
    case 1: statement.get(...args); break;
    case 2: statement.all(...args); break;
    default: {
      const iterator = statement.iterate(...args);
      if (pools.iterators.length < 8) pools.iterators.push(iterator);
      else iterator.return();
    }
  }
}

function stepSomeIterator() {
  const iterator = someIterator();
  if (!iterator) return;
  const record = chance(0.8) ? iterator.next() : iterator.return();
  if (record?.done) pools.iterators.splice(pools.iterators.indexOf(iterator), 1);
}

function toggle(statement) {
  if (!statement) return;
  const which = pick(['pluck', 'expand', 'raw', 'safeIntegers']);
  if (chance(0.5)) statement[which]();
  else statement[which](chance(0.5));
}

function startBackup() {
  const db = someDb();
  if (!db || pools.backups.length >= 3) return;
  fileCounter++;
  const own = db.name !== ':memory:' && chance(0.2);
  const file = own ? db.name : path.join(dir, `backup-${threadId}-${fileCounter % 3}.db`);
  const backup = db.backup(db, 'main', file, chance(0.5));
  if (own) fail(`a backup onto its own file ${file} was accepted`);
  pools.backups.push(backup);
}

function drop() {
  const pool = pick([pools.statements, pools.iterators, pools.backups, pools.dbs]);
  if (pool.length > 0) pool.splice(int(pool.length), 1);
}

const operations = [
  [3, openDb],
  [8, prepareStatement],
  [20, () => runStatement(someStatement())],
  [10, stepSomeIterator],
  [3, () => someStatement()?.bind(...parameters())],
  [3, () => toggle(someStatement())],
  [2, () => someStatement()?.columns()],
  [2, () => String(someStatement() ?? '')],
  [3, () => someDb()?.exec(pick(scripts))],
  [2, () => someDb()?.close()],
  [2, () => registerTables(someDb())],
  [2, () => registerFunctions(someDb())],
  [2, startBackup],
  [4, () => pick(pools.backups)?.transfer(pick([1, 3, -1]))],
  [1, () => pick(pools.backups)?.close()],
  [1, () => someDb()?.serialize('main')],
  [2, construct],
  [3, drop],
  [1, () => global.gc?.()],
];
const totalWeight = operations.reduce((sum, [weight]) => sum + weight, 0);

function oneOperation() {
  let at = random() * totalWeight;
  for (const [weight, operation] of operations) {
    at -= weight;
    if (at < 0) {
      attempt(operation.name || String(operation).slice(6, 50), operation);
      break;
    }
  }
  ops++;
  // Outside every callback, an open database answers; a closed one says so.
  // (The checks run no chaos of their own in the logger.)
  quiet = true;
  try {
    checkDatabases();
  } finally {
    quiet = false;
  }
  if (pools.dbs.length > 0 && pools.dbs.every((db) => !db.open)) pools.dbs.splice(0, pools.dbs.length);
}

function checkDatabases() {
  for (const db of pools.dbs) {
    if (db.open) {
      try {
        const answer = db.prepare('SELECT 1', db, false, false).pluck().get();
        if (answer !== 1) fail(`an open database answered ${answer}`);
        if (ops % 25 === 0) checkInserted(db);
      } catch (error) {
        // Another connection to the same file may hold a lock (a
        // transaction a failed script left open): that is an answer too.
        if (!(error instanceof SqliteError && /^SQLITE_(BUSY|LOCKED)/.test(error.code))) throw error;
      }
    } else {
      try {
        db.prepare('SELECT 1', db, false, false);
        fail('a closed database prepared a statement');
      } catch (error) {
        if (error?.fuzzFailure) throw error;
        if (!(error instanceof TypeError) || error.message !== 'The database connection is not open') {
          fail(`a closed database threw ${error?.name}: ${error?.message}`);
        }
      }
    }
  }
}

function finish() {
  quiet = true;
  for (const iterator of pools.iterators) attempt('return', () => iterator.return());
  for (const backup of pools.backups) attempt('close backup', () => backup.close());
  for (const db of pools.dbs) attempt('close', () => db.close());
}

// --- workers ----------------------------------------------------------------

let workersRun = 0;
const liveWorkers = new Set();

function spawnWorker() {
  if (liveWorkers.size >= 1) return;
  const worker = new Worker(__filename, { workerData: { seed: int(2147483647), dir } });
  workersRun++;
  liveWorkers.add(worker);
  const failure = new Promise((resolve) => {
    worker.once('error', (error) => resolve(error));
    worker.once('exit', () => resolve(null));
  });
  worker.failure = failure;
  // Terminated wherever it happens to be: between operations or inside a
  // callback in the middle of a native call.
  setTimeout(() => worker.terminate(), 5 + int(300));
  failure.then(() => liveWorkers.delete(worker));
  return failure;
}

async function main() {
  console.error(`sqlite-addon fuzz: seed ${seed}, ${seconds} s (replay: SQLITE_FUZZ_SEED=${seed})`);
  const deadline = Date.now() + seconds * 1000;
  const workerFailures = [];
  while (Date.now() < deadline) {
    for (let i = 0; i < 200; i++) oneOperation();
    if (chance(0.3)) {
      const failure = spawnWorker();
      if (failure) workerFailures.push(failure.then((error) => error && fail(`a worker failed: ${error.stack}`)));
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  for (const worker of liveWorkers) await worker.terminate();
  await Promise.all(workerFailures);
  finish();
  console.log(`sqlite-addon fuzz: ${ops} operations in ${seconds} s, ${workersRun} workers terminated mid-run, seed ${seed}: no failure`);
}

if (inWorker) {
  // Runs until terminated.
  for (;;) oneOperation();
} else {
  main().catch((error) => {
    console.error(error?.fuzzFailure ? error.message
      : `${error?.stack ?? error}\nafter ${ops} operations; last operations:\n  ${recent.join('\n  ')}`);
    console.error(`FAILED: replay with SQLITE_FUZZ_SEED=${seed}`);
    process.exitCode = 1;
  }).finally(() => {
    fs.rmSync(dir, { recursive: true, force: true });
  });
}
