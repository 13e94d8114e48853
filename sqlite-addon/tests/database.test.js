'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Database, native, tempDir } = require('./helpers');

const goodArgs = [':memory:', 'name', true, false, false, 0, null, null];

test('the native constructor checks its eight arguments in order', () => {
  const cases = [
    [0, 1, 'Expected first argument to be a string'],
    [1, null, 'Expected second argument to be a string'],
    [2, 'yes', 'Expected third argument to be a boolean'],
    [3, 0, 'Expected fourth argument to be a boolean'],
    [4, undefined, 'Expected fifth argument to be a boolean'],
    [5, 2.5, 'Expected sixth argument to be a 32-bit signed integer'],
    [5, '1', 'Expected sixth argument to be a 32-bit signed integer'],
  ];
  for (const [index, value, message] of cases) {
    const args = [...goodArgs];
    args[index] = value;
    assert.throws(() => new native.Database(...args), { name: 'TypeError', message });
  }
  assert.throws(() => new native.Database(...goodArgs.slice(0, 6)), { name: 'TypeError', message: 'Expected a seventh argument' });
  assert.throws(() => new native.Database(...goodArgs.slice(0, 7)), { name: 'TypeError', message: 'Expected a eighth argument' });
});

test('the busy timeout takes exactly the 32-bit signed integers', () => {
  const accepted = [0, -2147483648, 2147483647];
  const refused = [-0, 2147483648, 1.5, '1', NaN, Infinity];
  for (const value of accepted) {
    const args = [...goodArgs];
    args[5] = value;
    assert.equal(new native.Database(...args).open, true, String(value));
  }
  for (const value of refused) {
    const args = [...goodArgs];
    args[5] = value;
    assert.throws(() => new native.Database(...args), /sixth argument to be a 32-bit signed integer/, String(value));
  }
});

test('opening a missing file that must exist fails with SQLITE_CANTOPEN', (t) => {
  const file = path.join(tempDir(t), 'missing.db');
  assert.throws(() => new Database(file, { fileMustExist: true }), { name: 'SqliteError', code: 'SQLITE_CANTOPEN' });
  assert.equal(fs.existsSync(file), false);
});

test('read-only databases refuse writes', (t) => {
  const file = path.join(tempDir(t), 'ro.db');
  new Database(file).exec('CREATE TABLE t (x)').close();
  const db = new Database(file, { readonly: true });
  assert.equal(db.readonly, true);
  assert.equal(db.memory, false);
  assert.equal(db.name, file);
  assert.throws(() => db.exec('INSERT INTO t VALUES (1)'), { code: 'SQLITE_READONLY' });
});

test('exec runs a script statement by statement', () => {
  const db = new Database();
  db.exec('  ;;\n\t;  \r\n');
  db.exec('CREATE TABLE t (x); -- a comment\nINSERT INTO t VALUES (1); /* trailing */');
  assert.throws(() => db.exec('INSERT INTO t VALUES (2); INSERT INTO nope VALUES (3); INSERT INTO t VALUES (4)'), {
    name: 'SqliteError',
    code: 'SQLITE_ERROR',
    message: 'no such table: nope',
  });
  assert.deepEqual(db.prepare('SELECT x FROM t').pluck().all(), [1, 2]);
});

test('exec and writes are refused while an iterator is open, unless in unsafe mode', () => {
  const db = new Database();
  db.exec('CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)');
  const iterator = db.prepare('SELECT x FROM t').iterate();
  iterator.next();
  const busy = { name: 'TypeError', message: 'This database connection is busy executing a query' };
  assert.throws(() => db.exec('INSERT INTO t VALUES (3)'), busy);
  assert.throws(() => db.prepare('INSERT INTO t VALUES (3)').run(), busy);
  assert.throws(() => db.serialize(), busy);
  assert.throws(() => db.function('f', () => 1), busy);
  assert.throws(() => db.close(), busy);
  db.unsafeMode();
  db.exec('INSERT INTO t VALUES (3)');
  db.prepare('INSERT INTO t VALUES (4)').run();
  assert.throws(() => db.serialize(), busy);
  assert.throws(() => db.close(), busy);
  db.unsafeMode(false);
  assert.throws(() => db.exec('INSERT INTO t VALUES (5)'), busy);
  iterator.return();
  db.exec('INSERT INTO t VALUES (5)');
  assert.equal(db.prepare('SELECT count(*) FROM t').pluck().get(), 5);
});

