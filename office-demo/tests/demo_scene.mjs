// The demo office in the real app folder, for the end-to-end tests: the app
// folder assembled from the build, a private session bus of its own (at
// <user home>/.cache/bus, where the office's merbit-key finds it) with a
// gnome-keyring and the test notification service on it, the tour the page
// plays from "demo-autopilot.json", its reports, and window screenshots.
import { spawn, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { HANG, lines, pngPixels, Scene, waitFor } from "../../app/platform/linux/tests/e2e/app_run.mjs";

export const root = process.env.MERBIT_ROOT;
const built = {
  merbit: process.env.MERBIT_BIN,
  addon: process.env.SQLITE_ADDON,
  keyTool: process.env.MERBIT_KEY_TOOL,
  notifications: process.env.NOTIFICATION_SERVICE,
  shot: process.env.WINDOW_SHOT,
  portal: process.env.FILE_PORTAL,
};

export function missing() {
  const gone = Object.entries(built).filter(([, file]) => !file || !fs.existsSync(file)).map(([name]) => name);
  if (built.merbit && !fs.existsSync(path.join(path.dirname(built.merbit), "merbit-desktop.so"))) gone.push("merbit-desktop.so");
  return gone.length ? `not built: ${gone.join(", ")}` : false;
}

// The debug build's sqlite-addon is built with the sanitizers and node is
// not, so the app folder's node must load their runtimes first. A launcher
// in place of Contents/MacOS/node does that, as the addon's own tests do.
// Leak checks stay off in it: the office ends on purpose with codes that
// Merbit reads (75, 76), and a leak report at exit would replace them.
function preloadSanitizers(app) {
  const preload = process.env.MERBIT_NODE_PRELOAD;
  if (!preload) return;
  const macos = path.join(app, "Contents", "MacOS");
  fs.renameSync(path.join(macos, "node"), path.join(macos, "node.bin"));
  const quoted = (text) => `'${text.replace(/'/g, "'\\''")}'`;
  fs.writeFileSync(
    path.join(macos, "node"),
    `#!/bin/sh
# Test launcher: the sanitizer runtimes first, for the sanitizer build's sqlite-addon.
LD_PRELOAD=${quoted(preload)} ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \\
  exec "$(dirname "$0")/node.bin" "$@"
`,
    { mode: 0o755 },
  );
}

// One app folder for all the tests of a file, made the way tools/run.sh makes it.
export function assembleApp() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "merbit-demo-app-"));
  const app = path.join(dir, "Merbit.app");
  const made = spawnSync("bash", [path.join(root, "packaging", "assemble.sh"), built.merbit, app, "0.1.0", built.addon, built.keyTool], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`assemble.sh failed:\n${made.stdout}\n${made.stderr}`);
  preloadSanitizers(app);
  return { dir, app, close: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

export function screenshotDir() {
  const dir = process.env.DEMO_SCREENSHOTS || fs.mkdtempSync(path.join(os.tmpdir(), "merbit-demo-shots-"));
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function started(child, pattern, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${text}`)), HANG);
    child.stdout.on("data", (d) => {
      text += d;
      if (pattern.test(text)) {
        clearTimeout(timer);
        resolve(text);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code}): ${text}`));
    });
  });
}

export class DemoScene extends Scene {
  constructor(app) {
    super({ appFolder: app, live: false });
    // The test office's knobs file means nothing to the demo office.
    fs.rmSync(path.join(this.office, "test-office.json"), { force: true });
    this.steps = [];
    this.children = [];
    this.bus = `unix:path=${path.join(this.user, ".cache", "bus")}`;
    this.calls = path.join(this.dir, "notifications.jsonl");
    this.panelCalls = path.join(this.dir, "file-panels.jsonl");
    this.panelAnswers = path.join(this.dir, "file-panel-answers.json");
    this.answers = [];
  }

  // Writes the set-up office files as the demo's own form does, with a
  // port of its own (free now) that every start of this office keeps.
  async setUp(language = "en", name = "Demo Test") {
    const probe = net.createServer();
    await new Promise((r) => probe.listen(0, "127.0.0.1", r));
    const port = probe.address().port;
    await new Promise((r) => probe.close(r));
    fs.writeFileSync(path.join(this.office, "setup.json"), JSON.stringify({ language, finishedAt: new Date().toISOString() }));
    fs.writeFileSync(path.join(this.office, "company.json"), JSON.stringify({ name, port }));
  }

