// End-to-end runs of the demo office in the real app folder under Xvfb, a
// private session bus with a keyring and the test notification service: the
// page presses each control as a person would (its tour, played from the
// office home) and the tests check what the shell promises for it.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { darkShare, sleep, waitFor } from "../../app/platform/linux/tests/e2e/app_run.mjs";
import { assembleApp, DemoScene, difference, missing, pixels, screenshotDir } from "./demo_scene.mjs";

const skip = missing();
const shots = screenshotDir();
let folder;
const scenes = [];
before(() => {
  if (!skip) folder = assembleApp();
});
after(async () => {
  for (const scene of scenes) await scene.close();
  folder?.close();
});

async function scene() {
  const s = new DemoScene(folder.app);
  scenes.push(s);
  await s.startDesktop();
  return s;
}

const officeLoaded = (e) => e.name === "loaded" && e.detail.startsWith("http://127.0.0.1:");

function visible(file) {
  const share = darkShare(file);
  assert.ok(share > 0.001 && share < 0.5, `${path.basename(file)}: dark share ${share}`);
  return crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");
}

// Text a whoami answer carried back, parsed.
function said(trip) {
  const answer = trip.received.find((m) => m.id === 2);
  return JSON.parse(answer.result.content[0].text);
}

test("the tour: setup, every panel on screen, picks, look file, places, notifications, records, connectors, setup log", { skip, timeout: 300000 }, async () => {
  const s = await scene();
  fs.mkdirSync(path.join(s.user, "Documents"));
  fs.mkdirSync(path.join(s.user, "Downloads"));
  const run = s.startApp();
  await s.waitEvent(run, officeLoaded, 90000, "the office page");

  // The first-run form, filled as a person would.
  const firstRun = await waitFor(async () => {
    await sleep(500);
    const file = s.screenshot(path.join(shots, "first-run.png"));
    return darkShare(file) > 0.001 ? file : undefined;
  }, undefined, "the first-run form on screen");
  s.play({ id: "setup", fill: { "setup-company": "Acme Demo", "setup-language": "en" }, click: "setup-open" });
  await waitFor(() => fs.existsSync(path.join(s.office, "company.json")), undefined, "the set-up office");
  assert.equal(JSON.parse(fs.readFileSync(path.join(s.office, "setup.json"), "utf8")).language, "en");

  // Every panel is drawn, each unlike the first-run form and the others (a
  // blinking caret aside). The screen follows the page a moment late on a
  // busy machine, so each shot is taken again until it shows the panel.
  const seen = [pixels(firstRun)];
  for (const panel of ["files", "notify", "keep", "recovery", "connectors", "records"]) {
    await s.showPanel(panel);
    const file = path.join(shots, `${panel}.png`);
    const look = await waitFor(async () => {
      await sleep(500);
      s.screenshot(file);
      const now = pixels(file);
      return seen.every((before) => difference(before, now) > 0.01) ? now : undefined;
    }, undefined, `the ${panel} panel on screen`);
    visible(file);
    seen.push(look);
  }

  // Picks through the native panel (answered by the test's portal): a
  // folder Merbit could read comes back as its path.
  const documents = path.join(s.user, "Documents");
  s.choose([documents]);
  const picked = (await s.press("files", "pick-folder", { fill: { "pick-downloads": true }, click: "pick-folder" })).outcome;
  assert.deepEqual(picked, { path: documents });
  const [panelCall] = s.panelCallsSeen();
  assert.equal(panelCall.directory, true);
  assert.equal(panelCall.currentFolder, path.join(s.user, "Downloads"));

  // A look file saved where the save panel says, with this page's colours.
  const lookFile = path.join(s.user, "Downloads", "office-look.merbit-look.json");
  s.choose([lookFile]);
  assert.deepEqual((await s.press("files", "save-look", { click: "save-look" })).outcome, { saved: true, file: "office-look.merbit-look.json" });
  assert.equal(s.panelCallsSeen()[1].currentName, "office-look.merbit-look.json");
  const look = JSON.parse(fs.readFileSync(lookFile, "utf8"));
  assert.equal(look.kind, "merbit-look");
  assert.equal(look.office, "Acme Demo");
  assert.equal(look.colours["--paper"], "#f8ece0");

  // The access table: the rows of this computer, each answered; asking again
  // answers once more and is logged by Merbit.
  const table = await s.press("files", "access-check", { click: "access-check" });
  const { rows, words } = table.outcome;
  for (const row of ["desktop", "documents", "downloads", "music"]) assert.ok(rows.includes(row), `row ${row}`);
  assert.equal(words.documents, "allowed");
  assert.equal(words.desktop, "not_on_this_mac");
  const again = await s.press("files", "access-ask-again", { click: "access-again-documents" });
  assert.deepEqual(again.outcome, { row: "documents", result: "allowed" });
  assert.match(s.log(), /\[merbit\] mac access documents: allowed/);

  // Notifications: the switch, one sent to the desktop's service, its click
  // heard by the page.
  assert.deepEqual((await s.press("notify", "switch", { fill: { "notify-switch": true } })).outcome, { on: true });
  const sent = await s.press("notify", "send", { click: "notify-send" });
  assert.equal(sent.outcome.sent, true);
  const [call] = s.notified();
  assert.equal(call.summary, "Reading done");
  s.click(call.id);
  assert.equal((await s.waitReport("notify", "clicked")).outcome.tag, sent.outcome.tag);

  // Records: two notes, a backup with its progress, and the backup opened by
  // itself (with the app folder's own node and sqlite-addon) holds them.
  for (const text of ["first note", "second note"]) {
    await s.press("records", "note-add", { fill: { "note-text": text }, click: "note-add" });
  }
  const backup = (await s.press("records", "backup", { click: "backup" })).outcome;
  assert.equal(backup.result.done, true);
  assert.ok(backup.progress.length >= 1 && backup.progress.at(-1).remainingPages === 0);
  assert.equal(backup.result.backup.notes, 2);
  const file = path.join(s.office, "office-home", "backups", backup.result.backup.name);
  const contents = path.join(folder.app, "Contents");
  const read = spawnSync(path.join(contents, "MacOS", "node"), ["-e",
    `const D = require(process.argv[1]); const db = new D(process.argv[2], { readonly: true, fileMustExist: true });
     console.log(JSON.stringify(db.prepare("SELECT text FROM notes ORDER BY id").all().map((r) => r.text))); db.close();`,
    path.join(contents, "Resources", "sqlite-addon"), file], { encoding: "utf8", env: { PATH: process.env.PATH } });
  assert.equal(read.status, 0, read.stderr);
  assert.deepEqual(JSON.parse(read.stdout), ["first note", "second note"]);

  // Connectors: the key stored with merbit-key, found by "has", used in a
  // round trip (the local one sandboxed), deleted, and then refused.
  const key = `e2e-${crypto.randomBytes(16).toString("hex")}`;
  for (const id of ["demo-local", "demo-web"]) {
    const stored = (await s.press("connectors", `store:${id}`, { fill: { [`key-${id}`]: key }, click: `store-${id}` })).outcome;
    assert.equal(stored.stored, "stored", JSON.stringify(stored));
    assert.equal(stored.has, "yes");
    assert.equal((await s.press("connectors", `has:${id}`, { click: `has-${id}` })).outcome.has, "yes");
    const trip = (await s.press("connectors", `run:${id}`, { click: `run-${id}` })).outcome;
    assert.equal(trip.status, 0, JSON.stringify(trip));
    assert.equal(trip.keyCameBack, false);
    const whoami = said(trip);
    assert.equal(whoami.connector, id);
    assert.equal(whoami.keyMatches, true);
    if (id === "demo-local") {
      assert.deepEqual(whoami.sandbox, { homeFolders: false, passwordFile: false, network: [] });
    }
    assert.equal((await s.press("connectors", `delete:${id}`, { click: `delete-${id}` })).outcome.has, "no");
    const refused = (await s.press("connectors", `run:${id}`, { click: `run-${id}` })).outcome;
    assert.equal(refused.status, 3);
    assert.match(refused.error, new RegExp(`no key for ${id}`));
  }

  // The setup log, saved through the bridge.
  const setupLog = (await s.press("recovery", "setup-log", { click: "save-setup-log" })).outcome;
  assert.equal(setupLog.saved, true);
  const logFile = path.join(s.office, setupLog.file);
  assert.ok(fs.existsSync(logFile));

  // The key never came back: not in the server's log, the app's output, the
  // setup log, what the page reported or what it shows.
  const text = await s.pageText();
  for (const [where, seen] of [
    ["the server log", s.log()],
    ["the app's output", run.output()],
    ["the setup log", fs.readFileSync(logFile, "utf8")],
    ["the page's reports", fs.readFileSync(path.join(s.office, "demo-tour.jsonl"), "utf8")],
    ["the page", text],
  ]) {
    assert.equal(seen.includes(key), false, `the key is in ${where}`);
  }
  await s.stop(run);
});

