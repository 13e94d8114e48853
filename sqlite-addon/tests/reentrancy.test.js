'use strict';
// JavaScript that the module runs in the middle of its own work (parameter
// getters and Proxy traps, user functions, aggregates, table factories and
// generators, the verbose logger) tries everything a program can do to the
// connection it runs inside. Every such attempt must fail cleanly while the
// outer operation finishes with the right result, and the database must stay
// open and usable.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Database, native } = require('./helpers');

const BUSY = 'This database connection is busy executing a query';

// One database as the test sees it: through the JavaScript layer or directly
// through the native class (needed where the layer puts its own code between
// the module and the callback).
function layerDb(options) {
  const db = new Database(':memory:', options);
  return {
    db,
    close: () => db.close(),
    table: () => db.table('vt', { columns: ['v'], rows: function* rows() { yield [1]; } }),
    prepare: (sql = 'SELECT 1') => db.prepare(sql),
    exec: () => db.exec('SELECT 1'),
    isOpen: () => db.open,
    usable: () => db.prepare('SELECT 41 + 1 AS v').get().v === 42,
  };
}

function nativeDb() {
  const db = new native.Database(':memory:', 'memory', true, false, false, 0, null, null);
  return {
    db,
    close: () => db.close(),
    table: () => db.table(() => ['CREATE TABLE x(v)', function* rows() { yield [1]; }, [], 0, false], 'vt', true),
    prepare: (sql = 'SELECT 1') => db.prepare(sql, db, false, false),
    exec: () => db.exec('SELECT 1'),
    isOpen: () => db.open,
    usable: () => db.prepare('SELECT 41 + 1 AS v', db, false, false).get().v === 42,
  };
}

// What a callback does (X). Each returns what it observed; "throw" throws.
const actions = {
  'close the database': (ctx) => ctx.close(),
  're-register the virtual table module': (ctx) => ctx.table(),
  're-enter the same statement': (ctx) => ctx.reEnter(),
  'prepare another statement': (ctx) => ctx.prepare(),
  'exec a script': (ctx) => ctx.exec(),
  'construct every class': () => [
    () => new native.Statement(),
    () => new native.StatementIterator(),
    () => new native.Backup(),
  ].map((construct) => {
    try {
      construct();
      return 'constructed';
    } catch (error) {
      return `${error.name}: ${error.message}`;
    }
  }),
  throw: () => {
    throw new Error('thrown by the callback');
  },
  // The array run() reads its counts from is the layer's alone: a callback
  // that reaches for it finds nothing to detach or forge.
  'reach for the run counts': () => {
    const take = native.takeRunCounts;
    return typeof take === 'function' && take() !== undefined ? 'taken' : 'out of reach';
  },
};

const refusedConstructions = [
  'TypeError: Statements can only be constructed by the db.prepare() method',
  'TypeError: Disabled constructor',
  'TypeError: Disabled constructor',
];