  // The private bus, a keyring unlocked with a password of this run only,
  // and the test notification service.
  async startDesktop() {
    const run = path.join(this.dir, "run");
    fs.mkdirSync(run, { mode: 0o700 });
    const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", `--address=${this.bus}`, "--print-address"], { stdio: ["ignore", "pipe", "ignore"] });
    this.children.push(daemon);
    await started(daemon, /unix:/, "the session bus");
    const env = { PATH: process.env.PATH, HOME: this.user, XDG_RUNTIME_DIR: run, DBUS_SESSION_BUS_ADDRESS: this.bus };
    // In the foreground, so the keyring ends with the test.
    const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"] });
    this.children.push(keyring);
    keyring.stdin.end(crypto.randomBytes(18).toString("base64"));
    await waitFor(() => {
      const asked = spawnSync("dbus-send", [`--bus=${this.bus}`, "--print-reply", "--dest=org.freedesktop.DBus", "/",
        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"], { encoding: "utf8" });
      return /boolean true/.test(asked.stdout);
    }, undefined, "the keyring on the bus");
    const service = spawn(built.notifications, [this.calls], { env, stdio: ["pipe", "pipe", "inherit"] });
    this.children.push(service);
    this.notifications = service;
    await started(service, /ready/, "the notification service");
    // The file panels' portal, answering with what the test chose.
    const portal = spawn(built.portal, [this.panelCalls, this.panelAnswers], { env, stdio: ["ignore", "pipe", "inherit"] });
    this.children.push(portal);
    await started(portal, /ready/, "the file panel portal");
  }

  // The native file panels go through the portal (GTK_USE_PORTAL).
  startApp(name = "app", extra = {}) {
    return this.start(name, { DBUS_SESSION_BUS_ADDRESS: this.bus, GTK_USE_PORTAL: "1", ...extra });
  }

  // What the next file panel answers: the paths chosen, or null to cancel.
  choose(paths) {
    this.answers.push(paths ? paths.map((p) => pathToFileURL(p).href) : null);
    fs.writeFileSync(this.panelAnswers, JSON.stringify(this.answers));
  }

  panelCallsSeen() {
    return lines(this.panelCalls).map((l) => JSON.parse(l));
  }

  notified() {
    return lines(this.calls).map((l) => JSON.parse(l));
  }

  click(id) {
    this.notifications.stdin.write(`click ${id}\n`);
  }

  // The page presses controls as a person would, one step at a time.
  play(...steps) {
    this.steps.push(...steps);
    const file = path.join(this.office, "demo-autopilot.json");
    fs.writeFileSync(`${file}.tmp`, JSON.stringify(this.steps));
    fs.renameSync(`${file}.tmp`, file);
  }

  reports() {
    return lines(path.join(this.office, "demo-tour.jsonl")).map((l) => JSON.parse(l));
  }

  waitReport(panel, control, ms = HANG, test = () => true) {
    return waitFor(() => this.reports().find((r) => r.panel === panel && r.control === control && test(r)), ms, `the page's report ${panel} ${control}`);
  }

  // Shows a panel and waits until the page says so.
  async showPanel(panel) {
    const id = `show-${panel}-${this.steps.length}`;
    this.play({ id, panel });
    await this.waitReport("tour", id);
  }

  async pageText() {
    const id = `read-${this.steps.length}`;
    this.play({ id, read: true });
    return (await this.waitReport("tour", id)).outcome.text;
  }

  // Runs one control and waits for the page's next report of it.
  async press(panel, control, step, ms = HANG) {
    const id = `${panel}-${control}-${this.steps.length}`;
    const seen = this.reports().filter((r) => r.panel === panel && r.control === control).length;
    this.play({ id, panel, ...step });
    return waitFor(() => this.reports().filter((r) => r.panel === panel && r.control === control)[seen], ms, `the page's report ${panel} ${control}`);
  }

  screenshot(file) {
    const made = spawnSync(built.shot, [file], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`window_shot failed: ${made.stderr}`);
    return file;
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.office, "server.log"), "utf8");
    } catch {
      return "";
    }
  }

  // The app first, while its bus is still there; then the desktop's services.
  async close() {
    for (const run of this.runs) await this.stop(run);
    for (const child of this.children.reverse()) {
      child.stdin?.end();
      child.kill("SIGTERM");
    }
    await super.close();
  }
}

// The RGB pixels of a shot, as window_shot writes them.
export const pixels = pngPixels;

// The share of pixels that differ between two shots of the same size.
export function difference(a, b) {
  if (a.length !== b.length) return 1;
  let changed = 0;
  for (let i = 0; i < a.length; i += 3) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) changed++;
  return changed / (a.length / 3);
}
