// Everything the demo office keeps between runs. It lives in one module so
// that the storage underneath can change without touching the server.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";

export type Company = { name: string; port: number };
export type Setup = { language: "en" | "tr"; finishedAt: string };
export type KeepRunning = { on: boolean; asked: boolean };
export type Note = { id: number; text: string; at: string };

type Memory = { keepRunning: KeepRunning; askOnQuit: boolean; notes: Note[] };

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

export class OfficeStore {
  constructor(
    private readonly home: string,
    private readonly records: string,
  ) {}

  private get memoryFile(): string {
    return path.join(this.records, "office.json");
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

  private memory(): Memory {
    const value = readJson(this.memoryFile);
    const memory: Memory = { keepRunning: { on: false, asked: false }, askOnQuit: true, notes: [] };
    if (!isObject(value)) return memory;
    if (isObject(value.keepRunning)) {
      memory.keepRunning = {
        on: value.keepRunning.on === true,
        asked: value.keepRunning.asked === true,
      };
    }
    if (typeof value.askOnQuit === "boolean") memory.askOnQuit = value.askOnQuit;
    if (Array.isArray(value.notes)) {
      memory.notes = value.notes.filter(
        (n): n is Note =>
          isObject(n) &&
          typeof n.id === "number" &&
          typeof n.text === "string" &&
          typeof n.at === "string",
      );
    }
    return memory;
  }

  keepRunning(): KeepRunning {
    return this.memory().keepRunning;
  }

  askOnQuit(): boolean {
    return this.memory().askOnQuit;
  }

  setKeepRunning(on: boolean): void {
    const memory = this.memory();
    memory.keepRunning = { on, asked: true };
    writeJson(this.memoryFile, memory);
  }

  notes(): Note[] {
    return this.memory().notes;
  }

  addNote(text: string): Note {
    const memory = this.memory();
    const id = memory.notes.reduce((top, n) => Math.max(top, n.id), 0) + 1;
    const note = { id, text, at: new Date().toISOString() };
    memory.notes.push(note);
    writeJson(this.memoryFile, memory);
    return note;
  }

  removeNote(id: number): boolean {
    const memory = this.memory();
    const before = memory.notes.length;
    memory.notes = memory.notes.filter((n) => n.id !== id);
    if (memory.notes.length === before) return false;
    writeJson(this.memoryFile, memory);
    return true;
  }
}
