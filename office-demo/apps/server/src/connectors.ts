// The demo's two connectors, their specs for merbit-key, the sandbox of the
// local one and a round trip through each. The key reaches this server once,
// when the user stores it, and goes straight to the tool's standard input.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, realpathSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { keyCheck } from "./connectors/key-check.mjs";
import type { Office } from "./office.ts";

export const service = "app.merbit.connector";
export const connectorIds = ["demo-local", "demo-web"] as const;
export type ConnectorId = (typeof connectorIds)[number];

const here = path.dirname(fileURLToPath(import.meta.url));
const localScript = path.join(here, "connectors", "local-connector.mjs");
const webScript = path.join(here, "connectors", "web-service.mjs");

// A key the user types: one line of 8 to 512 characters, as merbit-key keeps it.
export function keyProblem(key: unknown): string | null {
  if (typeof key !== "string" || key.length < 8 || key.length > 512) return "a key has 8 to 512 characters";
  if (/[\u0000-\u001f\u007f\u0085\u2028\u2029]/.test(key)) return "a key is one line of text";
  return null;
}

function folder(office: Office): string {
  return path.join(office.records, "connectors");
}

function writeJson(file: string, value: unknown): void {
  mkdirSync(path.dirname(file), { recursive: true });
  const scratch = `${file}.${process.pid}.tmp`;
  writeFileSync(scratch, JSON.stringify(value) + "\n", { mode: 0o600 });
  renameSync(scratch, file);
}

// Real paths: the sandbox binds files by the names the kernel resolves.
function nodePath(): string {
  return realpathSync(process.execPath);
}

// One bubblewrap argument a line: the system's programs read-only, node and
// the connector's own script read-only, nothing of the user's files, no
// network, a throw-away /tmp.
export function sandboxProfile(): string {
  const node = nodePath();
  const scripts = realpathSync(path.dirname(localScript));
  const lines = [
    "--ro-bind", "/usr", "/usr",
    "--symlink", "usr/bin", "/bin",
    "--symlink", "usr/lib", "/lib",
    "--symlink", "usr/lib64", "/lib64",
    "--proc", "/proc",
    "--dev", "/dev",
    "--tmpfs", "/tmp",
    "--ro-bind", node, node,
    "--ro-bind", scripts, scripts,
    "--unshare-all",
  ];
  return lines.join("\n") + "\n";
}

export function localSpec(key: string, check: string): string {
  return JSON.stringify({
    v: 1,
    kind: "stdio",
    key,
    command: nodePath(),
    args: [path.join(realpathSync(path.dirname(localScript)), path.basename(localScript))],
    env: { DEMO_KEY_CHECK: check },
    keyEnv: "DEMO_CONNECTOR_KEY",
  });
}

export function webSpec(key: string, port: number): string {
  return JSON.stringify({ v: 1, kind: "http", key, url: `http://127.0.0.1:${port}/mcp`, header: "Authorization", scheme: "bearer" });
}

export function newKeyCheck(key: string): string {
  return keyCheck(key, randomBytes(16).toString("hex"));
}

// The web service runs beside the office for as long as the office runs.
export class WebService {
  private child: ChildProcess | null = null;
  private port: Promise<number> | null = null;

  constructor(private readonly office: Office) {}

  get checkFile(): string {
    return path.join(folder(this.office), "demo-web.check.json");
  }

  private get portFile(): string {
    return path.join(folder(this.office), "demo-web.port.json");
  }

  setCheck(check: string): void {
    writeJson(this.checkFile, { check });
  }

  // The port the stored spec names, when a spec was stored.
  storedPort(): number | null {
    try {
      const port = JSON.parse(readFileSync(this.portFile, "utf8")).port;
      return Number.isInteger(port) ? port : null;
    } catch {
      return null;
    }
  }

  rememberPort(port: number): void {
    writeJson(this.portFile, { port });
  }

  start(): Promise<number> {
    if (this.port) return this.port;
    this.port = new Promise((resolve, reject) => {
      const child = spawn(process.execPath, [webScript, this.checkFile, String(this.storedPort() ?? 0)], {
        stdio: ["pipe", "pipe", "inherit"],
      });
      this.child = child;
      let text = "";
      child.stdout!.on("data", (d) => {
        text += d;
        const found = /listening (\d+)/.exec(text);
        if (found) resolve(Number(found[1]));
      });
      child.on("exit", (code) => {
        this.child = null;
        this.port = null;
        reject(new Error(`the demo web service ended (${code})`));
      });
      child.on("error", reject);
    });
    this.port.catch(() => {});
    return this.port;
  }

  stop(): void {
    this.child?.kill("SIGTERM");
  }
}

export type RoundTrip = { sent: unknown[]; received: unknown[]; status: number | null; error: string | null };

export const roundTripMessages = [
  { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "merbit-demo-office", version: "1" } } },
  { jsonrpc: "2.0", method: "notifications/initialized" },
  { jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "whoami", arguments: {} } },
];

function parsed(line: string): unknown {
  try {
    return JSON.parse(line);
  } catch {
    return { notJson: line.slice(0, 200) };
  }
}

// `merbit-key run`: the messages go in on its standard input, the answers
// come back a line each; the tool ends when its input has ended and every
// answer is in.
export function roundTrip(tool: string, args: string[], env: Record<string, string>, ms = 20000): Promise<RoundTrip> {
  return new Promise((resolve) => {
    const child = spawn(tool, args, { env, stdio: ["pipe", "pipe", "pipe"] });
    let out = "";
    let err = "";
    const timer = setTimeout(() => child.kill("SIGKILL"), ms);
    child.stdout.on("data", (d) => (out = (out + d).slice(0, 1 << 20)));
    child.stderr.on("data", (d) => (err = (err + d).slice(0, 1 << 16)));
    const finish = (status: number | null, error: string | null) => {
      clearTimeout(timer);
      resolve({
        sent: roundTripMessages,
        received: out.split("\n").filter((l) => l.trim()).map(parsed),
        status,
        error: error ?? (err.trim() || null),
      });
    };
    child.on("error", (error) => finish(null, `merbit-key: could not start: ${error.message}`));
    child.on("close", (status) => finish(status, null));
    child.stdin.on("error", () => {});
    // The web relay sends the first line alone and waits for its answer;
    // the rest may follow at once.
    child.stdin.end(roundTripMessages.map((m) => JSON.stringify(m)).join("\n") + "\n");
  });
}
