// Runs the real Merbit app folder on the test office for the end-to-end tests
// and the benchmark: a scratch app folder (the built Merbit and its desktop
// module, node, the test office as the office server), a scratch user home
// and office home, and the desktop trace the app writes when asked.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { inflateSync } from "node:zlib";

export const merbitBin = process.env.MERBIT_BIN;
export const repoRoot = process.env.MERBIT_ROOT;

export function desktopBuilt() {
  return Boolean(merbitBin && fs.existsSync(path.join(path.dirname(merbitBin), "merbit-desktop.so")));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a wait for what the app must do lasts before it counts as a hang:
// the app under the sanitizers, its web process and node with tsx take many
// times longer beside other heavy tests than on an idle machine.
export const HANG = 120000;

export async function waitFor(check, ms = HANG, what = "a condition") {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function lines(file) {
  try {
    return fs.readFileSync(file, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// One scratch world: app folder, user home, office home.
export class Scene {
  // appFolder: an assembled Merbit.app to run as it is; otherwise a scratch
  // app folder on the test office is made.
  constructor({ knobs = {}, live = true, appFolder = null } = {}) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "merbit-e2e-"));
    this.user = path.join(this.dir, "user");
    this.config = path.join(this.user, ".config");
    this.data = path.join(this.user, ".local", "share");
    this.office = path.join(this.dir, "office");
    fs.mkdirSync(this.config, { recursive: true });
    fs.mkdirSync(this.data, { recursive: true });
    fs.mkdirSync(path.join(this.user, ".cache"));
    fs.mkdirSync(this.office, { recursive: true });
    if (live) fs.writeFileSync(path.join(this.office, "company.json"), JSON.stringify({ name: "Test" }));
    fs.writeFileSync(path.join(this.office, "test-office.json"), JSON.stringify(knobs));
    this.runs = [];
    if (appFolder) {
      this.app = path.join(appFolder, "Contents", "MacOS", "Merbit");
      return;
    }
    const contents = path.join(this.dir, "Merbit.app", "Contents");
    fs.mkdirSync(path.join(contents, "MacOS"), { recursive: true });
    const apps = path.join(contents, "Resources", "app", "apps");
    fs.mkdirSync(path.join(apps, "office"), { recursive: true });
    fs.copyFileSync(merbitBin, path.join(contents, "MacOS", "Merbit"));
    fs.chmodSync(path.join(contents, "MacOS", "Merbit"), 0o755);
    fs.copyFileSync(path.join(path.dirname(merbitBin), "merbit-desktop.so"), path.join(contents, "MacOS", "merbit-desktop.so"));
    fs.symlinkSync(fs.realpathSync(process.execPath), path.join(contents, "MacOS", "node"));
    fs.symlinkSync(path.join(repoRoot, "testing", "office", "apps", "server"), path.join(apps, "server"));
    fs.mkdirSync(path.join(apps, "office", "dist"));
    for (const glyph of ["MerbitMenuTemplate.png", "MerbitMenuTemplate@2x.png"]) {
      fs.copyFileSync(path.join(repoRoot, "packaging", "desktop", glyph), path.join(contents, "Resources", glyph));
    }
    fs.writeFileSync(path.join(contents, "Info.json"), JSON.stringify({ CFBundleIdentifier: "net.merbit.app", CFBundleName: "Merbit", CFBundleShortVersionString: "0.1.0" }));
    this.app = path.join(contents, "MacOS", "Merbit");
  }

  env(extra = {}) {
    // The display the runner set up: an X server, or a Wayland compositor.
    const keep = ["PATH", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
      "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"];
    const env = {};
    for (const k of keep) if (process.env[k] !== undefined) env[k] = process.env[k];
    return {
      ...env,
      HOME: this.user,
      XDG_CONFIG_HOME: this.config,
      XDG_DATA_HOME: this.data,
      XDG_CACHE_HOME: path.join(this.user, ".cache"),
      MERBIT_HOME: this.office,
      GDK_BACKEND: process.env.GDK_BACKEND ?? "x11",
      NO_AT_BRIDGE: "1",
      LANG: "C.UTF-8",
      ...extra,
    };
  }

  // Starts the app; the trace file is returned with the child.
  start(name = "app", extra = {}) {
    const trace = path.join(this.dir, `${name}.trace`);
    const startedAt = Date.now();
    const child = spawn(this.app, [], { env: this.env({ MERBIT_DESKTOP_TRACE: trace, ...extra }), stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    const run = { child, trace, startedAt, exited, output: () => output };
    this.runs.push(run);
    return run;
  }

  events(run) {
    return lines(run.trace).map((line) => {
      const [at, name, ...rest] = line.split(" ");
      return { at: Number(at), name, detail: rest.join(" ") };
    });
  }

  // Fails at once, with the app's output, when the app ends first.
  waitEvent(run, test, ms = HANG, what = "a trace event") {
    return waitFor(() => {
      const found = this.events(run).find(test);
      if (found) return found;
      if (run.child.exitCode !== null || run.child.signalCode !== null) {
        throw new Error(`the app ended (${run.child.exitCode ?? run.child.signalCode}) before ${what}:\n${run.output()}`);
      }
      return undefined;
    }, ms, what);
  }

  seen() {
    return lines(path.join(this.office, "test-office.seen.jsonl")).map((l) => JSON.parse(l));
  }

  waitRequest(route, ms = HANG) {
    return waitFor(() => this.seen().find((e) => e.kind === "request" && `${e.method} ${e.url}` === route), ms, route);
  }

  async stop(run) {
    if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill("SIGTERM");
    return run.exited;
  }

  async close() {
    for (const run of this.runs) await this.stop(run);
    // The web processes outlive the app by a moment and may still be
    // writing their caches.
    fs.rmSync(this.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// The RGB pixels of an 8-bit, non-interlaced RGB or RGBA PNG (as the
// screenshot tools write them), three bytes a pixel, row by row.
export function pngPixels(file) {
  const png = fs.readFileSync(file);
  let offset = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString("ascii", offset + 4, offset + 8);
    const chunk = png.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      if (chunk[8] !== 8 || chunk[12] !== 0) throw new Error("only 8-bit, non-interlaced PNGs");
      channels = { 2: 3, 6: 4 }[chunk[9]];
      if (!channels) throw new Error("only RGB or RGBA PNGs");
    } else if (type === "IDAT") {
      data.push(chunk);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rgb = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      row[i] = (line[i] + predictor) & 0xff;
    }
    for (let x = 0; x < width; x++) row.copy(rgb, (y * width + x) * 3, x * channels, x * channels + 3);
    previous = row;
  }
  return rgb;
}

// The share of dark pixels in a PNG (text on a light page gives some; an
// empty page none).
export function darkShare(file) {
  const rgb = pngPixels(file);
  let dark = 0;
  for (let i = 0; i < rgb.length; i += 3) if (rgb[i] + rgb[i + 1] + rgb[i + 2] < 3 * 100) dark++;
  return rgb.length ? dark / (rgb.length / 3) : 0;
}
