'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Database, native } = require('./helpers');

function numbers(db, count = 5) {
  db.exec('CREATE TABLE n (x INTEGER, g TEXT)');
  const insert = db.prepare('INSERT INTO n VALUES (?, ?)');
  for (let i = 1; i <= count; i++) insert.run(BigInt(i), i % 2 ? 'odd' : 'even');
  return db;
}

test('function checks its native arguments', () => {
  const db = new native.Database(':memory:', 'm', true, false, false, 0, null, null);
  const f = () => 1;
  const cases = [
    [[1, 'f', 0, 0, false, false], 'Expected first argument to be a function'],
    [[f, 1, 0, 0, false, false], 'Expected second argument to be a string'],
    [[f, 'f', 0.5, 0, false, false], 'Expected third argument to be a 32-bit signed integer'],
    [[f, 'f', 0, '0', false, false], 'Expected fourth argument to be a 32-bit signed integer'],
    [[f, 'f', 0, 0, 0, false], 'Expected fifth argument to be a boolean'],
    [[f, 'f', 0, 0, false], 'Expected sixth argument to be a boolean'],
  ];
  for (const [args, message] of cases) assert.throws(() => db.function(...args), { name: 'TypeError', message });
  const aggregateCases = [
    [[], 'Expected a first argument'],
    [[0, 1], 'Expected second argument to be a function'],
    [[0, f], 'Expected a third argument'],
    [[0, f, null], 'Expected a fourth argument'],
    [[0, f, null, null, 5], 'Expected fifth argument to be a string'],
    [[0, f, null, null, 'a', -1, 2, false], 'Expected ninth argument to be a boolean'],
  ];
  for (const [args, message] of aggregateCases) assert.throws(() => db.aggregate(...args), { name: 'TypeError', message });
  assert.throws(() => db.table(f, 'm'), { name: 'TypeError', message: 'Expected third argument to be a boolean' });
});

test('scalar functions convert both ways and honour safe integers', () => {
  const db = new Database();
  db.function('plus', (a, b) => a + b);
  db.function('kind', { varargs: true }, (...args) => args.map((a) => (Buffer.isBuffer(a) ? 'buffer' : typeof a)).join(','));
  assert.equal(db.prepare('SELECT plus(2, 3)').pluck().get(), 5);
  assert.equal(db.prepare("SELECT kind(1, 1.5, 'x', x'00', NULL)").pluck().get(), 'number,number,string,buffer,object');
  db.function('big', { safeIntegers: true }, (n) => n * 2n);
  assert.equal(db.prepare('SELECT big(4611686018427387904 - 1)').safeIntegers().pluck().get(), 9223372036854775806n);
  db.defaultSafeIntegers();
  db.function('typ', (n) => typeof n); // safe integers 2: the database default, now on
  db.function('typOff', { safeIntegers: false }, (n) => typeof n);
  assert.deepEqual(db.prepare('SELECT typ(1) AS a, typOff(1) AS b').get(), { a: 'bigint', b: 'number' });
  db.function('blob', () => Buffer.from('hi'));
  db.function('none', () => undefined);
  assert.deepEqual(db.prepare('SELECT blob() AS b, none() AS n').get(), { b: Buffer.from('hi'), n: null });
});

test('bad results and exceptions of a function fail the statement', () => {
  const db = new Database();
  db.function('yes', () => true);
  db.function('huge', () => 2n ** 64n);
  const boom = new Error('from js');
  db.function('boom', () => { throw boom; });
  assert.throws(() => db.prepare('SELECT yes()').get(), { name: 'TypeError', message: 'User-defined function yes() returned an invalid value' });
  assert.throws(() => db.prepare('SELECT huge()').get(), { name: 'RangeError', message: 'User-defined function huge() returned a bigint that was too big' });
  assert.throws(() => db.prepare('SELECT boom()').get(), (error) => error === boom);
  assert.throws(() => db.exec('SELECT boom()'), (error) => error === boom);
  assert.throws(() => db.prepare('SELECT boom()').iterate().next(), (error) => error === boom);
  // The connection is clean afterwards: a real SQLite error is still reported.
  assert.throws(() => db.exec('SELECT * FROM missing'), { name: 'SqliteError', message: 'no such table: missing' });
});