// During which operation (Y). Each sets up a database whose callback calls
// fire() once the operation is under way, and returns the operation, its
// expected result and how to re-enter the running statement.
const routes = {
  'run(), object member getter': (fire) => {
    const ctx = layerDb();
    ctx.db.exec('CREATE TABLE t (a, b)');
    const st = ctx.db.prepare('INSERT INTO t VALUES (:a, :b)');
    ctx.reEnter = () => st.run({ a: 9, b: 9 });
    ctx.operation = () => {
      st.run({ get a() { fire(); return 1; }, b: 2 });
      return ctx.db.prepare('SELECT a, b FROM t').all();
    };
    ctx.expected = [{ a: 1, b: 2 }];
    return ctx;
  },
  'run(), array element getter': (fire) => {
    const ctx = layerDb();
    ctx.db.exec('CREATE TABLE t (a, b)');
    const st = ctx.db.prepare('INSERT INTO t VALUES (?, ?)');
    ctx.reEnter = () => st.run(9, 9);
    ctx.operation = () => {
      const values = [0, 2];
      Object.defineProperty(values, 0, { get() { fire(); return 1; } });
      st.run(values);
      return ctx.db.prepare('SELECT a, b FROM t').all();
    };
    ctx.expected = [{ a: 1, b: 2 }];
    return ctx;
  },
  'get(), Proxy get trap': (fire) => {
    const ctx = layerDb();
    const st = ctx.db.prepare('SELECT :a + :b AS s');
    ctx.reEnter = () => st.get({ a: 0, b: 0 });
    ctx.operation = () => st.get(new Proxy({ a: 1, b: 2 }, {
      get(target, key) { fire(); return target[key]; },
    }));
    ctx.expected = { s: 3 };
    return ctx;
  },
  'get(), Proxy getOwnPropertyDescriptor trap': (fire) => {
    const ctx = layerDb();
    const st = ctx.db.prepare('SELECT :a AS a');
    ctx.reEnter = () => st.get({ a: 0 });
    ctx.operation = () => st.get(new Proxy({ a: 5 }, {
      getOwnPropertyDescriptor(target, key) { fire(); return Reflect.getOwnPropertyDescriptor(target, key); },
    }));
    ctx.expected = { a: 5 };
    return ctx;
  },
  'all(), object member getter': (fire) => {
    const ctx = layerDb();
    const st = ctx.db.prepare('SELECT :a AS x UNION ALL SELECT 2');
    ctx.reEnter = () => st.all({ a: 0 });
    ctx.operation = () => st.all({ get a() { fire(); return 1; } });
    ctx.expected = [{ x: 1 }, { x: 2 }];
    return ctx;
  },
  'iterate(), object member getter': (fire) => {
    const ctx = layerDb();
    const st = ctx.db.prepare('SELECT :a AS x UNION ALL SELECT 2');
    ctx.reEnter = () => st.iterate({ a: 0 }).return();
    ctx.operation = () => [...st.iterate({ get a() { fire(); return 1; } })];
    ctx.expected = [{ x: 1 }, { x: 2 }];
    return ctx;
  },
  'iterate() in pluck mode, array element getter': (fire) => {
    const ctx = layerDb();
    const st = ctx.db.prepare('SELECT ? AS x UNION ALL SELECT ?').pluck();
    ctx.reEnter = () => st.iterate(0, 0).return();
    ctx.operation = () => {
      const values = [0, 2];
      Object.defineProperty(values, 0, { get() { fire(); return 1; } });
      return [...st.iterate(values)];
    };
    ctx.expected = [1, 2];
    return ctx;
  },
  'bind(), object member getter': (fire) => {
    const ctx = layerDb();
    const st = ctx.db.prepare('SELECT :a AS a, :b AS b');
    ctx.reEnter = () => st.get();
    ctx.operation = () => st.bind({ get a() { fire(); return 1; }, b: 2 }).get();
    ctx.expected = { a: 1, b: 2 };
    return ctx;
  },
  'get() in expand mode, object member getter': (fire) => {
    const ctx = layerDb();
    ctx.db.exec('CREATE TABLE t (a); INSERT INTO t VALUES (7)');
    const st = ctx.db.prepare('SELECT t.a, :b AS b FROM t').expand();
    ctx.reEnter = () => st.get({ b: 0 });
    ctx.operation = () => st.get({ get b() { fire(); return 1; } });
    ctx.expected = { t: { a: 7 }, $: { b: 1 } };
    return ctx;
  },
  'user function, during get()': (fire) => {
    const ctx = layerDb();
    ctx.db.function('hook', () => { fire(); return 7; });
    const st = ctx.db.prepare('SELECT hook() AS v');
    ctx.reEnter = () => st.get();
    ctx.operation = () => st.get();
    ctx.expected = { v: 7 };
    return ctx;
  },
  'user function, during an iterator step': (fire) => {
    const ctx = layerDb();
    ctx.db.function('hook', (x) => { if (x === 2) fire(); return x; });
    const st = ctx.db.prepare('SELECT hook(value) AS v FROM json_each(\'[1,2,3]\')');
    ctx.reEnter = () => st.all();
    ctx.operation = () => [...st.iterate()];
    ctx.expected = [{ v: 1 }, { v: 2 }, { v: 3 }];
    return ctx;
  },
  'aggregate start and step, during all()': (fire) => {
    const ctx = layerDb();
    ctx.db.aggregate('agg', {
      start: () => { fire(); return 0; },
      step: (total, x) => { fire(); return total + x; },
    });
    const st = ctx.db.prepare('SELECT agg(value) AS v FROM json_each(\'[1,2,3]\')');
    ctx.reEnter = () => st.all();
    ctx.operation = () => st.all();
    ctx.expected = [{ v: 6 }];
    return ctx;
  },
  'aggregate result, during get()': (fire) => {
    const ctx = layerDb();
    ctx.db.aggregate('agg', { start: 0, step: (total, x) => total + x, result: (total) => { fire(); return total * 10; } });
    const st = ctx.db.prepare('SELECT agg(value) AS v FROM json_each(\'[1,2]\')');
    ctx.reEnter = () => st.get();
    ctx.operation = () => st.get();
    ctx.expected = { v: 30 };
    return ctx;
  },
  'window aggregate inverse, during iterate()': (fire) => {
    const ctx = layerDb();
    ctx.db.aggregate('wsum', {
      start: 0,
      step: (total, x) => total + x,
      inverse: (total, x) => { fire(); return total - x; },
    });
    const st = ctx.db.prepare(
      'SELECT wsum(value) OVER (ORDER BY key ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS v FROM json_each(\'[1,2,3]\')');
    ctx.reEnter = () => st.all();
    ctx.operation = () => [...st.iterate()];
    ctx.expected = [{ v: 1 }, { v: 3 }, { v: 5 }];
    return ctx;
  },
  'virtual table factory, during prepare()': (fire) => {
    const ctx = nativeDb();
    const sql = 'SELECT v FROM vt';
    ctx.db.table(() => {
      fire();
      return ['CREATE TABLE x(v)', function* rows() { yield [1]; }, [], 0, false];
    }, 'vt', true);
    ctx.reEnter = () => ctx.prepare(sql);
    ctx.operation = () => ctx.prepare(sql).all();
    ctx.expected = [{ v: 1 }];
    return ctx;
  },
  'table-valued function, parameters element getter during prepare()': (fire) => {
    const ctx = layerDb();
    const sql = 'SELECT v FROM vt(5)';
    const parameters = ['p'];
    let armed = false;
    Object.defineProperty(parameters, 0, { get() { if (armed) fire(); return 'p'; } });
    ctx.db.table('vt', { columns: ['v'], parameters, rows: function* rows(p) { yield { v: p }; } });
    ctx.reEnter = () => ctx.prepare(sql);
    ctx.operation = () => {
      armed = true;
      return ctx.prepare(sql).all();
    };
    ctx.expected = [{ v: 5 }];
    return ctx;
  },
  'virtual table generator, during iterate()': (fire) => {
    const ctx = layerDb();
    ctx.db.table('vt', { columns: ['v'], rows: function* rows() { yield [1]; fire(); yield [2]; } });
    const st = ctx.db.prepare('SELECT v FROM vt');
    ctx.reEnter = () => st.all();
    ctx.operation = () => [...st.iterate()];
    ctx.expected = [{ v: 1 }, { v: 2 }];
    return ctx;
  },
  'verbose logger, during run()': (fire) => {
    let armed = false;
    const ctx = layerDb({ verbose: () => { if (armed) fire(); } });
    ctx.db.exec('CREATE TABLE t (a)');
    const st = ctx.db.prepare('INSERT INTO t VALUES (?)');
    ctx.reEnter = () => st.run(9);
    ctx.operation = () => {
      armed = true;
      try {
        st.run(1);
      } finally {
        armed = false;
      }
      return ctx.db.prepare('SELECT a FROM t').all();
    };
    ctx.expected = [{ a: 1 }];
    return ctx;
  },
  'verbose logger, during exec()': (fire) => {
    let armed = false;
    const ctx = layerDb({ verbose: () => { if (armed) fire(); } });
    ctx.reEnter = () => ctx.db.exec('CREATE TABLE u (a)');
    ctx.operation = () => {
      armed = true;
      try {
        ctx.db.exec('CREATE TABLE t (a); INSERT INTO t VALUES (1)');
      } finally {
        armed = false;
      }
      return ctx.db.prepare('SELECT a FROM t').all();
    };
    ctx.expected = [{ a: 1 }];
    return ctx;
  },
  'verbose logger, during the first iterator step': (fire) => {
    let armed = false;
    const ctx = layerDb({ verbose: () => { if (armed) fire(); } });
    const st = ctx.db.prepare('SELECT 1 AS v');
    ctx.reEnter = () => st.get();
    ctx.operation = () => {
      armed = true;
      try {
        return [...st.iterate()];
      } finally {
        armed = false;
      }
    };
    ctx.expected = [{ v: 1 }];
    return ctx;
  },
};