test('a callback cannot step its own connection while a statement runs', () => {
  const db = new Database();
  db.function('reenter', () => db.prepare('SELECT 1').get());
  assert.throws(() => db.prepare('SELECT reenter()').get(), {
    name: 'TypeError',
    message: 'This database connection is busy executing a query',
  });
  assert.equal(db.prepare('SELECT 2').pluck().get(), 2);
});

test('serialize gives the image, also of an empty attached schema, and it opens again', (t) => {
  const db = new Database();
  // This SQLite gives a writable empty schema its first page before
  // serialising; a read-only empty file stays at zero pages.
  const emptyFile = path.join(tempDir(t), 'empty.db');
  fs.writeFileSync(emptyFile, '');
  db.exec(`CREATE TABLE t (x); INSERT INTO t VALUES ('kept'); ATTACH 'file:${emptyFile}?mode=ro' AS aux`);
  const empty = db.serialize({ attached: 'aux' });
  assert.ok(Buffer.isBuffer(empty));
  assert.equal(empty.length, 0);
  const image = db.serialize();
  assert.ok(image.length >= 4096);
  const copy = new Database(image);
  assert.equal(copy.memory, true);
  assert.equal(copy.prepare('SELECT x FROM t').pluck().get(), 'kept');
  copy.exec("INSERT INTO t VALUES ('more')");
  const frozen = new Database(image, { readonly: true });
  assert.throws(() => frozen.exec("INSERT INTO t VALUES ('no')"), { code: 'SQLITE_READONLY' });
});

test('a damaged image is refused when read', () => {
  const db = new Database(Buffer.from('not a database at all, not even close'.repeat(200)));
  assert.throws(() => db.prepare('SELECT * FROM sqlite_master').all(), { code: 'SQLITE_NOTADB' });
});

test('close is final and can be repeated', () => {
  const db = new Database();
  const statement = db.prepare('SELECT 1');
  assert.equal(db.close(), db);
  assert.equal(db.close(), db);
  assert.equal(db.open, false);
  assert.equal(db.inTransaction, false);
  const closed = { name: 'TypeError', message: 'The database connection is not open' };
  assert.throws(() => statement.get(), closed);
  assert.throws(() => statement.run(), closed);
  assert.throws(() => statement.iterate(), closed);
  assert.throws(() => db.exec('SELECT 1'), closed);
  assert.throws(() => db.prepare('SELECT 1'), closed);
  assert.throws(() => db.serialize(), closed);
  assert.equal(statement.toString(), 'SELECT 1');
});

test('inTransaction follows BEGIN and COMMIT', () => {
  const db = new Database();
  assert.equal(db.inTransaction, false);
  db.exec('BEGIN');
  assert.equal(db.inTransaction, true);
  db.exec('COMMIT');
  assert.equal(db.inTransaction, false);
});

test('defaultSafeIntegers applies to statements prepared afterwards', () => {
  const db = new Database();
  const before = db.prepare('SELECT 1 AS n');
  assert.equal(db.defaultSafeIntegers(), db);
  const after = db.prepare('SELECT 1 AS n');
  assert.deepEqual(before.get(), { n: 1 });
  assert.deepEqual(after.get(), { n: 1n });
  db.defaultSafeIntegers(false);
  assert.deepEqual(db.prepare('SELECT 1 AS n').get(), { n: 1 });
  assert.throws(() => native.Database.prototype.defaultSafeIntegers.call(new native.Database(...goodArgs), 1), {
    name: 'TypeError',
    message: 'Expected first argument to be a boolean',
  });
});