test('functions can be deterministic, direct-only, and replaced', () => {
  const db = new Database();
  db.exec('CREATE TABLE t (x)');
  db.function('direct', { directOnly: true }, () => 1);
  db.exec('CREATE VIEW v AS SELECT direct() AS d');
  assert.throws(() => db.prepare('SELECT d FROM v').get(), { code: 'SQLITE_ERROR', message: /unsafe use of direct\(\)/ });
  assert.equal(db.prepare('SELECT direct()').pluck().get(), 1);
  db.function('det', { deterministic: true }, (x) => x);
  db.exec('CREATE INDEX i ON t (det(x))');
  db.function('det', { deterministic: true }, (x) => x + 1);
  assert.equal(db.prepare('SELECT det(1)').pluck().get(), 2);
});

test('aggregates step, keep and share accumulators as told', () => {
  const db = numbers(new Database());
  db.aggregate('total', { start: 0, step: (sum, x) => sum + x });
  db.aggregate('keep', { start: 10, step: (acc, x) => undefined });
  db.aggregate('listed', { start: () => [], step: (list, x) => { list.push(x); }, result: (list) => list.join('|') });
  const shared = [];
  db.aggregate('sharedList', { start: shared, step: (list, x) => { list.push(x); }, result: (list) => list.length });
  assert.equal(db.prepare('SELECT total(x) FROM n').pluck().get(), 15);
  assert.equal(db.prepare('SELECT keep(x) FROM n').pluck().get(), 10);
  assert.deepEqual(db.prepare('SELECT g, listed(x) AS l FROM n GROUP BY g ORDER BY g').raw().all(), [['even', '2|4'], ['odd', '1|3|5']]);
  assert.deepEqual(db.prepare('SELECT g, sharedList(x) AS l FROM n GROUP BY g ORDER BY g').raw().all(), [['even', 2], ['odd', 5]]);
  assert.equal(shared.length, 5);
  assert.equal(db.prepare('SELECT total(x) FROM n WHERE x > 100').pluck().get(), 0, 'no rows: the start value');
});

test('an accumulator keeps every kind of value, also when its kind changes between steps', () => {
  const db = numbers(new Database());
  const marker = Symbol('marker');
  const object = { n: 0 };
  const fn = () => 0;
  // Step k (1-based) returns kinds[k - 1]; the step after sees exactly that value.
  const kinds = [-0, 'text', 2n ** 70n, object, null, true, fn, marker, NaN, undefined];
  const seen = [];
  let step = 0;
  db.aggregate('kinds', {
    start: () => 1.5,
    step: (acc, x) => {
      seen.push(acc);
      return kinds[step++ % kinds.length];
    },
    result: (acc) => (typeof acc === 'symbol' || typeof acc === 'function' ? String(typeof acc) : String(acc)),
  });
  db.exec('CREATE TABLE many (x)');
  const insert = db.prepare('INSERT INTO many VALUES (?)');
  for (let i = 0; i < kinds.length + 1; i++) insert.run(i);
  // The tenth step returns undefined, which keeps NaN; the eleventh -0.
  assert.equal(db.prepare('SELECT kinds(x) FROM many').pluck().get(), '0');
  assert.equal(seen.length, kinds.length + 1);
  assert.equal(seen[0], 1.5);
  assert.ok(Object.is(seen[1], -0), 'negative zero stays negative');
  assert.equal(seen[2], 'text');
  assert.equal(seen[3], 2n ** 70n);
  assert.equal(seen[4], object, 'the same object');
  assert.equal(seen[5], null);
  assert.equal(seen[6], true);
  assert.equal(seen[7], fn);
  assert.equal(seen[8], marker);
  assert.ok(Number.isNaN(seen[9]));
  assert.ok(Number.isNaN(seen[10]), 'undefined keeps the accumulator');

  db.aggregate('last', { start: 0, step: (acc, x) => kinds[x], result: (acc) => typeof acc });
  const cases = [[1, 'string'], [2, 'bigint'], [3, 'object'], [4, 'object'], [5, 'boolean'], [6, 'function'], [7, 'symbol'], [9, 'number']];
  for (const [x, type] of cases) {
    assert.equal(db.prepare('SELECT last(x) FROM many WHERE x = ?').pluck().get(x), type, `after ${String(kinds[x])}`);
  }
});

