// Finds merbit-key and runs it. The tool keeps each connector's key in the
// desktop's keyring and runs the connector so that the key never comes back
// to this server; the server only ever learns the tool's one-word answers.
import { spawn } from "node:child_process";
import { accessSync, constants, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export type KeyTool = { path: string; how: string } | { path: null; how: string };

function executable(file: string): boolean {
  try {
    accessSync(file, constants.X_OK);
    return statSync(file).isFile();
  } catch {
    return false;
  }
}

// Packaged, the tool is the app folder's own (MERBIT_APP is the app folder):
// a key stored by one build of the tool is run only by that same build, so
// no other copy is ever tried. From a source checkout (no MERBIT_APP),
// MERBIT_KEY_TOOL names it when set, else the checkout's release build,
// then its debug build.
export function findKeyTool(env: NodeJS.ProcessEnv, checkout: string): KeyTool {
  const app = env.MERBIT_APP ?? "";
  if (app.startsWith("/")) {
    const file = path.join(app, "Contents", "MacOS", "merbit-key");
    return executable(file)
      ? { path: file, how: "the app folder's own" }
      : { path: null, how: `the app folder has no merbit-key at ${file}` };
  }
  const named = env.MERBIT_KEY_TOOL ?? "";
  if (named) {
    return named.startsWith("/") && executable(named)
      ? { path: named, how: "MERBIT_KEY_TOOL" }
      : { path: null, how: `MERBIT_KEY_TOOL is not an executable file: ${named}` };
  }
  for (const preset of ["release", "debug"]) {
    const file = path.join(checkout, "build", preset, "key-helper", "merbit-key");
    if (executable(file)) return { path: file, how: `the ${preset} build of the checkout` };
  }
  return { path: null, how: `no merbit-key in ${path.join(checkout, "build", "{release,debug}", "key-helper")}` };
}

export const checkoutRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");

function isSocket(file: string): boolean {
  try {
    return statSync(file).isSocket();
  } catch {
    return false;
  }
}

// The keyring is on the desktop's session bus. Merbit hands the office an
// exact environment without the bus address, so it is found where GLib
// itself looks (the user's runtime folder, which GLib takes to be the cache
// folder when XDG_RUNTIME_DIR is unset) and then where systemd puts it.
export function sessionBus(env: NodeJS.ProcessEnv): string | null {
  if (env.DBUS_SESSION_BUS_ADDRESS) return env.DBUS_SESSION_BUS_ADDRESS;
  const places: string[] = [];
  if (env.XDG_RUNTIME_DIR?.startsWith("/")) places.push(env.XDG_RUNTIME_DIR);
  if (env.HOME?.startsWith("/")) places.push(path.join(env.HOME, ".cache"));
  if (typeof process.getuid === "function") places.push(`/run/user/${process.getuid()}`);
  for (const place of places) {
    const bus = path.join(place, "bus");
    if (isSocket(bus)) return `unix:path=${bus}`;
  }
  return null;
}

// The tool's environment: nothing of the office's beyond what it needs.
export function toolEnv(env: NodeJS.ProcessEnv): Record<string, string> {
  const out: Record<string, string> = { PATH: env.PATH ?? "/usr/bin:/bin", LANG: "C.UTF-8" };
  if (env.HOME) out.HOME = env.HOME;
  const bus = sessionBus(env);
  if (bus) out.DBUS_SESSION_BUS_ADDRESS = bus;
  return out;
}

export type ToolAnswer = { status: number | null; out: string; err: string };

const limit = 1 << 20;

// Runs the tool once; `input` goes to its standard input. Answers are capped:
// a tool that talks without end is cut off, not buffered without end.
export function runTool(tool: string, args: string[], env: Record<string, string>, input = "", ms = 20000): Promise<ToolAnswer> {
  return new Promise((resolve) => {
    const child = spawn(tool, args, { env, stdio: ["pipe", "pipe", "pipe"] });
    let out = "";
    let err = "";
    const timer = setTimeout(() => child.kill("SIGKILL"), ms);
    child.stdout.on("data", (d) => (out = (out + d).slice(0, limit)));
    child.stderr.on("data", (d) => (err = (err + d).slice(0, limit)));
    child.on("error", (error) => {
      clearTimeout(timer);
      resolve({ status: null, out, err: `merbit-key: could not start: ${error.message}` });
    });
    child.on("close", (status) => {
      clearTimeout(timer);
      resolve({ status, out: out.trim(), err: err.trim() });
    });
    child.stdin.on("error", () => {});
    child.stdin.end(input);
  });
}
