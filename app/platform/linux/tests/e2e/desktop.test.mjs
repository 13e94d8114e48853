// End-to-end runs of the real app folder on the test office under Xvfb and a
// private D-Bus session (see ../with_display.sh): the window's note and page,
// the bridge, the navigation policy, storage, notifications, keep running
// with and without a status item host (a test StatusNotifierWatcher) and a
// second copy.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, test } from "node:test";
import { darkShare, desktopBuilt, lines, Scene, sleep, waitFor } from "./app_run.mjs";

const skip = desktopBuilt() ? false : "the desktop module is not built";
const scenes = [];
after(async () => {
  for (const scene of scenes) await scene.close();
});
function scene(options) {
  const s = new Scene(options);
  scenes.push(s);
  return s;
}

// A loopback port that records every connection made to it.
async function outsideServer() {
  const connections = [];
  const server = net.createServer((socket) => {
    connections.push(Date.now());
    socket.destroy();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${server.address().port}`, connections, close: () => server.close() };
}

const officeLoaded = (e) => e.name === "loaded" && e.detail.startsWith("http://127.0.0.1:");
const body = (entry) => JSON.parse(entry.body);

test("starting note, then the office page; bridge table, frames and outside links", { skip }, async () => {
  const outside = await outsideServer();
  const page = `<!doctype html><meta charset="utf-8">
<script>window.addEventListener('message', function (e) {
  fetch(e.data === 'blob' ? '/api/report-blob-frame' : '/api/report-data-frame', { method: 'POST', body: e.data });
});
window.addEventListener('merbit-file-click', function (e) { fetch('/api/report-file-click', { method: 'POST', body: e.detail.url }); });</script>
<body>
<a id="out" href="${outside.origin}/link">out</a>
<iframe srcdoc="<script>var r={};try{window.webkit.messageHandlers.merbit.postMessage({type:'notifySwitch',on:true});r.posted=true}catch(e){r.posted=false}
parent.window.webkit.messageHandlers.merbit.postMessage({type:'notifySwitch'}).then(function(x){r.viaParent=x;fetch('/api/report-frame',{method:'POST',body:JSON.stringify(r)})});</script>"></iframe>
<!-- A data: URL keeps its blanks as they are. -->
<iframe src="data:text/html,<script>var r={};try{window.webkit.messageHandlers.merbit.postMessage({type:'notifySwitch',on:true});r.posted=true}catch(e){r.posted=false}parent.postMessage(JSON.stringify(r),'*')</script>"></iframe>
<iframe src="${outside.origin}/frame"></iframe>
<iframe src="/api/frame-doc"></iframe>
<script>
const frame = document.createElement('iframe');
frame.src = URL.createObjectURL(new Blob(["<script>parent.postMessage('blob', '*')<\\/script>"], { type: 'text/html' }));
document.body.appendChild(frame);
</script>
<script>
const post = (b) => window.webkit.messageHandlers.merbit.postMessage(b);
(async () => {
  const r = { inShell: window.__merbitInShell === true };
  r.unknown = await post({ type: 'nope' });
  r.notAnObject = await post('text');
  r.keepRunningText = await post({ type: 'keepRunning', on: 'true' });
  r.startOffice = await post({ type: 'startOffice' });
  r.macAccessNoRow = await post({ type: 'macAccess' });
  r.notifySwitchRead = await post({ type: 'notifySwitch' });
  await fetch('/api/report', { method: 'POST', body: JSON.stringify(r) });
  setTimeout(() => document.getElementById('out').click(), 1500);
})();
</script>`;
  // The page line comes only once the note is drawn (the test says when).
  const s = scene({ knobs: { rootBody: page, pageWhenFile: "page-go" } });
  // The outside link goes to a test handler for http URLs.
  const opened = path.join(s.dir, "opened.txt");
  const opener = path.join(s.dir, "opener.sh");
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(s.data, "applications"), { recursive: true });
  fs.writeFileSync(path.join(s.data, "applications", "merbit-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${opener} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(s.config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=merbit-test-opener.desktop\nx-scheme-handler/https=merbit-test-opener.desktop\n");

  const run = s.start();
  const note = await s.waitEvent(run, (e) => e.name === "painted" && e.detail === "about:blank", undefined, "the starting note");
  const noteText = await s.waitEvent(run, (e) => e.name === "text", undefined, "the note text");
  assert.match(JSON.parse(noteText.detail), /Starting the office/);
  fs.writeFileSync(path.join(s.office, "page-go"), "");
  const loaded = await s.waitEvent(run, officeLoaded, undefined, "the office page");
  assert.ok(loaded.at >= note.at);

  const report = body(await s.waitRequest("POST /api/report"));
  assert.deepEqual(report, {
    inShell: true,
    unknown: { path: null },
    notAnObject: { path: null },
    keepRunningText: { path: null },
    startOffice: { ok: false },
    macAccessNoRow: null,
    notifySwitchRead: { on: false },
  });
  // A same-origin frame has no bridge of its own; through its parent's
  // window it speaks as the parent.
  assert.deepEqual(body(await s.waitRequest("POST /api/report-frame")), { posted: false, viaParent: { on: false } });
  // data:, blob: and same-origin office frames load in their frames: a
  // data: frame has no bridge of its own, and none is a file click.
  assert.deepEqual(body(await s.waitRequest("POST /api/report-data-frame")), { posted: false });
  await s.waitRequest("POST /api/report-blob-frame");
  await s.waitRequest("GET /api/frame-doc");

  // The main-frame outside link goes to the desktop's opener; nothing is
  // fetched, by the frame or the link.
  await waitFor(() => lines(opened).length > 0, undefined, "the opener");
  assert.deepEqual(lines(opened), [`${outside.origin}/link`]);
  // Nothing marks a fetch that never happens: a short look, which on a slow
  // machine only sees less.
  await sleep(500);
  assert.equal(outside.connections.length, 0);
  assert.ok(s.events(run).filter(officeLoaded).length === 1, "the page stays");
  assert.equal(s.seen().filter((e) => e.kind === "request" && e.url === "/api/report-file-click").length, 0);
  outside.close();
  await s.stop(run);
});

test("nothing the page stores survives a restart of the app", { skip }, async () => {
  const page = `<!doctype html><script>
const before = localStorage.getItem('kept');
localStorage.setItem('kept', 'yes');
fetch('/api/storage', { method: 'POST', body: JSON.stringify({ before, cookie: document.cookie }) });
document.cookie = 'kept=yes; max-age=3600';
</script>`;
  const s = scene({ knobs: { rootBody: page } });
  for (let i = 0; i < 2; i++) {
    const run = s.start(`run${i}`);
    await waitFor(() => s.seen().filter((e) => e.url === "/api/storage").length === i + 1, undefined, "the storage report");
    await s.stop(run);
  }
  const reports = s.seen().filter((e) => e.url === "/api/storage").map(body);
  assert.deepEqual(reports, [{ before: null, cookie: "" }, { before: null, cookie: "" }]);
});

test("a notification goes to the notification service and its click reaches the page", { skip }, async () => {
  const page = `<!doctype html><script>
window.addEventListener('merbit-notify-click', (e) => fetch('/api/clicked', { method: 'POST', body: JSON.stringify({ tag: e.detail }) }));
window.webkit.messageHandlers.merbit.postMessage({ type: 'notify', title: 'Hello', body: 'Reading done', tag: 't1' })
  .then((reply) => fetch('/api/notified', { method: 'POST', body: JSON.stringify(reply) }));
</script>`;
  const s = scene({ knobs: { rootBody: page } });
  const calls = path.join(s.dir, "notifications.jsonl");
  const service = spawn(process.env.NOTIFICATION_SERVICE, [calls], { stdio: ["pipe", "pipe", "inherit"] });
  await new Promise((resolve) => service.stdout.once("data", resolve));
  try {
    const run = s.start();
    assert.deepEqual(body(await s.waitRequest("POST /api/notified")), { ok: true });
    const [call] = lines(calls).map((l) => JSON.parse(l));
    assert.equal(call.summary, "Hello");
    assert.equal(call.body, "Reading done");
    const fronts = s.events(run).filter((e) => e.name === "front").length;
    // The service sends the click's activation token before the click; the
    // window comes forward with it.
    service.stdin.write(`click ${call.id} merbit-e2e-click_TIME8\n`);
    assert.deepEqual(body(await s.waitRequest("POST /api/clicked")), { tag: "t1" });
    const after = s.events(run).filter((e) => e.name === "front");
    assert.ok(after.length > fronts, "the window came forward");
    assert.equal(after.at(-1).detail, "merbit-e2e-click_TIME8");
    await s.stop(run);
  } finally {
    service.stdin.end();
  }
});

test("keep running writes the autostart file and off removes it even when rewritten", { skip }, async () => {
  const page = `<!doctype html><script>
const post = (b) => window.webkit.messageHandlers.merbit.postMessage(b);
(async () => {
  const on = await post({ type: 'keepRunning', on: true });
  await fetch('/api/kept-on', { method: 'POST', body: JSON.stringify(on) });
  // The test rewrites the entry meanwhile and says when it is done.
  while (!(await fetch('/api/test-file/rewritten')).ok) await new Promise((r) => setTimeout(r, 50));
  const off = await post({ type: 'keepRunning', on: false });
  await fetch('/api/kept-off', { method: 'POST', body: JSON.stringify(off) });
})();
</script>`;
  const s = scene({ knobs: { rootBody: page } });
  const file = path.join(s.config, "autostart", "net.merbit.app.desktop");
  const run = s.start();
  assert.deepEqual(body(await s.waitRequest("POST /api/kept-on")), { loginItem: "ok" });
  const entry = fs.readFileSync(file, "utf8");
  assert.ok(entry.includes(`Exec="${s.app}"`), entry);
  // A startup-apps tool rewrites the entry while the page waits: it is still
  // the app's own and goes when keep running goes off.
  fs.writeFileSync(file, entry.replace("Name=Merbit", "Name=Merbit (edited)") + "X-GNOME-Autostart-Delay=5\n");
  fs.writeFileSync(path.join(s.office, "rewritten"), "");
  assert.deepEqual(body(await s.waitRequest("POST /api/kept-off")), { loginItem: "ok" });
  assert.equal(fs.existsSync(file), false);
  await s.stop(run);
});

// Keep running turned on by the page, then the window's close button
// (SIGUSR1 under the trace), on a private bus with the test
// StatusNotifierWatcher: with a host (a panel that draws items) or without.
async function keepRunningThenClose(host) {
  const page = `<!doctype html><script>
window.webkit.messageHandlers.merbit.postMessage({ type: 'keepRunning', on: true })
  .then((reply) => fetch('/api/kept-on', { method: 'POST', body: JSON.stringify(reply) }));
</script>`;
  const s = scene({ knobs: { rootBody: page } });
  const items = path.join(s.dir, "items.txt");
  const watcher = spawn(process.env.STATUS_WATCHER, [items, host ? "host" : "no-host"], { stdio: ["pipe", "pipe", "inherit"] });
  await new Promise((resolve) => watcher.stdout.once("data", resolve));
  const run = s.start();
  assert.deepEqual(body(await s.waitRequest("POST /api/kept-on")), { loginItem: "ok" });
  // The status item registers with a watcher that has a host.
  if (host) await waitFor(() => lines(items).length > 0, undefined, "the status item");
  return { s, run, items, watcher };
}

const named = (name) => (e) => e.name === name;

test("keep running with a status item host: closing hides the window and the item stays", { skip }, async () => {
  const { s, run, items, watcher } = await keepRunningThenClose(true);
  try {
    run.child.kill("SIGUSR1");
    await s.waitEvent(run, named("hidden"), undefined, "the window hidden");
    // Nothing marks a notice or a minimise that never comes: a short look,
    // which on a slow machine only sees less.
    await sleep(1000);
    const events = s.events(run);
    assert.equal(events.filter(named("minimised")).length, 0);
    assert.equal(events.filter(named("alert")).length, 0);
    assert.equal(run.child.exitCode, null, "the app keeps running");
    assert.equal(lines(items).length, 1);
    await s.stop(run);
  } finally {
    watcher.stdin.end();
  }
});

test("keep running without a status item host: the window is minimised, with one notice", { skip }, async () => {
  const { s, run, watcher } = await keepRunningThenClose(false);
  try {
    const fronts = s.events(run).filter(named("front")).length;
    run.child.kill("SIGUSR1");
    const notice = await s.waitEvent(run, named("alert"), undefined, "the notice");
    assert.match(JSON.parse(notice.detail), /keeps running in your window list/);
    // The window stays reachable: back in front, minimised once the notice
    // is read.
    await waitFor(() => s.events(run).filter(named("front")).length > fronts, undefined, "the window in front");
    run.child.kill("SIGUSR2");
    await s.waitEvent(run, named("minimised"), undefined, "the window minimised");
    // Closing again minimises at once: the notice is told once. A second
    // notice would come before the minimise; a short look after it, which
    // on a slow machine only sees less.
    run.child.kill("SIGUSR1");
    await waitFor(() => s.events(run).filter(named("minimised")).length === 2, undefined, "minimised again");
    await sleep(500);
    assert.equal(s.events(run).filter(named("alert")).length, 1);
    assert.equal(run.child.exitCode, null, "the app keeps running");
    await s.stop(run);
  } finally {
    watcher.stdin.end();
  }
});

test("a second copy brings the first window forward and quits", { skip }, async () => {
  const s = scene();
  const first = s.start("first");
  await s.waitEvent(first, officeLoaded, undefined, "the office page");
  const fronts = s.events(first).filter((e) => e.name === "front").length;
  // The desktop launched the second copy with an activation token; the first
  // window comes forward with it.
  const second = s.start("second", { XDG_ACTIVATION_TOKEN: "merbit-e2e-token_TIME7" });
  await waitFor(() => second.child.exitCode !== null || second.child.signalCode !== null, undefined, "the second copy to quit");
  assert.deepEqual({ code: second.child.exitCode, signal: second.child.signalCode }, { code: 0, signal: null });
  await waitFor(() => s.events(first).filter((e) => e.name === "front").length > fronts, undefined, "the first window forward");
  const front = s.events(first).filter((e) => e.name === "front").at(-1);
  assert.equal(front.detail, "merbit-e2e-token_TIME7");
  assert.equal(first.child.exitCode, null, "the first copy keeps running");
  await s.stop(first);
});

test("the stopped note shows after the office is killed past the restart budget", { skip, timeout: 240000 }, async () => {
  const s = scene({ knobs: { exitAfterMs: 300, exitSignal: "SIGKILL" } });
  // Five starts, each killed; the test shortens the restart wait between
  // them, so the bound covers only the starts, however slow the machine.
  const run = s.start("app", { MERBIT_TEST_RESTART_WAIT: "0.5" });
  const text = await s.waitEvent(
    run, (e) => e.name === "text" && JSON.parse(e.detail).includes("The office stopped. The log has the reason."),
    150000, "the stopped note");
  const shot = await s.waitEvent(run, (e) => e.name === "snapshot" && e.at >= text.at - 1000, 60000, "a snapshot of the note");
  // The note is drawn: the snapshot shows dark text on the page.
  const share = darkShare(shot.detail);
  assert.ok(share > 0.001 && share < 0.5, `dark share ${share}`);
  assert.equal(s.seen().filter((e) => e.kind === "start").length, 5);
  assert.match(fs.readFileSync(path.join(s.office, "server.log"), "utf8"), /no more restarts\. Try again starts it\./);
  await s.stop(run);
});