test('user code called for many rows in one step, also re-entering another database, keeps every value', () => {
  const db = new Database();
  const other = new Database();
  other.function('twice', (x) => x * 2);
  const inner = other.prepare('SELECT twice(?) AS v');
  db.function('viaOther', (x) => inner.get(x).v + 1);
  db.function('label', (x) => `row-${x}`);
  db.aggregate('longest', { start: '', step: (best, text) => (text.length > best.length ? text : best) });
  db.exec('CREATE TABLE t (x)');
  const count = 1000;
  db.exec('BEGIN');
  const insert = db.prepare('INSERT INTO t VALUES (?)');
  for (let i = 0; i < count; i++) insert.run(i);
  db.exec('COMMIT');

  // One step calls the functions a thousand times each, inner steps included.
  const whole = db.prepare("SELECT sum(viaOther(x)) AS s, group_concat(label(x), ',') AS g, longest(label(x)) AS l FROM t").get();
  assert.equal(whole.s, count * count);
  assert.equal(whole.g, Array.from({ length: count }, (_, i) => `row-${i}`).join(','));
  assert.equal(whole.l, 'row-100');

  // Rows built between steps stay whole after the calls of later steps.
  const select = db.prepare('SELECT x, label(x) AS l, viaOther(x) AS o FROM t ORDER BY x');
  const expected = Array.from({ length: count }, (_, x) => ({ x, l: `row-${x}`, o: 2 * x + 1 }));
  assert.deepEqual(select.all(), expected);
  assert.deepEqual([...select.iterate()], expected);
  assert.deepEqual(select.raw().all().at(-1), [count - 1, `row-${count - 1}`, 2 * count - 1]);
});

test('aggregate failures propagate the JavaScript exception', () => {
  const db = numbers(new Database());
  const boom = new Error('step failed');
  db.aggregate('failStep', { start: 0, step: (s, x) => { if (x === 3) throw boom; return s + x; } });
  db.aggregate('failStart', { start: () => { throw boom; }, step: (s, x) => s });
  db.aggregate('failResult', { start: 0, step: (s, x) => s, result: () => { throw boom; } });
  db.aggregate('badResult', { start: 0, step: (s, x) => s, result: () => ({}) });
  for (const name of ['failStep', 'failStart', 'failResult']) {
    assert.throws(() => db.prepare(`SELECT ${name}(x) FROM n`).get(), (error) => error === boom, name);
  }
  assert.throws(() => db.prepare('SELECT badResult(x) FROM n').get(), { name: 'TypeError', message: 'User-defined function badResult() returned an invalid value' });
  assert.equal(db.prepare('SELECT count(*) FROM n').pluck().get(), 5);
});

test('window aggregates compute running values', () => {
  const db = numbers(new Database());
  db.aggregate('running', {
    start: 0,
    step: (sum, x) => sum + x,
    inverse: (sum, x) => sum - x,
    result: (sum) => sum,
  });
  assert.deepEqual(
    db.prepare('SELECT running(x) OVER (ORDER BY x ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) FROM n').pluck().all(),
    [1, 3, 5, 7, 9],
  );
  assert.deepEqual(db.prepare('SELECT running(x) OVER (ORDER BY x) FROM n').pluck().all(), [1, 3, 6, 10, 15]);
  assert.equal(db.prepare('SELECT running(x) FROM n').pluck().get(), 15, 'still a plain aggregate');
});