test("recovery: an ordinary failure restarts, a hand-over keeps the page, go live keeps the previous version", { skip, timeout: 300000 }, async () => {
  const s = await scene();
  await s.setUp();
  const run = s.startApp();
  await s.waitEvent(run, officeLoaded, 90000, "the office page");
  const loads = () => s.events(run).filter(officeLoaded).length;
  const called = () => s.reports().filter((r) => r.control === "hand-over" && r.outcome.hook === "called").length;

  // Hand-over (75): a new server, the same page, its hook called.
  let before = loads();
  assert.equal((await s.press("recovery", "hand-over", { click: "stop-hand-over" })).outcome.code, 75);
  await waitFor(() => called() === 1, undefined, "the hand-over hook");
  assert.equal(loads(), before, "the page stayed");

  // An ordinary failure: the restart line opens the next log and Merbit
  // opens the new server's link (on the same port, only its fragment is
  // new: the page takes the new pass without loading again).
  const relinked = () => s.reports().filter((r) => r.control === "new-link").length;
  assert.equal((await s.press("recovery", "failure", { click: "stop-failure" })).outcome.code, 1);
  await waitFor(() => relinked() === 1, undefined, "the page on the restarted office");
  assert.match(s.log(), /\[merbit\] restart 1 of 4: the office stopped \(exit 1\); started again after 10 s\./);

  // Go live: the swap marker while it copies, the previous version beside
  // the app folder, and a hand-over to the "new" version.
  const live = (await s.press("recovery", "go-live", { click: "go-live" }, 120000)).outcome;
  const previous = path.join(folder.dir, "Merbit (previous).app");
  assert.equal(live.previous, previous);
  assert.ok(fs.existsSync(path.join(previous, "Contents", "MacOS", "Merbit")));
  const records = path.join(s.office, "office-home");
  const marker = JSON.parse(fs.readFileSync(path.join(records, "go-live", "swap.json"), "utf8"));
  assert.equal(marker.phase, "live");
  assert.equal(marker.previous, previous);
  await waitFor(() => called() === 2, undefined, "the hand-over after going live");
  const app = path.join(folder.app, "Contents", "MacOS", "Merbit");
  const ask = (...args) => spawnSync(app, args, { encoding: "utf8", env: { PATH: process.env.PATH, HOME: s.user } }).stdout.trim();
  assert.equal(ask("--previous-app", folder.app), previous);
  assert.equal(ask("--swap-busy", records), "free");
  await s.stop(run);
});

