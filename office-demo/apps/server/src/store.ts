// Everything the demo office keeps between runs. It lives in one module so
// that the storage underneath can change without touching the server.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

export type Company = { name: string; port: number };
export type Setup = { language: "en" | "tr"; finishedAt: string };
export type KeepRunning = { on: boolean; asked: boolean };
export type KeepRunningReport = KeepRunning & { where: string | null; loginItem: string | null; at: string | null };
export type BackupProgress = { totalPages: number; remainingPages: number; done: boolean };
export type Note = { id: number; text: string; at: string };

// The office's own records live in SQLite through the app's sqlite-addon,
// found beside the office's folder: the repository in source mode,
// Contents/Resources in the app folder.
const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const Database = require(path.resolve(here, "../../../../sqlite-addon"));

function readJson(file: string): unknown {
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch {
    return undefined;
  }
}

// Written beside the target and renamed over it, so a reader never sees half a file.
function writeJson(file: string, value: unknown): void {
  mkdirSync(path.dirname(file), { recursive: true });
  const scratch = `${file}.${process.pid}.tmp`;
  writeFileSync(scratch, JSON.stringify(value, null, 2) + "\n", { mode: 0o644 });
  renameSync(scratch, file);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

type Statement = { run(...params: unknown[]): unknown; get(...params: unknown[]): any; all(...params: unknown[]): any[] };
type Records = {
  prepare(sql: string): Statement;
  exec(sql: string): void;
  pragma(sql: string): unknown;
  close(): void;
  backup(file: string, options: { pagesPerStep: number; progress: (p: BackupProgress) => void }): Promise<BackupProgress>;
};

// Opens a backup by itself, read only, to show what it holds.
export function notesInBackup(file: string): number {
  const db: Records = new Database(file, { readonly: true, fileMustExist: true });
  try {
    return Number(db.prepare("SELECT count(*) AS n FROM notes").get().n);
  } finally {
    db.close();
  }
}

export class OfficeStore {
  private readonly db: Records;
  private readonly getSetting: Statement;
  private readonly putSetting: Statement;

  constructor(
    private readonly home: string,
    records: string,
  ) {
    mkdirSync(records, { recursive: true });
    this.db = new Database(path.join(records, "office.db"), { timeout: 5000 });
    this.db.pragma("journal_mode = WAL");
    this.db.exec(`
      CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL, at TEXT NOT NULL);
    `);
    this.getSetting = this.db.prepare("SELECT value FROM settings WHERE key = ?");
    this.putSetting = this.db.prepare(
      "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
    );
  }

  company(): Company | undefined {
    const value = readJson(path.join(this.home, "company.json"));
    if (!isObject(value) || typeof value.name !== "string") return undefined;
    return { name: value.name, port: Number(value.port) };
  }

  setup(): Setup | undefined {
    const value = readJson(path.join(this.home, "setup.json"));
    if (!isObject(value) || typeof value.finishedAt !== "string") return undefined;
    return { language: value.language === "tr" ? "tr" : "en", finishedAt: value.finishedAt };
  }

  // The company file comes last: its presence is what tells the app that the
  // office is set up.
  finishSetup(company: Company, language: Setup["language"]): void {
    writeJson(path.join(this.home, "setup.json"), {
      language,
      finishedAt: new Date().toISOString(),
    });
    writeJson(path.join(this.home, "company.json"), company);
  }

  private setting(key: string): unknown {
    const row = this.getSetting.get(key);
    if (!row) return undefined;
    try {
      return JSON.parse(row.value);
    } catch {
      return undefined;
    }
  }

  keepRunning(): KeepRunning {
    const value = this.setting("keepRunning");
    if (!isObject(value)) return { on: false, asked: false };
    return { on: value.on === true, asked: value.asked === true };
  }

  askOnQuit(): boolean {
    const value = this.setting("askOnQuit");
    return typeof value === "boolean" ? value : true;
  }

  // What the office last heard about keep running, and from where (the page,
  // the status item's menu or the quit question), for the page to show.
  setKeepRunning(on: boolean, where: string, loginItem: string | null): void {
    this.putSetting.run("keepRunning", JSON.stringify({ on, asked: true, where, loginItem, at: new Date().toISOString() }));
  }

  keepRunningReport(): KeepRunningReport {
    const value = this.setting("keepRunning");
    const kept = this.keepRunning();
    if (!isObject(value)) return { ...kept, where: null, loginItem: null, at: null };
    const text = (v: unknown) => (typeof v === "string" ? v : null);
    return { ...kept, where: text(value.where), loginItem: text(value.loginItem), at: text(value.at) };
  }

  // A copy of the records, a few pages per turn so the office keeps answering.
  backup(file: string, progress: (p: BackupProgress) => void): Promise<BackupProgress> {
    return this.db.backup(file, { pagesPerStep: 1, progress });
  }

  notes(): Note[] {
    return this.db.prepare("SELECT id, text, at FROM notes ORDER BY id").all();
  }

  addNote(text: string): Note {
    const at = new Date().toISOString();
    const row = this.db.prepare("INSERT INTO notes (text, at) VALUES (?, ?) RETURNING id").get(text, at);
    return { id: Number(row.id), text, at };
  }

  removeNote(id: number): boolean {
    const result = this.db.prepare("DELETE FROM notes WHERE id = ?").run(id) as { changes: number };
    return result.changes > 0;
  }
}
