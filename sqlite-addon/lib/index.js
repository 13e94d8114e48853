'use strict';
// The JavaScript face of sqlite-addon: loads the native module, hands it the
// helpers it builds errors, arrays, rows and iterator records with, and offers
// a Database class over the native one.

const fs = require('node:fs');
const path = require('node:path');

function locateNativeModule() {
  const fromEnv = process.env.MERBIT_SQLITE_ADDON;
  if (fromEnv) return path.resolve(fromEnv);
  const root = path.join(__dirname, '..');
  const candidates = [
    path.join(root, 'sqlite_addon.node'),
    path.join(root, '..', 'build', 'release', 'sqlite-addon', 'sqlite_addon.node'),
  ];
  const found = candidates.find((file) => fs.existsSync(file));
  if (!found) {
    throw new Error(
      'sqlite-addon: the native module sqlite_addon.node was not found; build the release ' +
        'preset (cmake --preset release && cmake --build build/release) or set MERBIT_SQLITE_ADDON',
    );
  }
  return found;
}

const native = require(locateNativeModule());

class SqliteError extends Error {
  constructor(message, code) {
    super(message);
    Object.defineProperty(this, 'name', { value: 'SqliteError', writable: true, configurable: true });
    this.code = code;
  }
}

function makeArray(...values) {
  return values;
}

function appendToArray(array) {
  for (let i = 1; i < arguments.length; i++) array.push(arguments[i]);
}

// One function per result shape, so that V8 sees object literals of one shape.
// Column names become JSON string literals, never code; "__proto__" must be a
// computed key to be an own property rather than the prototype.
function makeRowFunction(...names) {
  const params = names.map((_, i) => `v${i}`);
  const members = names.map((name, i) =>
    name === '__proto__' ? `["__proto__"]: v${i}` : `${JSON.stringify(name)}: v${i}`,
  );
  return new Function(...params, `return { ${members.join(', ')} };`);
}

function makeNextRecord(value) {
  return { value, done: false };
}

native.initialize(SqliteError, makeArray, appendToArray, makeRowFunction, makeNextRecord);

native.Statement.prototype[Symbol.iterator] = function iterator() {
  return this.iterate();
};

// run() as the native runCounted() plus a result object made here: V8 makes
// an object literal inline, while native code would call back into
// JavaScript for it. runCounted() leaves changes and the row id as a number
// in the counts array and returns the row id itself only as a BigInt. The
// array is handed out once and stays in this closure; nothing here passes it
// to other code, which a script could have replaced (no instanceof).
const runCounted = native.Statement.prototype.runCounted;
delete native.Statement.prototype.runCounted;
const runCounts = typeof native.takeRunCounts === 'function' ? native.takeRunCounts() : undefined;
delete native.takeRunCounts;
if (runCounts !== undefined) {
  native.Statement.prototype.run = function run() {
    const bigRowid = runCounted.apply(this, arguments);
    return { changes: runCounts[0], lastInsertRowid: bigRowid === undefined ? runCounts[1] : bigRowid };
  };
}

// next() of iterators as the native nextRow() plus the record made here, for
// the same reason: nextRow() returns the row, or undefined once the iterator
// is done (a row is never undefined).
const iteratorPrototype = native.StatementIterator.prototype;
const nextRow = iteratorPrototype.nextRow;
delete iteratorPrototype.nextRow;
if (typeof nextRow === 'function') {
  iteratorPrototype.next = function next() {
    const row = nextRow.call(this);
    return row === undefined ? { value: undefined, done: true } : { value: row, done: false };
  };
}

const MAX_TIMEOUT = 0x7fffffff;

// A backup step that meets another connection's lock is tried again after
// these waits (doubling from the first up to the cap), until its busyTimeout.
const BACKUP_FIRST_WAIT = 4;
const BACKUP_MAX_WAIT = 200;
const BACKUP_BUSY_TIMEOUT = 5000;

function safeIntegersSetting(value) {
  if (value === undefined) return 2; // the database's default
  return value ? 1 : 0;
}

function quoteIdentifier(name) {
  return `"${String(name).replace(/"/g, '""')}"`;
}

function expectString(value, what) {
  if (typeof value !== 'string') throw new TypeError(`Expected ${what} to be a string`);
}

function expectFunction(value, what) {
  if (typeof value !== 'function') throw new TypeError(`Expected ${what} to be a function`);
}

function optionsObject(options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    throw new TypeError('Expected the options to be an object');
  }
  return options;
}