for (const [routeName, route] of Object.entries(routes)) {
  for (const [actionName, action] of Object.entries(actions)) {
    test(`callback does "${actionName}" during ${routeName}`, () => {
      const seen = [];
      let ctx = null;
      const fire = () => {
        if (actionName === 'throw') action(ctx);
        try {
          seen.push({ result: action(ctx) });
        } catch (error) {
          seen.push({ error });
        }
      };
      ctx = route(fire);
      if (actionName === 'throw') {
        assert.throws(ctx.operation, { message: 'thrown by the callback' });
      } else {
        assert.deepEqual(ctx.operation(), ctx.expected);
        assert.ok(seen.length > 0, 'the callback ran');
        for (const outcome of seen) {
          if (actionName === 'construct every class') {
            assert.deepEqual(outcome.result, refusedConstructions);
          } else if (actionName === 'reach for the run counts') {
            assert.equal(outcome.result, 'out of reach');
          } else {
            assert.ok(outcome.error, `${actionName} was refused`);
            assert.equal(outcome.error.name, 'TypeError');
            assert.equal(outcome.error.message, BUSY);
          }
        }
      }
      assert.equal(ctx.isOpen(), true);
      assert.equal(ctx.usable(), true);
      ctx.close();
      assert.equal(ctx.isOpen(), false);
    });
  }
}

