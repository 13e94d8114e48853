// Recovery on purpose: the office ends itself the ways Merbit tells apart
// (an ordinary failure, the hand-over code, the update-failed code with its
// reason), stays down for a few starts to use up the restart budget, and
// goes live by keeping the running app folder as its previous version.
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { cp } from "node:fs/promises";
import path from "node:path";
import { HttpError, readBody, send, type Route } from "./http.ts";
import type { Office } from "./office.ts";

export const handOverCode = 75;
export const updateFailedCode = 76;
// Four failed starts after the first failure: the fifth failure in ten
// minutes is where Merbit's restart budget ends.
const startsToFail = 4;

function failStartsFile(office: Office): string {
  return path.join(office.records, "tour", "fail-starts");
}

export function failStartsLeft(office: Office): number {
  try {
    const n = Number(readFileSync(failStartsFile(office), "utf8").trim());
    return Number.isInteger(n) && n > 0 && n <= startsToFail ? n : 0;
  } catch {
    return 0;
  }
}

function setFailStarts(office: Office, n: number): void {
  const file = failStartsFile(office);
  if (n <= 0) return rmSync(file, { force: true });
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `${n}\n`);
}

// Called first thing at start: a start that is meant to fail ends here,
// before it listens, as a broken office would.
export function failThisStartIfAsked(office: Office): void {
  const left = failStartsLeft(office);
  if (left === 0) return;
  setFailStarts(office, left - 1);
  console.error(`office: stopping on purpose, ${left - 1} more start(s) will stop too`);
  process.exit(1);
}

export function previousFolder(app: string): string {
  return path.join(path.dirname(app), `${path.basename(app, ".app")} (previous).app`);
}

function marker(office: Office): string {
  return path.join(office.records, "go-live", "swap.json");
}

function readMarker(office: Office): unknown {
  try {
    return JSON.parse(readFileSync(marker(office), "utf8"));
  } catch {
    return null;
  }
}

function writeMarker(office: Office, value: Record<string, unknown>): void {
  const file = marker(office);
  mkdirSync(path.dirname(file), { recursive: true });
  const scratch = `${file}.${process.pid}.tmp`;
  writeFileSync(scratch, JSON.stringify(value) + "\n");
  renameSync(scratch, file);
}

// One line of text, short enough for the note page.
function reasonText(value: unknown): string {
  const text = typeof value === "string" ? value.replace(/[\u0000-\u001f\u007f\u2028\u2029]+/g, " ").trim() : "";
  return text.slice(0, 300);
}

function exitAfterAnswer(res: import("node:http").ServerResponse, code: number, why: string): void {
  res.on("finish", () => {
    console.log(`office: ending with code ${code} on purpose (${why})`);
    setTimeout(() => process.exit(code), 100);
  });
}

export function recoveryRoutes(office: Office): Route {
  let goingLive = false;
  return async (req, res, url) => {
    const key = `${req.method} ${url.pathname}`;
    if (key === "GET /api/recovery") {
      const app = office.appFolder;
      send(res, 200, {
        packaged: app !== null,
        failStartsLeft: failStartsLeft(office),
        swapMarker: readMarker(office),
        previous: app && existsSync(previousFolder(app)) ? previousFolder(app) : null,
      });
      return true;
    }
    if (key === "POST /api/recovery/stop") {
      const body = await readBody(req);
      switch (body.kind) {
        case "failure":
          send(res, 200, { code: 1 });
          exitAfterAnswer(res, 1, "an ordinary failure");
          return true;
        case "past-budget":
          setFailStarts(office, startsToFail);
          send(res, 200, { code: 1, failStarts: startsToFail });
          exitAfterAnswer(res, 1, `an ordinary failure, and ${startsToFail} starts after it`);
          return true;
        case "hand-over":
          send(res, 200, { code: handOverCode });
          exitAfterAnswer(res, handOverCode, "hand-over");
          return true;
        case "update-failed": {
          const reason = reasonText(body.reason) || "The demo update stopped on purpose.";
          send(res, 200, { code: updateFailedCode, reason });
          res.on("finish", () => process.stdout.write(`MERBIT_UPGRADE_FAILED ${reason}\n`));
          exitAfterAnswer(res, updateFailedCode, "update failed");
          return true;
        }
      }
      throw new HttpError(400, "kind must be failure, past-budget, hand-over or update-failed");
    }
    if (key === "POST /api/recovery/go-live") {
      const app = office.appFolder;
      if (!app) throw new HttpError(409, "going live needs the app folder; this office runs from a source checkout");
      if (goingLive) throw new HttpError(409, "the office is already going live");
      goingLive = true;
      const previous = previousFolder(app);
      try {
        // While this marker names a live process, Merbit hides "Open the
        // previous version": no second swap starts while this one works.
        writeMarker(office, { phase: "swapping", helperPid: process.pid, install: app, previous, by: "go-live" });
        const partial = `${previous}.partial-${process.pid}`;
        rmSync(partial, { recursive: true, force: true });
        await cp(app, partial, { recursive: true, verbatimSymlinks: true, preserveTimestamps: true });
        rmSync(previous, { recursive: true, force: true });
        renameSync(partial, previous);
        writeMarker(office, { phase: "live", helperPid: process.pid, install: app, previous, at: new Date().toISOString() });
      } catch (error) {
        writeMarker(office, { phase: "failed", install: app, previous, error: (error as Error).message });
        goingLive = false;
        throw new HttpError(500, `going live failed: ${(error as Error).message}`);
      }
      send(res, 200, { previous, code: handOverCode });
      exitAfterAnswer(res, handOverCode, "went live");
      return true;
    }
    return false;
  };
}