// Turns a table definition into the factory result the native module wants:
// [declaration, generator, parameter names, safe integers, direct only].
function tableDescription(definition, moduleName) {
  const def = optionsObject(definition);
  expectFunction(def.rows, `the "rows" property of virtual table "${moduleName}"`);
  const columns = def.columns;
  const parameters = def.parameters === undefined ? [] : def.parameters;
  if (!Array.isArray(columns) || columns.length === 0 || !columns.every((c) => typeof c === 'string')) {
    throw new TypeError(`Expected the "columns" of virtual table "${moduleName}" to be a non-empty array of strings`);
  }
  if (!Array.isArray(parameters) || !parameters.every((p) => typeof p === 'string')) {
    throw new TypeError(`Expected the "parameters" of virtual table "${moduleName}" to be an array of strings`);
  }
  const declared = [...parameters.map((p) => `${quoteIdentifier(p)} HIDDEN`), ...columns.map(quoteIdentifier)];
  const rows = def.rows;
  function* generator(...args) {
    for (const row of rows(...args)) {
      if (Array.isArray(row)) {
        yield [...args, ...row];
      } else if (row !== null && typeof row === 'object') {
        yield [...args, ...columns.map((c) => row[c])];
      } else {
        throw new TypeError(`Virtual table module "${moduleName}" yielded something other than an object or an array`);
      }
    }
  }
  return [
    `CREATE TABLE x(${declared.join(', ')})`,
    generator,
    parameters,
    safeIntegersSetting(def.safeIntegers),
    Boolean(def.directOnly),
  ];
}

class Database {
  #db;

