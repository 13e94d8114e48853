'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Database, native, tempDir } = require('./helpers');

function open(file = ':memory:') {
  return new native.Database(file, file, file === ':memory:', false, false, 0, null, null);
}

function value(db, sql) {
  return db.prepare(sql, db, false, false).pluck().get();
}

// A native database of exactly ten pages of 4096 bytes.
function tenPages() {
  const db = open();
  db.exec('PRAGMA auto_vacuum = NONE; CREATE TABLE t (x)');
  const insert = db.prepare('INSERT INTO t VALUES (?)', db, false, false);
  while (value(db, 'PRAGMA page_count') < 10) insert.run('x'.repeat(3000));
  assert.equal(value(db, 'PRAGMA page_count'), 10);
  return db;
}

test('backup copies page by page and reports progress', (t) => {
  const source = tenPages();
  const file = path.join(tempDir(t), 'copy.db');
  const backup = source.backup(source, 'main', file, true);
  assert.equal(backup.database, source);
  assert.deepEqual(backup.transfer(1), { totalPages: 10, remainingPages: 9, done: false });
  for (let left = 8; left >= 0; left--) {
    assert.deepEqual(backup.transfer(1), { totalPages: 10, remainingPages: left, done: left === 0 });
  }
  assert.equal(backup.close(), backup);
  assert.equal(backup.close(), backup);
  assert.equal(fs.existsSync(file), true, 'a complete copy is kept even with unlink');
  assert.equal(value(open(file), 'SELECT count(*) FROM t'), value(source, 'SELECT count(*) FROM t'));
});

test('transfer(-1) copies everything and clears unlink', (t) => {
  const source = tenPages();
  const file = path.join(tempDir(t), 'all.db');
  const backup = source.backup(source, 'main', file, true);
  assert.deepEqual(backup.transfer(-1), { totalPages: 10, remainingPages: 0, done: true });
  backup.close();
  assert.equal(fs.existsSync(file), true);
  assert.throws(() => backup.transfer(1), { name: 'TypeError', message: 'The backup is closed' });
  assert.throws(() => backup.transfer(1.5), { name: 'TypeError', message: 'Expected first argument to be a 32-bit signed integer' });
});

test('closing an incomplete backup deletes the file only when asked', (t) => {
  const dir = tempDir(t);
  const source = tenPages();
  for (const unlink of [true, false]) {
    const file = path.join(dir, `partial-${unlink}.db`);
    const backup = source.backup(source, 'main', file, unlink);
    backup.transfer(3);
    backup.close();
    assert.equal(fs.existsSync(file), !unlink, `unlink ${unlink}`);
  }
});

test('closing the source closes its backups', (t) => {
  const dir = tempDir(t);
  const source = tenPages();
  const unlinked = path.join(dir, 'unlinked.db');
  const kept = path.join(dir, 'kept.db');
  const first = source.backup(source, 'main', unlinked, true);
  const second = source.backup(source, 'main', kept, false);
  first.transfer(2);
  second.transfer(2);
  source.close();
  assert.equal(fs.existsSync(unlinked), false);
  assert.equal(fs.existsSync(kept), true);
  assert.throws(() => first.transfer(1), { name: 'TypeError', message: 'The database connection is not open' });
  assert.equal(first.close(), first);
});

test('a locked source fails the step, the backup stays live, and the copy finishes later', (t) => {
  const dir = tempDir(t);
  const sourceFile = path.join(dir, 'source.db');
  const source = open(sourceFile);
  source.exec("CREATE TABLE t (x); INSERT INTO t VALUES ('a')");
  const writer = open(sourceFile);
  writer.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES ('b')");
  const backup = source.backup(source, 'main', path.join(dir, 'copy.db'), false);
  // Nothing was copied, so the counts read 0 and 0 here: as progress they
  // would have looked like a finished copy.
  assert.throws(() => backup.transfer(-1), { name: 'SqliteError', code: 'SQLITE_BUSY' });
  writer.exec('COMMIT');
  assert.equal(backup.transfer(-1).done, true);
  backup.close();
  const copy = open(path.join(dir, 'copy.db'));
  assert.deepEqual(copy.prepare('SELECT x FROM t', copy, false, false).pluck().all(), ['a', 'b']);
});

test('backup checks its arguments and the source state', (t) => {
  const db = new native.Database(':memory:', 'm', true, false, false, 0, null, null);
  const cases = [
    [['x', 'main', 'f', false], 'Expected first argument to be an object'],
    [[db, 1, 'f', false], 'Expected second argument to be a string'],
    [[db, 'main', null, false], 'Expected third argument to be a string'],
    [[db, 'main', 'f', 'no'], 'Expected fourth argument to be a boolean'],
  ];
  for (const [args, message] of cases) assert.throws(() => db.backup(...args), { name: 'TypeError', message });
  const file = path.join(tempDir(t), 'never.db');
  assert.throws(() => db.backup(db, 'nope', file, true), { name: 'SqliteError', code: 'SQLITE_ERROR' });
  assert.throws(() => db.backup(db, 'main', path.join(file, 'sub', 'x.db'), true), { name: 'SqliteError', code: 'SQLITE_CANTOPEN' });
  db.close();
  assert.throws(() => db.backup(db, 'main', file, true), { name: 'TypeError', message: 'The database connection is not open' });
});

test('the JavaScript driver copies a chunk per turn of the event loop', async (t) => {
  const source = new Database();
  source.exec('PRAGMA auto_vacuum = NONE; CREATE TABLE t (x)');
  const insert = source.prepare('INSERT INTO t VALUES (?)');
  while (source.pragma('page_count', { simple: true }) < 10) insert.run('x'.repeat(3000));
  const file = path.join(tempDir(t), 'driven.db');
  const seen = [];
  const done = await source.backup(file, { pagesPerStep: 3, progress: (p) => seen.push(p.remainingPages) });
  assert.deepEqual(done, { totalPages: 10, remainingPages: 0, done: true });
  assert.deepEqual(seen, [7, 4, 1]);
  assert.equal(new Database(file).pragma('page_count', { simple: true }), 10);
  await assert.rejects(source.backup(path.join(file, 'not-a-dir', 'x.db')), { code: 'SQLITE_CANTOPEN' });
});
