'use strict';
// Shared by the tests: the module under test, temporary folders, and a way
// to run code in a fresh process or worker with the same environment.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

// Child processes and workers run elsewhere: hand them absolute paths.
for (const name of ['MERBIT_SQLITE_ADDON', 'MERBIT_SQLITE_TEST_EXTENSION']) {
  if (process.env[name]) process.env[name] = path.resolve(process.env[name]);
}

const Database = require('../lib');

const addonPath = process.env.MERBIT_SQLITE_ADDON;
const extensionPath = process.env.MERBIT_SQLITE_TEST_EXTENSION;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sqlite-addon-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Runs a script in a new node process; returns { status, stdout, stderr }.
function runNode(script, { cwd, env, replaceEnv = false } = {}) {
  const result = spawnSync(process.execPath, ['-e', script], {
    cwd,
    env: replaceEnv ? env : { ...process.env, ...env },
    encoding: 'utf8',
  });
  return result;
}

// Runs code in a worker thread and resolves with the message it posts.
function inWorker(code, workerData) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(code, { eval: true, workerData });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => {
      if (code !== 0) reject(new Error(`worker exited with ${code}`));
    });
  });
}

module.exports = { Database, native: Database.native, addonPath, extensionPath, tempDir, runNode, inWorker };