test('row and record helpers that close the database or construct are refused', () => {
  // The helpers of initialize() run while a row is built. A program can hand
  // in its own; they get the same treatment as any callback.
  const { runNode, addonPath } = require('./helpers');
  const script = `
    const native = require(${JSON.stringify(addonPath)});
    class SqliteError extends Error { constructor(m, c) { super(m); this.code = c; } }
    const seen = [];
    let hook = () => {};
    const attempt = (f) => { try { f(); seen.push('done'); } catch (e) { seen.push(e.message); } };
    native.initialize(SqliteError, (...v) => v, (a, ...v) => { a.push(...v); },
      (...names) => { hook(); return (...values) => Object.fromEntries(names.map((n, i) => [n, values[i]])); },
      (value) => { hook(); return { value, done: false }; });
    const db = new native.Database(':memory:', 'm', true, false, false, 0, null, null);
    const st = db.prepare('SELECT 1 AS a UNION ALL SELECT 2', db, false, false);
    hook = () => { attempt(() => db.close()); attempt(() => new native.Statement()); attempt(() => new native.StatementIterator()); };
    const rows = [...st.iterate()];
    hook = () => {};
    console.log(JSON.stringify({ rows, seen, open: db.open }));
    db.close();
  `;
  const result = runNode(script);
  assert.equal(result.status, 0, result.stderr);
  const { rows, seen, open } = JSON.parse(result.stdout);
  assert.deepEqual(rows, [{ a: 1 }, { a: 2 }]);
  assert.equal(open, true);
  // The row function maker runs once, the record maker once per row; only
  // the record maker runs after the row is built, when closing is refused
  // by the open iterator.
  assert.ok(seen.length >= 6);
  for (let i = 0; i < seen.length; i += 3) {
    assert.equal(seen[i], BUSY);
    assert.equal(seen[i + 1], 'Statements can only be constructed by the db.prepare() method');
    assert.equal(seen[i + 2], 'Disabled constructor');
  }
});

