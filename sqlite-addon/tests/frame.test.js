'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Database, native, addonPath, extensionPath, tempDir, runNode, inWorker } = require('./helpers');

test('methods and getters refuse a this that is not of their class', () => {
  const db = new Database();
  const statement = db.prepare('SELECT 1');
  // Proven objects are remembered; a later call on another object is checked anew.
  statement.get();
  db.prepare('SELECT 2').get();
  statement.iterate().return();
  const cases = [
    () => native.Database.prototype.close.call({}),
    () => native.Database.prototype.exec.call(statement, 'SELECT 1'),
    () => native.Statement.prototype.run.call(native.Statement.prototype),
    () => native.StatementIterator.prototype.next.call({}),
    () => native.Backup.prototype.transfer.call(db, 1),
    () => Object.getOwnPropertyDescriptor(statement, 'busy').get.call({}),
  ];
  for (const call of cases) assert.throws(call, { name: 'TypeError', message: 'Illegal invocation' });
  assert.deepEqual(statement.raw().get(), [1]);
});

test('classes refuse construction outside their methods', () => {
  const cases = [
    [() => native.Database(), "Class constructors cannot be invoked without 'new'"],
    [() => native.Statement(), "Class constructors cannot be invoked without 'new'"],
    [() => new native.Statement(), 'Statements can only be constructed by the db.prepare() method'],
    [() => new native.StatementIterator(), 'Disabled constructor'],
    [() => new native.Backup(), 'Disabled constructor'],
  ];
  for (const [call, message] of cases) assert.throws(call, { name: 'TypeError', message });
});

test('instances carry frozen values and enumerable getters', () => {
  const db = new Database();
  const statement = db.prepare('SELECT 1 AS one');
  for (const key of ['reader', 'readonly', 'source', 'database']) {
    const d = Object.getOwnPropertyDescriptor(statement, key);
    assert.deepEqual([d.enumerable, d.writable, d.configurable], [true, false, false], key);
  }
  const busy = Object.getOwnPropertyDescriptor(statement, 'busy');
  assert.deepEqual([busy.enumerable, busy.configurable, typeof busy.get], [true, false, 'function']);
  assert.equal(statement.source, 'SELECT 1 AS one');
  assert.equal(statement.database, db);
  const method = Object.getOwnPropertyDescriptor(native.Database.prototype, 'exec');
  assert.deepEqual([method.writable, method.enumerable, method.configurable], [true, true, true]);
  const iterator = statement.iterate();
  assert.equal(iterator.statement, statement);
  assert.equal(iterator[Symbol.iterator](), iterator);
  iterator.return();
});

test('SQLite failures carry the code name of the extended code', () => {
  const db = new Database();
  db.exec('CREATE TABLE t (x UNIQUE); INSERT INTO t VALUES (1)');
  assert.throws(() => db.exec('INSERT INTO t VALUES (1)'), (error) => {
    assert.ok(error instanceof Database.SqliteError);
    assert.equal(error.code, 'SQLITE_CONSTRAINT_UNIQUE');
    assert.equal(error.message, 'UNIQUE constraint failed: t.x');
    return true;
  });
});

test('a code missing from the table is named UNKNOWN_SQLITE_ERROR_<code>', () => {
  const db = new Database();
  db.loadExtension(extensionPath, 'sqlite3_errorcode_init');
  assert.throws(() => db.prepare('SELECT error_code(9999)').get(), {
    name: 'SqliteError',
    code: 'UNKNOWN_SQLITE_ERROR_9999',
  });
  assert.throws(() => db.prepare('SELECT error_code(2067)').get(), { code: 'SQLITE_CONSTRAINT_UNIQUE' });
});

test('loadExtension reports a missing library as a SQLite error', () => {
  const db = new Database();
  assert.throws(() => db.loadExtension('/nonexistent/extension.so'), { name: 'SqliteError', code: 'SQLITE_ERROR' });
});

// A worker that loads the native module itself, with helpers that record
// how the module calls them.
const instrumented = `
  const { parentPort, workerData } = require('node:worker_threads');
  const native = require(workerData.addon);
  const calls = [];
  class E extends Error { constructor(m, c) { super(m); this.code = c; } }
  const makeArray = (...v) => { calls.push(['makeArray', v.length]); return v; };
  const append = (a, ...v) => { calls.push(['append', v.length]); a.push(...v); };
  const rowFn = (...names) => { calls.push(['rowFunction', names.join(',')]);
    return (...values) => Object.fromEntries(names.map((n, i) => [n, values[i]])); };
  const next = (value) => ({ value, done: false });
  const report = {};
  native.initialize(E, makeArray, append, rowFn, next);
`;

