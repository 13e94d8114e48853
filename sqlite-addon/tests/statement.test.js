'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Database, native } = require('./helpers');

function filled() {
  const db = new Database();
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t (name) VALUES ('a'), ('b'), ('c')");
  return db;
}

test('preparation accepts exactly one statement', () => {
  const db = new Database();
  for (const source of ['SELECT 1;', 'SELECT 1; -- done', 'SELECT 1 /* c */ ;; \n -- x', 'SELECT 1; /* unterminated', 'SELECT 1 --']) {
    assert.equal(db.prepare(source).pluck().get(), 1, source);
  }
  for (const source of ['', '   ;; \n', '-- only a comment', '/* only */']) {
    assert.throws(() => db.prepare(source), { name: 'RangeError', message: 'The supplied SQL string contains no statements' }, source);
  }
  for (const source of ['SELECT 1; SELECT 2', 'SELECT 1; -- c\n SELECT 2', 'SELECT 1; x']) {
    assert.throws(() => db.prepare(source), { name: 'RangeError', message: 'The supplied SQL string contains more than one statement' }, source);
  }
  assert.throws(() => db.prepare('SELEC 1'), { name: 'SqliteError', code: 'SQLITE_ERROR' });
});

test('prepare checks its native arguments', () => {
  const db = new native.Database(':memory:', 'm', true, false, false, 0, null, null);
  const cases = [
    [[1, db, false, false], 'Expected first argument to be a string'],
    [['SELECT 1', 'db', false, false], 'Expected second argument to be an object'],
    [['SELECT 1', db, 0, false], 'Expected third argument to be a boolean'],
    [['SELECT 1', db, false], 'Expected fourth argument to be a boolean'],
  ];
  for (const [args, message] of cases) assert.throws(() => db.prepare(...args), { name: 'TypeError', message });
});

test('statements report whether they read and whether they write', () => {
  const db = filled();
  const select = db.prepare('SELECT * FROM t');
  const insert = db.prepare('INSERT INTO t (name) VALUES (?)');
  assert.deepEqual([select.reader, select.readonly], [true, true]);
  assert.deepEqual([insert.reader, insert.readonly], [false, false]);
  assert.equal(db.prepare('INSERT INTO t (name) VALUES (1) RETURNING id').reader, true);
  for (const call of [() => insert.get(), () => insert.all(), () => insert.iterate()]) {
    assert.throws(call, { name: 'TypeError', message: 'This statement does not return data. Use run() instead' });
  }
  for (const method of ['pluck', 'expand', 'raw', 'columns']) {
    assert.throws(() => insert[method](), { name: 'TypeError', message: `The ${method}() method is only for statements that return data` });
  }
});

test('run reports changes of this statement only, and the last row id', () => {
  const db = filled();
  assert.deepEqual(db.prepare("INSERT INTO t (name) VALUES ('d')").run(), { changes: 1, lastInsertRowid: 4 });
  assert.deepEqual(db.prepare("UPDATE t SET name = 'z' WHERE id > 100").run(), { changes: 0, lastInsertRowid: 4 });
  assert.deepEqual(db.prepare('DELETE FROM t WHERE id < 3').run(), { changes: 2, lastInsertRowid: 4 });
  const safe = db.prepare("INSERT INTO t (name) VALUES ('e')").safeIntegers().run();
  assert.deepEqual(safe, { changes: 1, lastInsertRowid: 5n });
  assert.deepEqual(Object.getOwnPropertyDescriptor(safe, 'changes'), { value: 1, writable: true, enumerable: true, configurable: true });
});

test('get gives the first row or undefined, all every row', () => {
  const db = filled();
  assert.deepEqual(db.prepare('SELECT * FROM t ORDER BY id').get(), { id: 1, name: 'a' });
  assert.equal(db.prepare('SELECT * FROM t WHERE id > 10').get(), undefined);
  assert.deepEqual(db.prepare('SELECT * FROM t WHERE id > 10').all(), []);
  assert.deepEqual(db.prepare('SELECT name FROM t ORDER BY id').all(), [{ name: 'a' }, { name: 'b' }, { name: 'c' }]);
  assert.deepEqual(db.prepare('SELECT 1 AS x, 2 AS x, 3 AS "__proto__"').get(), { x: 2, ['__proto__']: 3 });
  assert.equal(Object.getPrototypeOf(db.prepare('SELECT 3 AS "__proto__"').get()), Object.prototype);
});

