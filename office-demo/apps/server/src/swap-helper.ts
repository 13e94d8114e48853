// Exchanges the running Merbit app folder with its previous version once the
// app has quit, then opens the other one. It keeps the swap marker up to date
// so that no second swap starts while this one works.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

type Request = { mode: string; records: string; install: string; appPid: number; env: Record<string, string> };

function fail(message: string): never {
  console.error(`swap-helper: ${message}`);
  process.exit(1);
}

let request: Request;
try {
  request = JSON.parse(process.argv[2] ?? "");
} catch {
  fail("the request is not JSON");
}
const { mode, records, install, appPid } = request;
if (mode !== "back") fail(`unknown mode ${JSON.stringify(mode)}`);
if (typeof records !== "string" || !records.startsWith("/")) fail("records must be an absolute folder");
if (typeof install !== "string" || !install.endsWith(".app") || !install.startsWith("/")) {
  fail("install must be an absolute .app folder");
}
if (!Number.isInteger(appPid) || appPid <= 1) fail("appPid must be a process id");

const previous = path.join(path.dirname(install), `${path.basename(install, ".app")} (previous).app`);
const marker = path.join(records, "go-live", "swap.json");
mkdirSync(path.dirname(marker), { recursive: true });

function phase(name: string): void {
  const scratch = `${marker}.${process.pid}.tmp`;
  writeFileSync(scratch, JSON.stringify({ phase: name, helperPid: process.pid, install, previous }) + "\n");
  renameSync(scratch, marker);
  console.log(`${new Date().toISOString()} swap-helper: ${name}`);
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return (error as NodeJS.ErrnoException).code === "EPERM";
  }
}

async function main(): Promise<void> {
  phase("swapping");
  const until = Date.now() + 60_000;
  while (alive(appPid)) {
    if (Date.now() > until) {
      phase("failed");
      fail(`the app (pid ${appPid}) did not quit within 60 s`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  if (!existsSync(previous)) {
    phase("failed");
    fail(`${previous} is missing`);
  }
  const aside = `${install}.swap-${process.pid}`;
  renameSync(install, aside);
  try {
    renameSync(previous, install);
  } catch (error) {
    renameSync(aside, install);
    phase("failed");
    fail(`the previous version did not move: ${(error as Error).message}`);
  }
  renameSync(aside, previous);
  phase("opening");
  const child = spawn(path.join(install, "Contents", "MacOS", "Merbit"), [], {
    detached: true,
    stdio: "ignore",
    env: { ...process.env, ...request.env },
  });
  child.on("error", (error) => console.error(`swap-helper: the app did not open: ${error.message}`));
  child.unref();
  await new Promise((r) => setTimeout(r, 2000));
  rmSync(marker, { force: true });
  console.log(`${new Date().toISOString()} swap-helper: done`);
}

main().catch((error) => fail((error as Error).message));