test("past the restart budget the stopped note offers Try again", { skip, timeout: 240000 }, async () => {
  const s = await scene();
  await s.setUp();
  // Five starts, each stopping; the test shortens the restart wait between
  // them, so the bound covers only the starts, however slow the machine.
  const run = s.startApp("app", { MERBIT_TEST_RESTART_WAIT: "0.5" });
  const first = await s.waitEvent(run, officeLoaded, 90000, "the office page");
  await s.press("recovery", "past-budget", { click: "stop-past-budget" });
  const note = await s.waitEvent(
    run, (e) => e.name === "text" && e.at > first.at && JSON.parse(e.detail).includes("The office stopped. The log has the reason."),
    150000, "the stopped note");
  assert.match(JSON.parse(note.detail), /Try again/);
  const shot = await s.waitEvent(run, (e) => e.name === "snapshot" && e.at >= note.at - 1000, undefined, "a snapshot of the note");
  fs.copyFileSync(shot.detail, path.join(shots, "stopped-note.png"));
  visible(shot.detail);
  assert.match(s.log(), /\[merbit\] the office stopped \(exit 1\)\. 5 failed starts in 10 minutes: no more restarts\. Try again starts it\./);
  await s.stop(run);
});

test("in Turkish: the page, and the update-failed note with its reason and Start fresh", { skip, timeout: 180000 }, async () => {
  const s = await scene();
  await s.setUp("tr", "Deneme A.Ş.");
  const run = s.startApp();
  const first = await s.waitEvent(run, officeLoaded, 90000, "the office page");
  const text = await s.pageText();
  for (const word of ["Dosyalar ve klasörler", "Bildirimler", "Kurtarma", "Bağlayıcılar", "Kayıtlar", "Merbit hangi yerleri okuyabilir"]) {
    assert.ok(text.includes(word), `"${word}" on the page`);
  }
  // The screen follows the page a moment late on a busy machine: shots are
  // taken until one differs from the page before the panel.
  const before = pixels(s.screenshot(path.join(shots, "recovery-tr.png")));
  await s.showPanel("recovery");
  await waitFor(async () => {
    await sleep(500);
    return difference(before, pixels(s.screenshot(path.join(shots, "recovery-tr.png")))) > 0.01;
  }, undefined, "the recovery panel on screen");
  visible(path.join(shots, "recovery-tr.png"));

  const reason = "Disk dolu: <b>/tmp & x</b>";
  const stop = (await s.press("recovery", "update-failed", { fill: { "update-reason": reason }, click: "stop-update-failed" })).outcome;
  assert.deepEqual(stop, { code: 76, reason });
  const note = await s.waitEvent(
    run, (e) => e.name === "text" && e.at > first.at && JSON.parse(e.detail).includes("Ofisin güncellemesi bitmedi."),
    undefined, "the update-failed note");
  const noteText = JSON.parse(note.detail);
  assert.ok(noteText.includes(reason), noteText);
  assert.ok(noteText.includes("Baştan başla"), noteText);
  assert.match(s.log(), /\[merbit\] the office update did not finish: no restart\. Try again starts it\./);
  await s.stop(run);
});

// Keep running in the real app folder, whose symbolic status icon once made
// the tray fallback crash when no status item host was on the bus.
test("keep running: the login item comes and goes with the switch, the app stays", {
  skip,
  timeout: 120000,
}, async () => {
  const s = await scene();
  await s.setUp();
  const run = s.startApp();
  await s.waitEvent(run, officeLoaded, 90000, "the office page");
  const autostart = path.join(s.config, "autostart", "net.merbit.app.desktop");
  assert.deepEqual((await s.press("keep", "switch", { fill: { "keep-running": true } })).outcome, { on: true, loginItem: "ok" });
  assert.ok(fs.existsSync(autostart));
  assert.deepEqual((await s.press("keep", "switch", { fill: { "keep-running": false } })).outcome, { on: false, loginItem: null });
  assert.equal(fs.existsSync(autostart), false);
  assert.equal(run.child.exitCode, null, `the app ended:\n${run.output().slice(-2000)}`);
  await s.stop(run);
});
