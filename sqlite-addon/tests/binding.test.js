'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Database } = require('./helpers');

test('values cross into SQLite by the mapping table', () => {
  const db = new Database();
  const select = db.prepare('SELECT ? AS v, typeof(?1) AS t').safeIntegers();
  const cases = [
    [1, 1, 'real'],
    [1.5, 1.5, 'real'],
    [42n, 42n, 'integer'],
    [-(2n ** 63n), -(2n ** 63n), 'integer'],
    ['text ✓', 'text ✓', 'text'],
    ['x'.repeat(300), 'x'.repeat(300), 'text'],
    [Buffer.from([1, 2, 3]), Buffer.from([1, 2, 3]), 'blob'],
    [Buffer.alloc(0), Buffer.alloc(0), 'blob'],
    [null, null, 'null'],
    [undefined, null, 'null'],
  ];
  for (const [input, value, type] of cases) {
    assert.deepEqual(select.get(input), { v: value, t: type }, String(input));
  }
  for (const refused of [true, () => 1, Symbol('s'), new Date(), [false]]) {
    assert.throws(() => db.prepare('SELECT ?').get(refused), {
      name: 'TypeError',
      message: 'SQLite3 can only bind numbers, strings, bigints, buffers, and null',
    }, String(refused));
  }
  assert.throws(() => db.prepare('SELECT ?').get({}), { name: 'RangeError', message: 'Too few parameter values were provided' });
  assert.throws(() => select.get(2n ** 63n), { name: 'RangeError', message: 'The bound string, buffer, or bigint is too big' });
});

test('strings of multi-byte characters cross whole, whatever their length', () => {
  const db = new Database();
  db.function('same', (x) => x);
  db.table('echo', { columns: ['v'], parameters: ['p'], *rows(p) { yield [p]; } });
  const bound = db.prepare('SELECT ? AS v, length(?1) AS n');
  const returned = db.prepare('SELECT same(?) AS v');
  const yielded = db.prepare('SELECT v FROM echo(?)');
  // Lengths around the point where a short conversion buffer fills up, for
  // characters of one to four bytes.
  for (const character of ['a', 'é', '€', '😀']) {
    for (let count = 40; count <= 300; count += 1) {
      const text = character.repeat(count);
      const expected = [...text].length;
      assert.deepEqual(bound.get(text), { v: text, n: expected }, `${count} × ${character} bound`);
      assert.equal(returned.get(text).v, text, `${count} × ${character} returned`);
      assert.equal(yielded.get(text).v, text, `${count} × ${character} yielded`);
    }
  }
  const mixed = 'a'.repeat(250) + '😀'.repeat(3);
  assert.equal(bound.get(mixed).v, mixed);
});

test('2^53 + 1 survives a round trip only with safe integers', () => {
  const db = new Database();
  db.exec('CREATE TABLE t (n INTEGER)');
  db.prepare('INSERT INTO t VALUES (?)').run(2n ** 53n + 1n);
  const select = db.prepare('SELECT n FROM t').pluck();
  assert.equal(select.safeIntegers().get(), 2n ** 53n + 1n);
  assert.equal(select.safeIntegers(false).get(), 2 ** 53);
  assert.equal(db.prepare('SELECT 3 AS n').pluck().get(), 3);
});

