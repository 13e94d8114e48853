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

test('a step that meets another connection\'s lock reports busy; the source\'s own write throws SQLITE_LOCKED', (t) => {
  const dir = tempDir(t);
  const sourceFile = path.join(dir, 'source.db');
  const source = open(sourceFile);
  source.exec("CREATE TABLE t (x); INSERT INTO t VALUES ('a')");
  const cases = [
    // who writes, what the step meets (null: a busy step)
    ['writer', open(sourceFile), null],
    ['source', source, { name: 'SqliteError', code: 'SQLITE_LOCKED' }],
  ];
  for (const [who, holder, error] of cases) {
    holder.exec(`BEGIN EXCLUSIVE; INSERT INTO t VALUES ('${who}')`);
    const file = path.join(dir, `copy-${who}.db`);
    const backup = source.backup(source, 'main', file, false);
    // Nothing was copied, so the counts read 0 and 0: only `done` tells
    // this from a finished copy.
    if (error) assert.throws(() => backup.transfer(-1), error, who);
    else assert.deepEqual(backup.transfer(-1), { totalPages: 0, remainingPages: 0, done: false }, who);
    assert.equal(backup.lastStepBusy, error === null, who);
    holder.exec('COMMIT');
    assert.equal(backup.transfer(-1).done, true, who);
    assert.equal(backup.lastStepBusy, false, who);
    backup.close();
    assert.deepEqual(rowsOf(file), rowsOf(sourceFile), who);
  }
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

// A file database with one table holding `rows`, closed again.
function fileWithRows(file, rows) {
  const db = open(file);
  db.exec('CREATE TABLE t (x)');
  const insert = db.prepare('INSERT INTO t VALUES (?)', db, false, false);
  for (const row of rows) insert.run(row);
  db.close();
}

function rowsOf(file) {
  const db = open(file);
  const rows = db.prepare('SELECT x FROM t', db, false, false).pluck().all();
  db.close();
  return rows;
}

test('a backup onto a file of the source database is refused, by any name', async (t) => {
  const dir = tempDir(t);
  const sourceFile = path.join(dir, 'live.db');
  fileWithRows(sourceFile, ['kept']);
  fs.linkSync(sourceFile, path.join(dir, 'hard.db'));
  fs.symlinkSync(sourceFile, path.join(dir, 'soft.db'));
  fs.mkdirSync(path.join(dir, 'sub'));
  const source = new Database(sourceFile);
  const names = [
    sourceFile,
    path.join(dir, 'sub', '..', 'live.db'),
    path.relative(process.cwd(), sourceFile),
    path.join(dir, 'hard.db'),
    path.join(dir, 'soft.db'),
    `file:${sourceFile}`,
    `file:${sourceFile}?mode=rw`,
  ];
  for (const name of names) {
    await assert.rejects(source.backup(name), { name: 'TypeError', message: 'The backup destination is a file of the source database' }, name);
  }
  // Its journal, its WAL and the file of an attached schema are its files too.
  source.exec('PRAGMA journal_mode = WAL');
  source.exec(`ATTACH ${JSON.stringify(path.join(dir, 'other.db')).replace(/"/g, "'")} AS other; CREATE TABLE other.o (x)`);
  source.exec("INSERT INTO t VALUES ('wal')");
  for (const name of [`${sourceFile}-wal`, `${sourceFile}-shm`, path.join(dir, 'other.db')]) {
    assert.equal(fs.existsSync(name), true, name);
    await assert.rejects(source.backup(name), { name: 'TypeError' }, name);
  }
  assert.deepEqual(source.prepare('SELECT x FROM t').pluck().all(), ['kept', 'wal']);
  source.close();
  assert.deepEqual(rowsOf(sourceFile), ['kept', 'wal']);
});

// Follows the steps of the backups that the JavaScript driver runs, as the
// native step reports them; onBusy(n) runs right after the nth busy step.
function watchSteps(t) {
  const transfer = native.Backup.prototype.transfer;
  const seen = { busy: 0, copied: 0, onBusy: () => {} };
  native.Backup.prototype.transfer = function watched(pages) {
    const state = transfer.call(this, pages);
    if (this.lastStepBusy) seen.onBusy(++seen.busy);
    else if (!state.done) seen.copied++;
    return state;
  };
  t.after(() => { native.Backup.prototype.transfer = transfer; });
  return seen;
}

test('the JavaScript driver waits out another connection\'s lock, up to busyTimeout', async (t) => {
  const seen = watchSteps(t);
  const cases = [
    // lock on, released after the third busy step, rows of the destination after
    ['source', true, ['a', 'held']],
    ['destination', true, ['a']],
    ['source', false, null],
    ['destination', false, ['old']],
  ];
  for (const [lock, release, rows] of cases) {
    const name = `${lock} ${release ? 'released' : 'held'}`;
    const dir = tempDir(t);
    const sourceFile = path.join(dir, 'source.db');
    const target = path.join(dir, 'copy.db');
    fileWithRows(sourceFile, ['a']);
    if (lock === 'destination') fileWithRows(target, ['old']);
    // timeout 0: a step never waits in SQLite's busy handler, only between steps.
    const source = new Database(sourceFile, { timeout: 0 });
    const holder = new Database(lock === 'source' ? sourceFile : target);
    holder.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES ('held')");
    const end = lock === 'source' ? 'COMMIT' : 'ROLLBACK';
    Object.assign(seen, { busy: 0, copied: 0, onBusy: (n) => { if (release && n === 3) holder.exec(end); } });
    let progressCalls = 0;
    const started = performance.now();
    const options = { pagesPerStep: 1, progress: () => progressCalls++ };
    if (release) {
      assert.equal((await source.backup(target, options)).done, true, name);
      assert.equal(seen.busy, 3, name);
    } else {
      await assert.rejects(source.backup(target, { ...options, busyTimeout: 400 }), { name: 'SqliteError', code: 'SQLITE_BUSY' }, name);
      assert.ok(performance.now() - started >= 400, `${name}: gave up before busyTimeout`);
      assert.ok(seen.busy >= 2, `${name}: not tried again`);
      holder.exec(end);
    }
    assert.equal(progressCalls, seen.copied, `${name}: busy steps are not progress`);
    assert.deepEqual(fs.existsSync(target) ? rowsOf(target) : null, rows, name);
    holder.close();
    source.close();
  }
  const source = new Database();
  for (const [busyTimeout, error] of [[-1, TypeError], [1.5, TypeError], ['5', TypeError], [2 ** 31, RangeError]]) {
    assert.throws(() => source.backup('never.db', { busyTimeout }), error, String(busyTimeout));
  }
  source.close();
});

test('a source locked by its own write transaction rejects the backup at once; nothing is left behind', async (t) => {
  const dir = tempDir(t);
  const source = new Database(path.join(dir, 'source.db'));
  source.exec("CREATE TABLE t (x); INSERT INTO t VALUES ('a')");
  source.exec("BEGIN; INSERT INTO t VALUES ('b')");
  const target = path.join(dir, 'copy.db');
  await assert.rejects(source.backup(target), { name: 'SqliteError', code: 'SQLITE_LOCKED' });
  assert.equal(fs.existsSync(target), false, 'the file the backup made is gone');
  source.exec('COMMIT');
  assert.equal((await source.backup(target)).done, true);
  assert.deepEqual(rowsOf(target), ['a', 'b']);
});

test('giving up keeps a destination that existed, with its old content; deletes one the backup made', (t) => {
  const dir = tempDir(t);
  const source = tenPages();
  const existing = path.join(dir, 'existing.db');
  fileWithRows(existing, ['old', 'older']);
  const made = path.join(dir, 'made.db');
  for (const file of [existing, made]) {
    const backup = source.backup(source, 'main', file, true);
    assert.deepEqual(backup.transfer(3), { totalPages: 10, remainingPages: 7, done: false });
    backup.close();
  }
  assert.deepEqual(rowsOf(existing), ['old', 'older']);
  assert.equal(fs.existsSync(made), false);
  // An empty file that existed is kept too.
  const empty = path.join(dir, 'empty.db');
  fs.writeFileSync(empty, '');
  const backup = source.backup(source, 'main', empty, true);
  backup.transfer(1);
  backup.close();
  assert.equal(fs.existsSync(empty), true);
});

test('the JavaScript driver deletes only a file it made when it gives up', async (t) => {
  const dir = tempDir(t);
  const source = new Database();
  source.exec('PRAGMA auto_vacuum = NONE; CREATE TABLE t (x)');
  const insert = source.prepare('INSERT INTO t VALUES (?)');
  while (source.pragma('page_count', { simple: true }) < 10) insert.run('x'.repeat(3000));
  const stop = () => { throw new Error('given up'); };
  const existing = path.join(dir, 'existing.db');
  fileWithRows(existing, ['old']);
  await assert.rejects(source.backup(existing, { pagesPerStep: 2, progress: stop }), { message: 'given up' });
  assert.deepEqual(rowsOf(existing), ['old']);
  const made = path.join(dir, 'made.db');
  await assert.rejects(source.backup(made, { pagesPerStep: 2, progress: stop }), { message: 'given up' });
  assert.equal(fs.existsSync(made), false);
});

test('a backup that cannot start deletes only a destination it made', (t) => {
  const dir = tempDir(t);
  const db = open();
  const made = path.join(dir, 'made.db');
  assert.throws(() => db.backup(db, 'nope', made, true), { name: 'SqliteError', code: 'SQLITE_ERROR' });
  assert.equal(fs.existsSync(made), false);
  const existing = path.join(dir, 'existing.db');
  fileWithRows(existing, ['old']);
  assert.throws(() => db.backup(db, 'nope', existing, true), { name: 'SqliteError', code: 'SQLITE_ERROR' });
  assert.deepEqual(rowsOf(existing), ['old']);
});

test('transfer from a callback of the source connection is refused', () => {
  const db = open();
  const backup = db.backup(db, 'main', ':memory:', false);
  db.function((x) => {
    assert.throws(() => backup.transfer(-1), { name: 'TypeError', message: 'This database connection is busy executing a query' });
    return x;
  }, 'during', 1, 0, false, false);
  assert.equal(db.prepare('SELECT during(5)', db, false, false).pluck().get(), 5);
  assert.equal(backup.transfer(-1).done, true);
  backup.close();
});