test('the run counts never reach a script, and a buffer taken first cannot outlive its memory', () => {
  // A worker tries both ways a script has: traps set before loading (a
  // setter on Object.prototype, Float64Array's instanceof), and taking the
  // counts from the module itself before the layer does. What it gets is
  // moved to the main thread, which writes into it after the worker and its
  // module instance are gone.
  const { runNode, addonPath } = require('./helpers');
  const lib = require.resolve('../lib');
  const script = `
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const trapped = [];
      for (const name of ['runCounts', 'takeRunCounts']) {
        Object.defineProperty(Object.prototype, name, {
          set(value) { trapped.push(value); Object.defineProperty(this, name, { value, writable: true, configurable: true }); },
          configurable: true,
        });
      }
      const hasInstance = Function.prototype[Symbol.hasInstance];
      Object.defineProperty(Float64Array, Symbol.hasInstance, {
        value(value) { trapped.push(value); return hasInstance.call(this, value); },
      });
      const native = require(${JSON.stringify(addonPath)});
      const taken = native.takeRunCounts();
      const runCounted = native.Statement.prototype.runCounted;
      const Database = require(${JSON.stringify(lib)});
      const db = new Database();
      db.exec('CREATE TABLE t (a)');
      const insert = db.prepare('INSERT INTO t VALUES (?)');
      const results = [insert.run(1), insert.run(2)];
      const ours = trapped.filter((v) => ArrayBuffer.isView(v) && v.buffer === taken.buffer).length;
      const moved = taken.buffer.transfer();
      let detached;
      try { runCounted.call(insert, 3); } catch (error) { detached = error.name + ': ' + error.message; }
      const rows = db.prepare('SELECT count(*) AS n FROM t').get().n;
      db.close();
      parentPort.postMessage({ trapped: ours, results, detached, rows, moved }, [moved]);
    \`, { eval: true });
    let report;
    worker.on('message', (message) => { report = message; });
    worker.on('exit', () => {
      const counts = new Float64Array(report.moved);
      for (let i = 0; i < 100000; i++) counts[i % 2] += i;
      global.gc?.();
      delete report.moved;
      console.log(JSON.stringify({ ...report, length: counts.length }));
    });
  `;
  const result = runNode(script);
  assert.equal(result.status, 0, result.stderr);
  const report = JSON.parse(result.stdout);
  assert.deepEqual(report, {
    trapped: 0,
    // The layer found the counts taken and uses the native run().
    results: [{ changes: 1, lastInsertRowid: 1 }, { changes: 1, lastInsertRowid: 2 }],
    detached: 'TypeError: The run counts buffer was detached',
    // The statement ran; only its counts had nowhere to go.
    rows: 3,
    length: 2,
  });
});

test('toString and valueOf of a parameter are never called; such a value is refused', () => {
  const db = new Database();
  const st = db.prepare('SELECT ? AS v');
  let called = 0;
  const tricky = Object.create({ toString() { called++; db.close(); return '1'; }, valueOf() { called++; db.close(); return 1; } });
  for (const args of [[tricky], [[tricky]]]) {
    assert.throws(() => st.get(...args), { name: 'TypeError', message: 'SQLite3 can only bind numbers, strings, bigints, buffers, and null' });
  }
  assert.throws(() => db.prepare(tricky), { name: 'TypeError', message: 'Expected first argument to be a string' });
  assert.throws(() => db.exec(tricky), { name: 'TypeError', message: 'Expected first argument to be a string' });
  assert.equal(called, 0);
  assert.deepEqual(st.get(1), { v: 1 });
  db.close();
});

