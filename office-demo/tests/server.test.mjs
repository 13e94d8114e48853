// The demo office server on its own, over real HTTP on loopback, as Merbit
// starts it (node with the tsx loader, in apps/server, an exact
// environment): the pass and host rules, bad input, backups, the exits on
// purpose and where it looks for merbit-key.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, test } from "node:test";

const serverDir = path.resolve(import.meta.dirname, "..", "apps", "server");
const loader = pathToFileURL(path.join(serverDir, "node_modules", "tsx", "dist", "loader.mjs")).href;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "merbit-demo-server-"));
const running = new Set();
// A failed test leaves no office behind.
after(() => {
  for (const child of running) child.kill("SIGKILL");
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function freePort() {
  const probe = net.createServer();
  await new Promise((r) => probe.listen(0, "127.0.0.1", r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}

let homes = 0;
// One run of the office; `home` is kept between runs of the same office.
async function office({ home, env = {} } = {}) {
  home ??= fs.mkdtempSync(path.join(scratch, `home${++homes}-`));
  const port = await freePort();
  const keep = ["MERBIT_SQLITE_ADDON", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"];
  const base = { PATH: process.env.PATH, HOME: home, PORT: String(port), MERBIT_HOME: home };
  for (const k of keep) if (process.env[k]) base[k] = process.env[k];
  const child = spawn(process.execPath, ["--import", loader, "src/main.ts"], {
    cwd: serverDir,
    env: { ...base, ...env },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  running.add(child);
  const exited = new Promise((resolve) => child.on("exit", (code) => {
    running.delete(child);
    resolve(code);
  }));
  // Its output may still be on the way when the exit is reported; once the
  // streams closed, all of it is in.
  const closed = new Promise((resolve) => child.on("close", resolve));
  let ended = null;
  exited.then((code) => (ended = code));
  const page = await new Promise((resolve) => {
    const look = () => {
      const found = /MERBIT_PAGE (\S+)/.exec(out);
      if (found) resolve(new URL(found[1]));
      else if (ended !== null) resolve({ exited: ended });
      else setTimeout(look, 20);
    };
    look();
  });
  const pass = page instanceof URL ? new URLSearchParams(page.hash.slice(1)).get("page") : null;
  const call = async (method, route, body, headers = {}) => {
    const res = await fetch(`http://127.0.0.1:${port}${route}`, {
      method,
      headers: { "x-office-page": pass, "content-type": "application/json", ...headers },
      body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {}
    return { status: res.status, json, text };
  };
  const stop = async () => {
    child.stdin.end();
    return exited;
  };
  return { home, port, page, call, exited, closed, stop, out: () => out, err: () => err };
}

test("the pass and the host guard everything but the setup state and the page", async () => {
  const o = await office();
  assert.equal((await o.call("GET", "/api/setup", undefined, { "x-office-page": "" })).json.mode, "setup");
  for (const route of ["/api/notes", "/api/connectors", "/api/recovery", "/api/records/backups", "/api/tour/autopilot"]) {
    assert.equal((await o.call("GET", route, undefined, { "x-office-page": "wrong" })).status, 401, route);
  }
  // A name that points here is not enough (fetch cannot set Host).
  const status = await new Promise((resolve, reject) => {
    http.get({ host: "127.0.0.1", port: o.port, path: "/api/setup", headers: { host: "example.com" } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    }).on("error", reject);
  });
  assert.equal(status, 421);
  // Only the page's own files are served.
  assert.equal((await fetch(`http://127.0.0.1:${o.port}/panel-records.js`)).status, 200);
  assert.equal((await fetch(`http://127.0.0.1:${o.port}/../src/main.ts`)).status, 404);
  assert.equal(await o.stop(), 0);
});

test("bad requests get a clear error and change nothing", async () => {
  const o = await office();
  const cases = [
    ["POST", "/api/setup", { company: "", language: "en" }, 400, /1 to 80 characters/],
    ["POST", "/api/setup", { company: "A", language: "de" }, 400, /en or tr/],
    ["POST", "/api/notes", "not json", 400, /not JSON/],
    ["POST", "/api/notes", [], 400, /not a JSON object/],
    ["POST", "/api/notes", { text: "x".repeat(70000) }, 413, /too large/],
    ["POST", "/api/merbit/keep-running", { on: "true" }, 400, /true or false/],
    ["POST", "/api/recovery/stop", { kind: "explode" }, 400, /kind must be/],
    ["POST", "/api/recovery/go-live", {}, 409, /source checkout/],
    ["POST", "/api/connectors/store", { id: "other", key: "long enough key" }, 400, /id must be one of/],
    ["POST", "/api/connectors/store", { id: "demo-local", key: "short" }, 400, /8 to 512 characters/],
    ["POST", "/api/connectors/store", { id: "demo-local", key: "two\nlines here" }, 400, /one line/],
    ["POST", "/api/connectors/store", { id: "demo-web", key: 12345678 }, 400, /8 to 512 characters/],
    ["POST", "/api/connectors/explode", { id: "demo-web" }, 404, /no such connector action/],
  ];
  for (const [method, route, body, status, message] of cases) {
    const answer = await o.call(method, route, body);
    assert.equal(answer.status, status, `${route} ${JSON.stringify(body).slice(0, 40)}: ${answer.text}`);
    assert.match(answer.json.error, message);
  }
  assert.deepEqual((await o.call("GET", "/api/notes")).json, { notes: [] });
  assert.equal(fs.existsSync(path.join(o.home, "company.json")), false);
  assert.equal(await o.stop(), 0, o.err());
});

test("a backup streams its progress and the list opens each copy by itself", async () => {
  const o = await office();
  for (const text of ["one", "two", "three"]) await o.call("POST", "/api/notes", { text });
  const answer = await o.call("POST", "/api/records/backup", {});
  const lines = answer.text.trim().split("\n").map((l) => JSON.parse(l));
  const progress = lines.filter((l) => l.progress).map((l) => l.progress);
  assert.ok(progress.length >= 2, answer.text);
  assert.equal(progress.at(-1).remainingPages, 0);
  const done = lines.at(-1);
  assert.equal(done.done, true);
  assert.equal(done.backup.notes, 3);
  // A file that only looks like a backup is listed as one that cannot be opened.
  const folder = path.join(o.home, "office-home", "backups");
  fs.writeFileSync(path.join(folder, "office-2000-01-01T00-00-00-000Z.db"), "not a database");
  fs.writeFileSync(path.join(folder, "notes.txt"), "not listed");
  const { backups } = (await o.call("GET", "/api/records/backups")).json;
  assert.deepEqual(backups.map((b) => b.notes), [3, null]);
  assert.equal(await o.stop(), 0);
});

test("the exits on purpose: 1, 75, 76 with a one-line reason", async () => {
  for (const [kind, extra, code] of [["failure", {}, 1], ["hand-over", {}, 75], ["update-failed", { reason: "disk full\nat <b>/tmp</b>" }, 76]]) {
    const o = await office();
    const answer = await o.call("POST", "/api/recovery/stop", { kind, ...extra });
    assert.equal(answer.json.code, code);
    assert.equal(await o.exited, code);
    await o.closed;
    if (code === 76) assert.match(o.out(), /^MERBIT_UPGRADE_FAILED disk full at <b>\/tmp<\/b>$/m);
  }
});

test("past the budget: the next four starts stop before they listen, the fifth serves", async () => {
  const o = await office();
  assert.equal((await o.call("POST", "/api/recovery/stop", { kind: "past-budget" })).json.failStarts, 4);
  assert.equal(await o.exited, 1);
  for (let left = 3; left >= 0; left--) {
    const again = await office({ home: o.home });
    assert.deepEqual(again.page, { exited: 1 });
    await again.closed;
    assert.match(again.err(), new RegExp(`${left} more start\\(s\\) will stop too`));
  }
  const good = await office({ home: o.home });
  assert.ok(good.page instanceof URL);
  assert.equal((await good.call("GET", "/api/recovery")).json.failStartsLeft, 0);
  assert.equal(await good.stop(), 0);
});

test("where merbit-key is looked for", async () => {
  const app = fs.mkdtempSync(path.join(scratch, "app-"));
  const cases = [
    [{ MERBIT_APP: app }, null, /the app folder has no merbit-key/],
    [{ MERBIT_KEY_TOOL: "relative/merbit-key" }, null, /not an executable file/],
    [{ MERBIT_KEY_TOOL: "/bin/true" }, "/bin/true", /MERBIT_KEY_TOOL/],
  ];
  for (const [env, toolPath, how] of cases) {
    const o = await office({ env });
    const { tool } = (await o.call("GET", "/api/connectors")).json;
    assert.equal(tool.path, toolPath);
    assert.match(tool.how, how);
    // Without a tool, acting on a connector says why.
    if (!toolPath) {
      const answer = await o.call("POST", "/api/connectors/has", { id: "demo-local" });
      assert.equal(answer.status, 503);
      assert.match(answer.json.error, how);
    }
    await o.stop();
  }
});