test('initialize checks its five functions in order and keeps nothing of a failed call', async () => {
  const result = await inWorker(instrumented + `
    const f = () => {};
    for (const args of [[1, f, f, f, f], [f, f, f, f, 5], [f, f, f, f]]) {
      try { native.initialize(...args); } catch (e) { report[args.length + ':' + args.indexOf(1) + args.indexOf(5)] = e.constructor.name + ': ' + e.message; }
    }
    const db = new native.Database(':memory:', 'm', true, false, false, 0, null, null);
    try { db.exec('SELECT * FROM missing'); } catch (e) { report.errorClass = e instanceof E; report.code = e.code; }
    report.row = db.prepare('SELECT 1 AS a', db, false, false).get();
    parentPort.postMessage(report);
  `, { addon: addonPath });
  assert.deepEqual(result, {
    '5:0-1': 'TypeError: Expected first argument to be a function',
    '5:-14': 'TypeError: Expected fifth argument to be a function',
    '4:-1-1': 'TypeError: Expected fifth argument to be a function',
    errorClass: true,
    code: 'SQLITE_ERROR',
    row: { a: 1 },
  });
});

test('all() hands rows to the array helpers in chunks of 1024', async () => {
  const result = await inWorker(instrumented + `
    const db = new native.Database(':memory:', 'm', true, false, false, 0, null, null);
    const rows = db.prepare('WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) SELECT i FROM n', db, false, false);
    calls.length = 0;
    const all = rows.all();
    parentPort.postMessage({ calls, length: all.length, last: all[2499] });
  `, { addon: addonPath });
  assert.deepEqual(result.calls, [['rowFunction', 'i'], ['makeArray', 1024], ['append', 1024], ['append', 452]]);
  assert.equal(result.length, 2500);
  assert.deepEqual(result.last, { i: 2500 });
});

test('the row function is made once per result shape', async () => {
  const result = await inWorker(instrumented + `
    const db = new native.Database(':memory:', 'm', true, false, false, 0, null, null);
    db.exec('CREATE TABLE t (a); INSERT INTO t VALUES (1), (2)');
    const select = db.prepare('SELECT * FROM t', db, false, false);
    calls.length = 0;
    select.all(); select.get();
    db.exec('ALTER TABLE t ADD COLUMN b DEFAULT 7');
    report.after = select.get();
    report.calls = calls.filter((c) => c[0] === 'rowFunction');
    parentPort.postMessage(report);
  `, { addon: addonPath });
  assert.deepEqual(result.calls, [['rowFunction', 'a'], ['rowFunction', 'a,b']]);
  assert.deepEqual(result.after, { a: 1, b: 7 });
});

test('an exception thrown by a helper propagates unchanged', async () => {
  const result = await inWorker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const native = require(workerData.addon);
    const boom = new Error('row helper failed');
    native.initialize(class extends Error {}, (...v) => v, () => {}, () => { throw boom; }, (v) => ({ value: v }));
    const db = new native.Database(':memory:', 'm', true, false, false, 0, null, null);
    const s = db.prepare('SELECT 1 AS a', db, false, false);
    let same = false;
    try { s.get(); } catch (e) { same = e === boom; }
    const again = db.prepare('SELECT 2 AS b', db, false, false).raw().get();
    parentPort.postMessage({ same, again, open: db.open });
  `, { addon: addonPath });
  assert.deepEqual(result, { same: true, again: [2], open: true });
});

test('SQLITE_USE_URI decides whether "file:" names are URIs', (t) => {
  const dir = tempDir(t);
  const script = `const D = require(${JSON.stringify(require.resolve('../lib'))});
    new D('file:uri-test.db?mode=rwc').exec('CREATE TABLE t (x)');`;
  for (const [setting, created] of [[undefined, 'uri-test.db'], ['0', 'file:uri-test.db?mode=rwc'], ['1', 'uri-test.db']]) {
    const env = { ...process.env, SQLITE_USE_URI: setting };
    if (setting === undefined) delete env.SQLITE_USE_URI;
    const result = runNode(script, { cwd: dir, env, replaceEnv: true });
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(fs.readdirSync(dir), [created], `SQLITE_USE_URI=${setting}`);
    fs.rmSync(path.join(dir, created));
  }
});

test('each worker has its own module state; ending one closes only its databases', async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'shared.db');
  new Database(file).exec('CREATE TABLE t (x)').close();
  const { Worker } = require('node:worker_threads');
  const code = `
    const { parentPort, workerData } = require('node:worker_threads');
    const Database = require(workerData.lib);
    const db = new Database(workerData.file, { timeout: 0 });
    if (workerData.lock) db.exec('PRAGMA locking_mode = EXCLUSIVE; INSERT INTO t VALUES (1)');
    parentPort.postMessage({ open: db.open });
    parentPort.on('message', () => parentPort.postMessage(db.prepare('SELECT count(*) AS n FROM t').get().n));
  `;
  const start = (lock) => new Promise((resolve) => {
    const worker = new Worker(code, { eval: true, workerData: { lib: require.resolve('../lib'), file, lock } });
    worker.once('message', (m) => resolve([worker, m]));
  });
  const [locker, first] = await start(true);
  const [reader, second] = await start(false);
  assert.equal(first.open, true);
  assert.equal(second.open, true);
  const main = new Database(file, { timeout: 0 });
  assert.throws(() => main.exec('INSERT INTO t VALUES (2)'), { code: 'SQLITE_BUSY' });
  await locker.terminate();
  main.exec('INSERT INTO t VALUES (2)');
  const count = await new Promise((resolve) => { reader.once('message', resolve); reader.postMessage('count'); });
  assert.equal(count, 2);
  await reader.terminate();
  main.close();
});