test('a table-valued function yields rows from a generator', () => {
  const db = new Database();
  const calls = [];
  db.table('series', {
    columns: ['value'],
    parameters: ['start', 'stop'],
    *rows(start, stop) {
      calls.push([start, stop]);
      for (let i = start ?? 1; i <= (stop ?? 3); i++) yield [i];
    },
  });
  assert.deepEqual(db.prepare('SELECT value FROM series(2, 4)').pluck().all(), [2, 3, 4]);
  assert.deepEqual(db.prepare('SELECT value FROM series WHERE stop = 2').pluck().all(), [1, 2]);
  assert.deepEqual(calls.at(-1), [undefined, 2], 'only the second parameter constrained');
  assert.deepEqual(db.prepare('SELECT rowid, value FROM series(10, 12)').raw().all(), [[1, 10], [2, 11], [3, 12]]);
  calls.length = 0;
  assert.deepEqual(db.prepare('SELECT value FROM series(NULL, 3)').all(), []);
  assert.deepEqual(db.prepare('SELECT value FROM series WHERE start = NULL').all(), []);
  assert.deepEqual(calls, [], 'equality with NULL never calls the generator');
  assert.throws(() => db.prepare('SELECT value FROM series WHERE start > 1').all(), {
    name: 'SqliteError',
    code: 'SQLITE_ERROR',
    message: 'virtual table parameter "start" can only be constrained by the \'=\' operator',
  });
  assert.deepEqual(db.prepare('SELECT start, stop, value FROM series(5, 5)').get(), { start: 5, stop: 5, value: 5 });
});

test('virtual tables from a factory, with object rows and module arguments', () => {
  const db = new Database();
  db.table('repeat', (word, times) => ({
    columns: ['i', 'word'],
    *rows() {
      for (let i = 0; i < Number(times); i++) yield { i, word };
    },
  }));
  db.exec('CREATE VIRTUAL TABLE r USING repeat(hey, 3)');
  assert.deepEqual(db.prepare('SELECT i, word FROM r').raw().all(), [[0, 'hey'], [1, 'hey'], [2, 'hey']]);
  assert.throws(() => db.prepare('SELECT * FROM repeat').all(), { code: 'SQLITE_ERROR', message: 'no such table: repeat' });
});

test('virtual table failures surface as the JavaScript exception or a clear error', () => {
  const db = new Database();
  const boom = new Error('factory failed');
  db.table('broken', () => { throw boom; });
  assert.throws(() => db.exec('CREATE VIRTUAL TABLE b USING broken()'), (error) => error === boom);
  const failing = new Error('generator failed');
  db.table('gen', { columns: ['x'], *rows() { yield [1]; throw failing; } });
  assert.throws(() => db.prepare('SELECT x FROM gen').all(), (error) => error === failing);
  db.table('bad', { columns: ['x'], *rows() { yield [true]; } });
  assert.throws(() => db.prepare('SELECT x FROM bad').all(), {
    name: 'TypeError',
    message: 'Virtual table module "bad" yielded an invalid value',
  });
  db.table('eponymousFails', { columns: ['x'], rows() { throw boom; } });
  assert.throws(() => db.prepare('SELECT x FROM eponymousFails').all(), (error) => error === boom);
  assert.equal(db.prepare('SELECT 1').pluck().get(), 1);
});

test('a native factory with a bad declaration is refused by SQLite', () => {
  const db = new native.Database(':memory:', 'm', true, false, false, 0, null, null);
  db.table(() => ['CREATE TABLE x (', function* () {}, [], 0, false], 'badsql', true);
  assert.throws(() => db.prepare('SELECT * FROM badsql', db, false, false), {
    name: 'SqliteError',
    message: 'failed to declare virtual table "badsql"',
  });
  db.table(() => 'not an array', 'notarray', true);
  assert.throws(() => db.prepare('SELECT * FROM notarray', db, false, false), { name: 'SqliteError' });
});