test('defensive mode is on unless unsafe', () => {
  const db = new Database();
  db.exec('CREATE TABLE t (x)');
  assert.throws(() => db.exec('PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = sql'), { code: 'SQLITE_ERROR' });
  db.unsafeMode();
  db.exec('PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = sql; PRAGMA writable_schema = OFF');
});

test('the verbose logger sees each statement with its values, and its exception wins', () => {
  const lines = [];
  const db = new Database(':memory:', { verbose: (line) => lines.push(line) });
  db.exec('CREATE TABLE t (x); INSERT INTO t VALUES (1)');
  const insert = db.prepare('INSERT INTO t VALUES (?)');
  insert.run(2);
  const select = db.prepare('SELECT x FROM t WHERE x > ?');
  select.get(0);
  select.all(0);
  for (const row of select.iterate(1)) assert.ok(row);
  assert.deepEqual(lines, [
    'CREATE TABLE t (x);',
    'INSERT INTO t VALUES (1)',
    'INSERT INTO t VALUES (2.0)',
    'SELECT x FROM t WHERE x > 0.0',
    'SELECT x FROM t WHERE x > 0.0',
    'SELECT x FROM t WHERE x > 1.0',
  ]);
  const boom = new Error('logger failed');
  const failing = new Database(':memory:', { verbose: () => { throw boom; } });
  for (const call of [() => failing.exec('CREATE TABLE t (x)'), () => failing.prepare('SELECT 1').get(),
    () => failing.prepare('SELECT 1').all(), () => failing.prepare('SELECT 1').run(),
    () => failing.prepare('SELECT 1').iterate().next()]) {
    assert.throws(call, (error) => error === boom);
  }
  assert.equal(failing.open, true);
});

test('collected databases and statements release their handles', async (t) => {
  const v8 = require('node:v8');
  const vm = require('node:vm');
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const file = path.join(tempDir(t), 'locked.db');
  (() => {
    const db = new Database(file);
    db.exec('PRAGMA locking_mode = EXCLUSIVE; CREATE TABLE t (x); INSERT INTO t VALUES (1)');
    for (let i = 0; i < 100; i++) db.prepare('SELECT x FROM t').get();
  })();
  const other = new Database(file, { timeout: 0 });
  assert.throws(() => other.exec('INSERT INTO t VALUES (2)'), { code: 'SQLITE_BUSY' });
  for (let i = 0; i < 10; i++) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
    try {
      other.exec('INSERT INTO t VALUES (2)');
      break;
    } catch (error) {
      if (error.code !== 'SQLITE_BUSY' || i === 9) throw error;
    }
  }
  assert.equal(other.prepare('SELECT count(*) FROM t').pluck().get(), 2);
});

test('the JavaScript layer loads by path from another package', (t) => {
  const { runNode } = require('./helpers');
  const dir = tempDir(t);
  const lib = path.join(__dirname, '..');
  const result = runNode(`const D = require(${JSON.stringify(lib)}); console.log(new D().prepare('SELECT 40 + 2').pluck().get());`, { cwd: dir });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), '42');
});

test('serialize of a missing or locked schema throws the SQLite error, not "Out of memory"', (t) => {
  const file = path.join(tempDir(t), 'locked.db');
  const db = new Database(file, { timeout: 0 });
  db.exec('CREATE TABLE t (x); INSERT INTO t VALUES (1)');
  assert.throws(() => db.serialize({ attached: 'nope' }), { name: 'SqliteError', code: 'SQLITE_ERROR', message: 'unknown database nope' });
  const holder = new Database(file, { timeout: 0 });
  holder.exec('BEGIN EXCLUSIVE');
  assert.throws(() => db.serialize(), { name: 'SqliteError', code: 'SQLITE_BUSY' });
  holder.exec('ROLLBACK');
  assert.ok(db.serialize().length > 0);
  holder.close();
  db.close();
});
