// The test office: the same contract as the demo office, with knobs for every
// way an office can misbehave. Merbit gives the office an exact environment,
// so the knobs come from the test's office home: "$MERBIT_HOME/test-office.json".
// It records what it saw in "$MERBIT_HOME/test-office.seen.jsonl", one JSON
// object a line (its environment and folder at start, then each request).
import { spawn } from "node:child_process";
import { appendFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import path from "node:path";

type Chunk = { atMs: number; text: string; to?: "stdout" | "stderr" };
type Knobs = {
  noPageLine?: boolean; // never announce the page
  pageLine?: string; // print this after "MERBIT_PAGE " instead of the real link
  pageDelayMs?: number; // announce the page this late
  pageWhenFile?: string; // announce the page only once this file is in the office home
  afterPage?: string; // write this to standard output right after the page line
  pass?: string; // the page pass (default "test-pass")
  setupStatus?: number; // answer "/api/setup" with this status
  setupBody?: string; // and this body
  setupDelayMs?: number; // answer each "/api/setup" this late
  setupReadyAfterMs?: number; // answer 503 until this long after start
  setupWhenFile?: string; // answer 503 until this file is in the office home
  rootStatus?: number; // answer "/" with this status
  rootBody?: string; // and this body
  settings?: unknown; // the answer of "/api/merbit/settings"
  output?: Chunk[]; // raw bytes written at given times
  exitAfterMs?: number; // end by itself this late
  exitCode?: number; // with this code
  exitSignal?: NodeJS.Signals; // or by this signal
  exitAtSettings?: boolean; // end so, unanswered, when asked for the settings
  exitWhenFile?: string; // end so once this file is in the office home
  ignoreSigterm?: boolean; // ignore SIGTERM
  noListen?: boolean; // never listen
};

const home = process.env.MERBIT_HOME ?? "";
const port = Number(process.env.PORT);
const knobsFile = path.join(home, "test-office.json");
const knobs: Knobs = existsSync(knobsFile) ? JSON.parse(readFileSync(knobsFile, "utf8")) : {};
const seenFile = path.join(home, "test-office.seen.jsonl");
const started = performance.now();
const pass = knobs.pass ?? "test-pass";

function seen(entry: Record<string, unknown>): void {
  appendFileSync(seenFile, JSON.stringify({ ...entry, at: performance.timeOrigin + performance.now() }) + "\n");
}

seen({ kind: "start", env: process.env, cwd: process.cwd(), argv: process.argv.slice(1), pid: process.pid });

if (knobs.ignoreSigterm) process.on("SIGTERM", () => seen({ kind: "sigterm-ignored" }));

for (const chunk of knobs.output ?? []) {
  setTimeout(() => (chunk.to === "stderr" ? process.stderr : process.stdout).write(chunk.text), chunk.atMs);
}

// The moment "/api/setup" can first answer 200 (the readiness benchmark measures from it).
if (knobs.setupReadyAfterMs !== undefined) {
  setTimeout(() => seen({ kind: "setup-opens" }), knobs.setupReadyAfterMs);
}

function end(): void {
  if (knobs.exitSignal) process.kill(process.pid, knobs.exitSignal);
  else process.exit(knobs.exitCode ?? 0);
}

if (knobs.exitAfterMs !== undefined) setTimeout(end, knobs.exitAfterMs);

// Runs `then` once the test has put the file in the office home: a test says
// when the next step may come instead of guessing how long the last one takes.
function whenFile(name: string, then: () => void): void {
  const file = path.join(home, name);
  const look = (): void => {
    if (existsSync(file)) then();
    else setTimeout(look, 20);
  };
  look();
}

if (knobs.exitWhenFile !== undefined) whenFile(knobs.exitWhenFile, end);

function send(res: ServerResponse, status: number, body: string, type = "application/json"): void {
  res.writeHead(status, { "content-type": type });
  res.end(body);
}

async function body(req: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString("utf8");
}

let firstReady = false;

async function route(req: IncomingMessage, res: ServerResponse): Promise<void> {
  const text = await body(req);
  seen({ kind: "request", method: req.method, url: req.url, headers: req.headers, body: text });
  const route = `${req.method} ${new URL(req.url ?? "/", "http://x").pathname}`;
  if (route === "GET /api/setup") {
    if (knobs.setupDelayMs) await new Promise((r) => setTimeout(r, knobs.setupDelayMs));
    if (knobs.setupReadyAfterMs !== undefined && performance.now() - started < knobs.setupReadyAfterMs) {
      return send(res, 503, '{"error":"not yet"}');
    }
    if (knobs.setupWhenFile !== undefined && !existsSync(path.join(home, knobs.setupWhenFile))) {
      return send(res, 503, '{"error":"not yet"}');
    }
    const status = knobs.setupStatus ?? 200;
    if (status === 200 && !firstReady) {
      firstReady = true;
      seen({ kind: "setup-ready" });
    }
    const mode = existsSync(path.join(home, "company.json")) ? "live" : "setup";
    return send(res, status, knobs.setupBody ?? JSON.stringify({ mode }));
  }
  if (route === "GET /") {
    return send(res, knobs.rootStatus ?? 200, knobs.rootBody ?? '<!doctype html><div id="root"></div>', "text/html");
  }
  // A test page waits here for its test: 200 once the named file is in the office home.
  const waited = /^GET \/api\/test-file\/([a-z0-9-]+)$/.exec(route);
  if (waited) return send(res, existsSync(path.join(home, waited[1])) ? 200 : 404, "{}");
  if (req.headers["x-office-page"] !== pass) return send(res, 401, '{"error":"no pass"}');
  if (route === "GET /api/merbit/settings") {
    if (knobs.exitAtSettings) {
      // A child holds the connection for a second, so the app sees the office
      // end before its request fails.
      spawn(process.execPath, ["-e", "setTimeout(() => {}, 1000)"], { stdio: ["ignore", "ignore", "ignore", req.socket] });
      return end();
    }
    return send(res, 200, JSON.stringify(knobs.settings ?? { merbit: true, keepRunning: { on: false, asked: false } }));
  }
  if (route === "POST /api/merbit/keep-running") return send(res, 200, '{"ok":true}');
  return send(res, 404, '{"error":"no such endpoint"}');
}

if (!knobs.noListen) {
  const server = createServer((req, res) => {
    route(req, res).catch((error: Error) => send(res, 500, JSON.stringify({ error: error.message })));
  });
  server.listen(port, "127.0.0.1", () => {
    if (knobs.noPageLine) return;
    const line = knobs.pageLine?.replaceAll("PORT", String(port)) ?? `http://127.0.0.1:${port}/#page=${pass}`;
    const announce = (): void => {
      setTimeout(() => process.stdout.write(`MERBIT_PAGE ${line}\n${knobs.afterPage ?? ""}`), knobs.pageDelayMs ?? 0);
    };
    if (knobs.pageWhenFile !== undefined) whenFile(knobs.pageWhenFile, announce);
    else announce();
  });
} else {
  setInterval(() => {}, 1 << 30);
}

// Kept alive by its lifeline like the real office.
process.stdin.on("end", () => {
  seen({ kind: "stdin-end" });
  if (!knobs.ignoreSigterm) process.exit(0);
});
process.stdin.resume();
writeFileSync(path.join(home, "test-office.pid"), String(process.pid));