test('setters on Object.prototype and Array.prototype never run while results are built', () => {
  // In a process of its own: node's own code misbehaves with such setters in
  // place (and then leaves memory behind at exit, so leaks are not checked
  // there; memory errors still are).
  const { runNode, addonPath } = require('./helpers');
  const script = `
    const assert = require('node:assert/strict');
    process.env.MERBIT_SQLITE_ADDON = ${JSON.stringify(addonPath)};
    const Database = require(${JSON.stringify(require.resolve('../lib'))});
    let calls = 0;
    // Not "value": property descriptors themselves would stop working.
    const names = ['name', 'column', 'table', 'database', 'type', 'done', 'totalPages', 'remainingPages', 't', '$', 'a'];
    const db = new Database();
    db.exec('CREATE TABLE t (a INTEGER)');
    db.prepare('INSERT INTO t VALUES (1)').run();
    const columnsSt = db.prepare('SELECT a FROM t');
    const expandSt = db.prepare('SELECT t.a, 2 AS b FROM t').expand();
    const iterSt = db.prepare('SELECT a FROM t');
    for (const [proto, key] of [...names.map((n) => [Object.prototype, n]), [Array.prototype, '0']]) {
      Object.defineProperty(proto, key, { set() { calls++; db.close(); }, configurable: true });
    }
    const columns = columnsSt.columns();
    const expanded = expandSt.get();
    const iterator = iterSt.iterate();
    iterator.next();
    const end = iterator.next();
    const open = db.open;
    for (const key of names) delete Object.prototype[key];
    delete Array.prototype[0];
    assert.deepEqual(Object.keys(columns[0]), ['name', 'column', 'table', 'database', 'type']);
    assert.equal(columns[0].type, 'INTEGER');
    assert.equal(Object.hasOwn(columns, 0), true);
    assert.deepEqual(expanded, { t: { a: 1 }, $: { b: 2 } });
    assert.deepEqual(end, { value: undefined, done: true });
    assert.equal(calls, 0);
    assert.equal(open, true);
    db.close();
    console.log('checked');
  `;
  const asanOptions = (process.env.ASAN_OPTIONS ?? '').replace('detect_leaks=1', 'detect_leaks=0');
  const result = runNode(script, { env: { ASAN_OPTIONS: asanOptions } });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), 'checked');
});

test('a table or column named __proto__ in expand mode is an own member', () => {
  const db = new Database();
  db.exec('CREATE TABLE "__proto__" ("__proto__", b); INSERT INTO "__proto__" VALUES (1, 2)');
  const row = db.prepare('SELECT * FROM "__proto__"').expand().get();
  assert.deepEqual(Object.keys(row), ['__proto__']);
  assert.equal(Object.getPrototypeOf(row), Object.prototype);
  assert.equal(Object.hasOwn(row.__proto__, '__proto__'), true);
  assert.equal(row.__proto__.b, 2);
  db.close();
});

test('an aggregate cut short by an error runs its result function on a busy connection', () => {
  // A statement that fails in the middle of an aggregate makes SQLite finish
  // the unfinished group while it halts and resets the statement; for an
  // iterator that is after the step, when the iterator is already ending.
  const db = new Database();
  const seen = [];
  db.aggregate('agg', {
    start: 0,
    step: (total, x) => total + x,
    result: (total) => {
      try { db.close(); seen.push('closed'); } catch (error) { seen.push(error.message); }
      try { new native.StatementIterator(); } catch (error) { seen.push(error.message); }
      return total;
    },
  });
  const sql = "SELECT agg(value), sum(abs(CASE WHEN value = 3 THEN -9223372036854775808 ELSE 1 END)) FROM json_each('[1,2,3]')";
  const iterator = db.prepare(sql).iterate();
  assert.throws(() => iterator.next(), { name: 'SqliteError', message: 'integer overflow' });
  assert.deepEqual(iterator.next(), { value: undefined, done: true });
  assert.throws(() => db.prepare(sql).get(), { name: 'SqliteError', message: 'integer overflow' });
  assert.deepEqual(seen, [BUSY, 'Disabled constructor', BUSY, 'Disabled constructor']);
  assert.equal(db.open, true);
  db.close();
  assert.equal(db.open, false);
});