test('SQLite failures while stepping surface as SqliteError', () => {
  const db = filled();
  db.exec('CREATE TABLE u (x NOT NULL)');
  assert.throws(() => db.prepare('INSERT INTO u VALUES (NULL)').run(), { code: 'SQLITE_CONSTRAINT_NOTNULL' });
  assert.throws(() => db.prepare("SELECT abs(-9223372036854775807 - 1)").get(), { code: 'SQLITE_ERROR', message: 'integer overflow' });
  assert.throws(() => db.prepare("SELECT abs(-9223372036854775807 - 1)").all(), { code: 'SQLITE_ERROR' });
  const it = db.prepare("SELECT abs(-9223372036854775807 - 1)").iterate();
  assert.throws(() => it.next(), { code: 'SQLITE_ERROR' });
  assert.deepEqual(it.next(), { value: undefined, done: true });
  db.exec('INSERT INTO u VALUES (1)');
});

test('bind fixes parameters for good', () => {
  const db = filled();
  const select = db.prepare('SELECT name FROM t WHERE id = ?');
  assert.equal(select.bind(2), select);
  assert.deepEqual(select.get(), { name: 'b' });
  assert.throws(() => select.get(3), { name: 'TypeError', message: 'This statement already has bound parameters' });
  assert.throws(() => select.bind(3), { name: 'TypeError', message: 'The bind() method can only be invoked once per statement object' });
  assert.equal(select.toString(), 'SELECT name FROM t WHERE id = 2.0');
  assert.deepEqual([...select], [{ name: 'b' }]);
  assert.deepEqual(select.all(), [{ name: 'b' }]);
  const insert = db.prepare('INSERT INTO t (name) VALUES (?)').bind('x');
  insert.run();
  assert.throws(() => insert.run('y'), { message: 'This statement already has bound parameters' });
  const unbound = db.prepare('SELECT ? AS v');
  assert.equal(unbound.toString(), 'SELECT ? AS v');
  assert.throws(() => unbound.bind(true), { name: 'TypeError' });
  assert.deepEqual(unbound.bind(7).get(), { v: 7 });
});

test('parameters are cleared after each call', () => {
  const db = new Database();
  const select = db.prepare('SELECT ? AS v');
  assert.deepEqual(select.get(1), { v: 1 });
  assert.throws(() => select.get(), { name: 'RangeError', message: 'Too few parameter values were provided' });
  assert.throws(() => select.get(1, 2), { name: 'RangeError', message: 'Too many parameter values were provided' });
  assert.deepEqual(select.raw().get([5]), [5]);
});

test('an iterator locks its statement and holds off writers', () => {
  const db = filled();
  const select = db.prepare('SELECT id FROM t ORDER BY id');
  const iterator = select.iterate();
  assert.equal(select.busy, true);
  assert.deepEqual(iterator.next(), { value: { id: 1 }, done: false });
  const locked = { name: 'TypeError', message: 'This statement is busy executing a query' };
  assert.throws(() => select.get(), locked);
  assert.throws(() => select.iterate(), locked);
  assert.throws(() => select.pluck(), locked);
  assert.deepEqual(db.prepare('SELECT count(*) AS n FROM t').get(), { n: 3 });
  const other = db.prepare('SELECT id FROM t').iterate();
  assert.deepEqual(other.next().value, { id: 1 });
  other.return();
  assert.throws(() => db.prepare("INSERT INTO t (name) VALUES ('w')").run(), {
    name: 'TypeError', message: 'This database connection is busy executing a query',
  });
  assert.deepEqual(iterator.return(), { value: undefined, done: true });
  assert.equal(select.busy, false);
  db.prepare("INSERT INTO t (name) VALUES ('w')").run();
});