test('anonymous and named parameters follow the binding rules', () => {
  const db = new Database();
  const mixed = db.prepare('SELECT ? AS first, :a AS second');
  assert.deepEqual(mixed.get(1, { a: 2 }), { first: 1, second: 2 });
  assert.deepEqual(mixed.get({ a: 2 }, 1), { first: 1, second: 2 });
  assert.throws(() => mixed.get(1, 2), { name: 'RangeError', message: 'Too many parameter values were provided' });
  assert.throws(() => mixed.get(1), { name: 'TypeError', message: 'Missing named parameters' });
  assert.throws(() => mixed.get(1, {}), { name: 'RangeError', message: 'Missing named parameter "a"' });
  assert.throws(() => mixed.get(1, { a: 1 }, { a: 2 }), { name: 'TypeError', message: 'You cannot specify named parameters in two different objects' });

  const named = db.prepare('SELECT $x AS x, @y AS y, :x AS again');
  assert.deepEqual(named.get({ x: 'one', y: 2, extra: 'ignored' }), { x: 'one', y: 2, again: 'one' });
  assert.throws(() => named.get({ y: 2 }), { name: 'RangeError', message: 'Missing named parameter "x"' });
  assert.deepEqual(named.get(Object.assign(Object.create(null), { x: 1, y: 2 })), { x: 1, y: 2, again: 1 });
  class Params { constructor() { this.x = 1; this.y = 2; } }
  assert.throws(() => named.get(new Params()), { name: 'TypeError', message: 'Named parameters can only be passed within plain objects' });
  const inherited = Object.create({ x: 1 });
  inherited.y = 2;
  assert.throws(() => named.get(inherited), { name: 'TypeError', message: 'Named parameters can only be passed within plain objects' });
  const literal = { y: 2 };
  Object.setPrototypeOf(literal, null);
  assert.throws(() => named.get(literal), { name: 'RangeError', message: 'Missing named parameter "x"' });

  const numbered = db.prepare('SELECT ?2 AS b, ?1 AS a');
  assert.deepEqual(numbered.get('A', 'B'), { b: 'B', a: 'A' });
  assert.deepEqual(db.prepare('SELECT ?, ?, ? AS c').raw().get([1, 2], 3), [1, 2, 3]);
  assert.throws(() => db.prepare('SELECT ?').get(new (class Thing {})()), {
    name: 'TypeError', message: 'SQLite3 can only bind numbers, strings, bigints, buffers, and null',
  });
});

test('a failed bind leaves no half-bound statement behind', () => {
  const db = new Database();
  const select = db.prepare('SELECT ? AS a, ? AS b');
  assert.throws(() => select.get(1, true), { name: 'TypeError' });
  assert.throws(() => select.get(), { message: 'Too few parameter values were provided' });
  assert.deepEqual(select.get(3, 4), { a: 3, b: 4 });
  const getterThrows = { get a() { throw new Error('getter'); } };
  assert.throws(() => db.prepare('SELECT :a').get(getterThrows), { message: 'getter' });
});

test('values come back by the mapping table', () => {
  const db = new Database();
  const row = db.prepare("SELECT 1 AS i, 2.5 AS f, 'é' AS t, x'00ff' AS b, NULL AS n, 9007199254740993 AS big").get();
  assert.deepEqual(row, { i: 1, f: 2.5, t: 'é', b: Buffer.from([0, 255]), n: null, big: 9007199254740992 });
  const text = db.prepare("SELECT 'a' || char(0) || 'b' AS t").pluck().get();
  assert.equal(text, 'a\u0000b');
});

test('a statement re-prepared after ALTER TABLE gives the new shape', () => {
  const db = new Database();
  db.exec('CREATE TABLE t (a); INSERT INTO t VALUES (1)');
  const select = db.prepare('SELECT * FROM t');
  assert.deepEqual(select.get(), { a: 1 });
  db.exec('ALTER TABLE t ADD COLUMN b');
  db.exec('UPDATE t SET b = 2');
  assert.deepEqual(select.get(), { a: 1, b: 2 });
  assert.deepEqual(select.raw().get(), [1, 2]);
});

test('rows with more than sixteen columns', () => {
  const db = new Database();
  const columns = Array.from({ length: 40 }, (_, i) => `${i} AS c${i}`).join(', ');
  const row = db.prepare(`SELECT ${columns}`).get();
  assert.equal(Object.keys(row).length, 40);
  assert.equal(row.c39, 39);
  assert.equal(db.prepare(`SELECT ${columns}`).raw().get().length, 40);
});
