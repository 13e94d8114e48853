'use strict';
// The two peers of the benchmark (this module through its JavaScript layer,
// and node:sqlite) behind the calls they share, and the workloads, written
// once for both. sqlite_bench_native does the same in plain C++.

const SCHEMA = 'CREATE TABLE t (id INTEGER PRIMARY KEY, text TEXT, real REAL)';

// Set on a new, empty file, so that the page size and auto-vacuum mode hold.
// Explicit for both peers, because their SQLite builds have other defaults.
const PRAGMAS = [
  'PRAGMA page_size = 4096',
  'PRAGMA auto_vacuum = NONE',
  'PRAGMA journal_mode = WAL',
  'PRAGMA synchronous = NORMAL',
  'PRAGMA cache_size = -16000',
  'PRAGMA foreign_keys = ON',
  'PRAGMA temp_store = MEMORY',
];

function prepareFile(db) {
  for (const pragma of PRAGMAS) db.exec(pragma);
  db.exec(SCHEMA);
  db.function('add_one', { deterministic: true }, (x) => x + 1);
  db.aggregate('sum_of', { start: 0, step: (sum, x) => sum + x, deterministic: true });
}

function peer(name, db, rows) {
  prepareFile(db);
  return {
    name,
    db,
    rows,
    select: db.prepare('SELECT id, text, real FROM t'),
    lookup: db.prepare('SELECT id, text, real FROM t WHERE id = ?'),
    callFunction: db.prepare('SELECT count(add_one(id)) AS n FROM t'),
    callAggregate: db.prepare('SELECT sum_of(id) AS n FROM t'),
    insert: null,
    close() {
      db.close();
    },
  };
}

function openModule(file, rows) {
  const Database = require('../lib');
  return peer('module', new Database(file), rows);
}

function openNodeSqlite(file, rows) {
  const { DatabaseSync } = require('node:sqlite');
  return peer('node:sqlite', new DatabaseSync(file), rows);
}

// Passes over the table per timed run, so that each timed run lasts long
// enough (a few hundred milliseconds at 300,000 rows) for processor time to
// measure it well; sqlite_bench_native makes as many.
const PASSES = { all: 2, iterate: 2, function: 8, aggregate: 8 };

function passes(name, run) {
  const count = PASSES[name];
  return (p) => {
    let total = 0;
    for (let k = 0; k < count; k++) total += run(p);
    return total;
  };
}

// Each run returns a value that proves it did the whole work.
const WORKLOADS = [
  {
    name: 'insert',
    // Outside the timed part: an empty table and its statement.
    setup(p) {
      p.db.exec('DROP TABLE t');
      p.db.exec(SCHEMA);
      p.insert = p.db.prepare('INSERT INTO t VALUES (?, ?, ?)');
    },
    run(p) {
      const insert = p.insert;
      let changes = 0;
      p.db.exec('BEGIN');
      for (let i = 1; i <= p.rows; i++) changes += insert.run(i, `text-${i}`, i * 0.5).changes;
      p.db.exec('COMMIT');
      return changes;
    },
    expect: (rows) => rows,
  },
  {
    name: 'all',
    run: passes('all', (p) => p.select.all().length),
    expect: (rows) => rows * PASSES.all,
  },
  {
    name: 'iterate',
    run: passes('iterate', (p) => {
      let seen = 0;
      for (const row of p.select.iterate()) seen += row.text.length > 0 ? 1 : 0;
      return seen;
    }),
    expect: (rows) => rows * PASSES.iterate,
  },
  {
    name: 'get',
    run(p) {
      const lookup = p.lookup;
      const rows = p.rows;
      let found = 0;
      // 7919 is prime and no factor of the row counts used, so every row is
      // read once, in an order that defeats any locality.
      for (let i = 0; i < rows; i++) found += lookup.get(((i * 7919) % rows) + 1) !== undefined ? 1 : 0;
      return found;
    },
    expect: (rows) => rows,
  },
  {
    name: 'function',
    run: passes('function', (p) => p.callFunction.get().n),
    expect: (rows) => rows * PASSES.function,
  },
  {
    name: 'aggregate',
    run: passes('aggregate', (p) => p.callAggregate.get().n),
    expect: (rows) => ((rows * (rows + 1)) / 2) * PASSES.aggregate,
  },
];

module.exports = { SCHEMA, PRAGMAS, PASSES, WORKLOADS, peer, openModule, openNodeSqlite };