test('iterators end cleanly, early or late, and stay ended', () => {
  const db = filled();
  const select = db.prepare('SELECT id FROM t ORDER BY id').pluck();
  assert.deepEqual([...select.iterate()], [1, 2, 3]);
  const iterator = select.iterate();
  assert.deepEqual([iterator.next(), iterator.next(), iterator.next()].map((r) => r.value), [1, 2, 3]);
  const done = iterator.next();
  assert.deepEqual(done, { value: undefined, done: true });
  assert.deepEqual(Object.getOwnPropertyDescriptor(done, 'done'), { value: true, writable: true, enumerable: true, configurable: true });
  db.exec('DELETE FROM t');
  assert.deepEqual(iterator.next(), { value: undefined, done: true });
  assert.deepEqual(iterator.return(), { value: undefined, done: true });
  db.exec("INSERT INTO t (name) VALUES ('again')");
  for (const id of select) {
    assert.equal(id, 1);
    break;
  }
  assert.equal(select.busy, false);
  assert.deepEqual(select.all(), [1]);
});

test('an iterator with parameters clears them when it ends unless bound', () => {
  const db = filled();
  const select = db.prepare('SELECT name FROM t WHERE id >= ? ORDER BY id').pluck();
  assert.deepEqual([...select.iterate(2)], ['b', 'c']);
  assert.throws(() => select.get(), { message: 'Too few parameter values were provided' });
  select.bind(3);
  assert.deepEqual([...select.iterate()], ['c']);
  assert.throws(() => select.iterate(1), { message: 'This statement already has bound parameters' });
  assert.deepEqual(select.get(), 'c');
});

test('the 65536th live iterator is refused', () => {
  const db = new Database();
  const iterators = [];
  for (let i = 0; i < 65535; i++) iterators.push(db.prepare('SELECT 1').iterate());
  assert.throws(() => db.prepare('SELECT 1').iterate(), { name: 'RangeError', message: 'Too many active database iterators' });
  iterators.pop().return();
  iterators.push(db.prepare('SELECT 1').iterate());
  for (const iterator of iterators) iterator.return();
  db.close();
});

test('row shapes: pluck, expand, raw and their toggles', () => {
  const db = new Database();
  db.exec('CREATE TABLE a (x); CREATE TABLE b (x); INSERT INTO a VALUES (1); INSERT INTO b VALUES (2)');
  const select = db.prepare('SELECT a.x, b.x, 1 AS y FROM a, b');
  assert.deepEqual(select.expand().get(), { a: { x: 1 }, b: { x: 2 }, $: { y: 1 } });
  assert.deepEqual(select.raw().get(), [1, 2, 1]);
  assert.deepEqual(select.pluck().get(), 1);
  assert.deepEqual(select.raw(false).get(), 1, 'raw(false) leaves pluck on');
  assert.deepEqual(select.raw().get(), [1, 2, 1], 'raw() after pluck switches to raw');
  assert.deepEqual(select.raw(false).get(), { x: 2, y: 1 });
  assert.throws(() => select.raw(1), { name: 'TypeError', message: 'Expected first argument to be a boolean' });
  assert.throws(() => select.safeIntegers('yes'), { name: 'TypeError', message: 'Expected first argument to be a boolean' });
});

test('columns describes the result columns', () => {
  const db = new Database();
  db.exec('CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)');
  assert.deepEqual(db.prepare('SELECT id AS key, name, 1 + 1 AS two FROM t').columns(), [
    { name: 'key', column: 'id', table: 't', database: 'main', type: 'INTEGER' },
    { name: 'name', column: 'name', table: 't', database: 'main', type: 'TEXT' },
    { name: 'two', column: null, table: null, database: null, type: null },
  ]);
});

test('pragmas run in pragma mode', () => {
  const db = new Database();
  assert.equal(db.pragma('user_version', { simple: true }), 0);
  db.pragma('user_version = 5');
  assert.deepEqual(db.pragma('user_version'), [{ user_version: 5 }]);
  assert.equal(db.pragma('foreign_keys', { simple: true }), 1);
});