  constructor(filename = '', options) {
    const opts = optionsObject(options);
    let image = null;
    if (Buffer.isBuffer(filename)) {
      image = filename;
      filename = ':memory:';
    }
    expectString(filename, 'the file name');
    const anonymous = filename === '' || filename === ':memory:';
    const readonly = Boolean(opts.readonly);
    const fileMustExist = Boolean(opts.fileMustExist);
    const timeout = opts.timeout === undefined ? 5000 : opts.timeout;
    const verbose = opts.verbose === undefined ? null : opts.verbose;
    if (!Number.isInteger(timeout) || timeout < 0) {
      throw new TypeError('Expected the "timeout" option to be a non-negative integer');
    }
    if (timeout > MAX_TIMEOUT) throw new RangeError(`The "timeout" option cannot exceed ${MAX_TIMEOUT}`);
    if (verbose !== null && typeof verbose !== 'function') {
      throw new TypeError('Expected the "verbose" option to be a function');
    }
    if (readonly && anonymous && !image) {
      throw new TypeError('In-memory and temporary databases cannot be read-only');
    }
    if (!anonymous && !filename.startsWith('file:') && !fs.existsSync(path.dirname(path.resolve(filename)))) {
      throw new TypeError('Cannot open the database: its folder does not exist');
    }
    this.#db = new native.Database(filename, filename, anonymous || image !== null, readonly,
      fileMustExist, timeout, verbose, image);
  }

  get name() { return this.#db.name; }
  get memory() { return this.#db.memory; }
  get readonly() { return this.#db.readonly; }
  get open() { return this.#db.open; }
  get inTransaction() { return this.#db.inTransaction; }

  prepare(source) {
    return this.#db.prepare(source, this, false, false);
  }

  exec(source) {
    this.#db.exec(source);
    return this;
  }

  // pragma("user_version") → rows; with { simple: true } → the first value.
  pragma(source, options) {
    expectString(source, 'the pragma');
    const statement = this.#db.prepare(`PRAGMA ${source}`, this, true, false);
    return optionsObject(options).simple ? statement.pluck().get() : statement.all();
  }

  close() {
    this.#db.close();
    return this;
  }

  serialize(options) {
    const attached = optionsObject(options).attached ?? 'main';
    return this.#db.serialize(attached);
  }

  loadExtension(file, entryPoint) {
    if (entryPoint === undefined) this.#db.loadExtension(file);
    else this.#db.loadExtension(file, entryPoint);
    return this;
  }

  defaultSafeIntegers(on) {
    if (on === undefined) this.#db.defaultSafeIntegers();
    else this.#db.defaultSafeIntegers(on);
    return this;
  }

  unsafeMode(on) {
    if (on === undefined) this.#db.unsafeMode();
    else this.#db.unsafeMode(on);
    return this;
  }

  // function(name, [options,] fn); options: safeIntegers, deterministic,
  // directOnly, varargs.
  function(name, options, fn) {
    if (typeof options === 'function' && fn === undefined) {
      fn = options;
      options = undefined;
    }
    const opts = optionsObject(options);
    expectString(name, 'the function name');
    expectFunction(fn, 'the last argument');
    const argumentCount = opts.varargs ? -1 : fn.length;
    this.#db.function(fn, name, argumentCount, safeIntegersSetting(opts.safeIntegers),
      Boolean(opts.deterministic), Boolean(opts.directOnly));
    return this;
  }

  // aggregate(name, { start, step, inverse, result, safeIntegers,
  // deterministic, directOnly, varargs })
  aggregate(name, options) {
    expectString(name, 'the aggregate name');
    const opts = optionsObject(options);
    expectFunction(opts.step, 'the "step" option');
    for (const key of ['inverse', 'result']) {
      if (opts[key] !== undefined) expectFunction(opts[key], `the "${key}" option`);
    }
    const argumentCount = opts.varargs ? -1 : Math.max(opts.step.length - 1, 0);
    this.#db.aggregate(opts.start ?? null, opts.step, opts.inverse ?? null, opts.result ?? null,
      name, argumentCount, safeIntegersSetting(opts.safeIntegers), Boolean(opts.deterministic),
      Boolean(opts.directOnly));
    return this;
  }

  // table(name, definition) registers a table-valued function;
  // table(name, factory) a module for CREATE VIRTUAL TABLE, where
  // factory(...moduleArguments) returns a definition.
  // A definition: { columns, parameters, rows: function*(...parameters),
  // safeIntegers, directOnly }.
  table(name, factory) {
    expectString(name, 'the module name');
    if (typeof factory === 'function') {
      this.#db.table((moduleName, schema, table, ...args) =>
        tableDescription(factory(...args), moduleName), name, false);
    } else {
      const description = tableDescription(factory, name);
      this.#db.table(() => description, name, true);
    }
    return this;
  }

  // Copies the database into a file, a chunk of pages per turn of the event
  // loop; resolves with the last progress record once SQLite reports the copy
  // complete. A step that meets another connection's lock copied nothing: it
  // is tried again after a growing wait, and only once such steps have gone
  // on for busyTimeout ms in a row does the backup reject with SQLITE_BUSY.
  // Rejects at once when a step fails otherwise (SQLITE_LOCKED included) and
  // when the destination is a file of this database; giving up deletes the
  // destination only when this backup created it.
  backup(destination, options) {
    expectString(destination, 'the destination file');
    const opts = optionsObject(options);
    const attached = opts.attached ?? 'main';
    const pagesPerStep = opts.pagesPerStep ?? 100;
    const busyTimeout = opts.busyTimeout ?? BACKUP_BUSY_TIMEOUT;
    const progress = opts.progress;
    if (!Number.isInteger(pagesPerStep) || pagesPerStep === 0) {
      throw new TypeError('Expected the "pagesPerStep" option to be a non-zero integer');
    }
    if (!Number.isInteger(busyTimeout) || busyTimeout < 0) {
      throw new TypeError('Expected the "busyTimeout" option to be a non-negative integer');
    }
    if (busyTimeout > MAX_TIMEOUT) {
      throw new RangeError(`The "busyTimeout" option cannot exceed ${MAX_TIMEOUT}`);
    }
    if (progress !== undefined) expectFunction(progress, 'the "progress" option');
    return new Promise((resolve, reject) => {
      const backup = this.#db.backup(this, attached, destination, true);
      // When the first of the current run of busy steps began (a step may
      // itself wait in the source connection's busy handler), and the wait
      // before the next try.
      let busySince;
      let wait = BACKUP_FIRST_WAIT;
      const step = () => {
        const began = performance.now();
        let state;
        try {
          state = backup.transfer(pagesPerStep);
          if (backup.lastStepBusy === true) {
            busySince ??= began;
            const left = busyTimeout - (performance.now() - busySince);
            if (left <= 0) {
              backup.close();
              reject(new SqliteError('database is locked', 'SQLITE_BUSY'));
              return;
            }
            setTimeout(step, Math.min(wait, left));
            wait = Math.min(wait * 2, BACKUP_MAX_WAIT);
            return;
          }
          busySince = undefined;
          wait = BACKUP_FIRST_WAIT;
          if (state.done === true) {
            backup.close();
            resolve(state);
            return;
          }
          if (progress) progress(state);
          setImmediate(step);
        } catch (error) {
          backup.close();
          reject(error);
        }
      };
      setImmediate(step);
    });
  }
}

module.exports = Database;
module.exports.Database = Database;
module.exports.SqliteError = SqliteError;
module.exports.native = native;