test('close() that SQLite refuses throws and leaves the database open', () => {
  const { extensionPath } = require('./helpers');
  const db = new Database();
  db.exec('CREATE TABLE t (a); INSERT INTO t VALUES (1)');
  // The extension keeps a statement of its own open, as unfinished work
  // inside SQLite would.
  db.loadExtension(extensionPath, 'sqlite3_holdstatement_init');
  const before = db.prepare('SELECT a FROM t');
  assert.throws(() => db.close(), { name: 'SqliteError', code: 'SQLITE_BUSY' });
  assert.equal(db.open, true);
  assert.throws(() => before.get(), { name: 'TypeError', message: 'The database connection is not open' });
  assert.deepEqual(db.prepare('SELECT a FROM t').get(), { a: 1 });
  db.prepare('SELECT release_statement()').get();
  db.close();
  assert.equal(db.open, false);
});

test('exec refuses a text with a NUL character before running any of it', () => {
  const db = new Database();
  for (const text of ['CREATE TABLE a (x);\0CREATE TABLE b (x)', 'CREATE TABLE a (x);\0', '\0']) {
    assert.throws(() => db.exec(text), { name: 'TypeError', message: 'The supplied SQL string contains a NUL character' });
  }
  assert.deepEqual(db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'").pluck().all(), []);
  db.exec('CREATE TABLE a (x)');
  db.close();
  assert.throws(() => db.exec('\0'), { name: 'TypeError', message: 'The supplied SQL string contains a NUL character' });
});

test('a worker terminated in the middle of a call leaves nothing behind', async () => {
  // Each worker signals from inside a callback and then spins until it is
  // terminated there; its environment's cleanup must then close everything
  // (the sanitizer build reports any leak or bad access at exit).
  const { Worker } = require('node:worker_threads');
  const layer = JSON.stringify(require.resolve('../lib'));
  const spin = "parentPort.postMessage('inside'); for (;;) {}";
  // [registration, call]: an iterator of the database stays open between
  // the two, and registering is refused while one is.
  const routes = {
    'user function': [`db.function('f', () => { ${spin} });`, "db.prepare('SELECT f()').get();"],
    'parameter getter': ['', `db.prepare('SELECT :a').get({ get a() { ${spin} } });`],
    'array element getter of iterate()': ['', `const v = [0]; Object.defineProperty(v, 0, { get() { ${spin} } }); db.prepare('SELECT ?').iterate(v);`],
    'aggregate step': [`db.aggregate('g', { start: 0, step: (total, x) => { ${spin} } });`, "db.prepare(\"SELECT g(value) FROM json_each('[1,2]')\").all();"],
    'table generator': [`db.table('vt', { columns: ['v'], rows: function* () { yield [1]; ${spin} } });`, "for (const r of db.prepare('SELECT v FROM vt').iterate()) {}"],
    'table factory': [`db.table('vt', { columns: ['v'], parameters: Object.defineProperty(['p'], 0, { get() { if (globalThis.armed) { ${spin} } return 'p'; } }), rows: function* () {} }); globalThis.armed = true;`, "db.prepare('SELECT v FROM vt(1)');"],
    'verbose logger': ['', `const d = new Database(':memory:', { verbose: () => { ${spin} } }); d.exec('SELECT 1');`],
    'backup progress': ['', `db.backup(require('node:path').join(require('node:os').tmpdir(), 'sqlite-addon-terminated-' + process.pid + '.db'), { pagesPerStep: 1, progress: () => { ${spin} } });`],
  };
  for (const [name, [registration, call]] of Object.entries(routes)) {
    const script = `
      const { parentPort } = require('node:worker_threads');
      const Database = require(${layer});
      const db = new Database();
      db.exec('CREATE TABLE t (x); INSERT INTO t VALUES (zeroblob(100000))');
      ${registration}
      const open = db.prepare('SELECT 1 UNION ALL SELECT 2').iterate();
      open.next();
      ${call}
    `;
    const worker = new Worker(script, { eval: true });
    const exited = new Promise((resolve, reject) => {
      worker.once('exit', resolve);
      worker.once('error', reject);
    });
    await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
    assert.equal(await exited, 1, name);
  }
  const fs = require('node:fs');
  const os = require('node:os');
  for (const file of fs.readdirSync(os.tmpdir())) {
    if (file.startsWith('sqlite-addon-terminated-')) fs.rmSync(require('node:path').join(os.tmpdir(), file), { force: true });
  }
});
