// Backups of the office's records: a copy made page by page while the office
// keeps answering, its progress streamed to the page one JSON line at a time,
// and the list of copies, each opened by itself to show what it holds.
import { mkdirSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { HttpError, send, type Route } from "./http.ts";
import type { Office } from "./office.ts";
import { notesInBackup } from "./store.ts";

const backupName = /^office-[0-9TZ-]+\.db$/;
const listed = 20;

export type BackupEntry = { name: string; bytes: number; at: string; notes: number | null };

export function listBackups(folder: string): BackupEntry[] {
  let names: string[];
  try {
    names = readdirSync(folder).filter((n) => backupName.test(n));
  } catch {
    return [];
  }
  return names
    .sort()
    .reverse()
    .slice(0, listed)
    .map((name) => {
      const file = path.join(folder, name);
      const stat = statSync(file);
      let notes: number | null = null;
      try {
        notes = notesInBackup(file);
      } catch {
        notes = null; // not a database the office can open: shown as such
      }
      return { name, bytes: stat.size, at: stat.mtime.toISOString(), notes };
    });
}

export function recordsRoutes(office: Office): Route {
  const folder = path.join(office.records, "backups");
  let running = false;
  return async (req, res, url) => {
    const key = `${req.method} ${url.pathname}`;
    if (key === "GET /api/records/backups") {
      send(res, 200, { folder, backups: listBackups(folder) });
      return true;
    }
    if (key !== "POST /api/records/backup") return false;
    if (running) throw new HttpError(409, "a backup is already running");
    running = true;
    try {
      mkdirSync(folder, { recursive: true });
      const name = `office-${new Date().toISOString().replace(/[:.]/g, "-")}.db`;
      const file = path.join(folder, name);
      res.writeHead(200, { "content-type": "application/x-ndjson; charset=utf-8", "cache-control": "no-store" });
      const line = (value: unknown) => res.write(JSON.stringify(value) + "\n");
      try {
        const last = await office.store.backup(file, (p) => line({ progress: p }));
        line({ progress: last });
        const [entry] = listBackups(folder).filter((b) => b.name === name);
        console.log(`office: records backed up to ${name} (${last.totalPages} pages)`);
        line({ done: true, backup: entry ?? null });
      } catch (error) {
        console.error(`office: the backup failed: ${(error as Error).message}`);
        line({ done: false, error: (error as Error).message });
      }
      res.end();
    } finally {
      running = false;
    }
    return true;
  };
}
