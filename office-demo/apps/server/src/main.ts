// The demo office: a small HTTP server on 127.0.0.1 that Merbit starts, with
// a first-run form and a page of notes. It announces its page with a fresh
// pass; every request that reads or changes the office must carry that pass.
import { randomBytes, timingSafeEqual } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import path from "node:path";
import { OfficeStore } from "./store.ts";

const port = Number(process.env.PORT);
if (!Number.isInteger(port) || port < 1 || port > 65535) {
  console.error(`office: PORT must be a port number, not ${JSON.stringify(process.env.PORT)}`);
  process.exit(2);
}
const home = process.env.MERBIT_HOME ?? "";
const records = process.env.AGENT_OFFICE_HOME ?? path.join(home, "office-home");
const uiDir = process.env.OFFICE_UI_DIR ?? path.resolve("../office/dist");
const version = process.env.MERBIT_VERSION ?? "dev";
if (!home.startsWith("/")) {
  console.error("office: MERBIT_HOME must be an absolute folder");
  process.exit(2);
}

const store = new OfficeStore(home, records);
const pass = randomBytes(24).toString("base64url");
const hosts = new Set([`127.0.0.1:${port}`, `localhost:${port}`]);
const maxBody = 64 * 1024;

// The page's files: a fixed list, so no request can name another file.
const pageFiles: Record<string, [string, string]> = {
  "/": ["index.html", "text/html; charset=utf-8"],
  "/index.html": ["index.html", "text/html; charset=utf-8"],
  "/style.css": ["style.css", "text/css; charset=utf-8"],
  "/app.js": ["app.js", "text/javascript; charset=utf-8"],
};

class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

function send(res: ServerResponse, status: number, body: unknown): void {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    "content-type": "application/json; charset=utf-8",
    "cache-control": "no-store",
  });
  res.end(text);
}

function hasPass(req: IncomingMessage): boolean {
  const given = req.headers["x-office-page"];
  if (typeof given !== "string") return false;
  const a = Buffer.from(given);
  const b = Buffer.from(pass);
  return a.length === b.length && timingSafeEqual(a, b);
}

async function readBody(req: IncomingMessage): Promise<Record<string, unknown>> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > maxBody) throw new HttpError(413, "the request is too large");
    chunks.push(chunk as Buffer);
  }
  let value: unknown;
  try {
    value = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  } catch {
    throw new HttpError(400, "the request is not JSON");
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new HttpError(400, "the request is not a JSON object");
  }
  return value as Record<string, unknown>;
}

function setupState() {
  const company = store.company();
  const setup = store.setup();
  return {
    mode: company ? "live" : "setup",
    company: company?.name ?? null,
    language: setup?.language ?? null,
    version,
  };
}

async function finishSetup(req: IncomingMessage) {
  const body = await readBody(req);
  const name = typeof body.company === "string" ? body.company.trim() : "";
  if (name.length < 1 || name.length > 80) {
    throw new HttpError(400, "the company name must have 1 to 80 characters");
  }
  const language = body.language === "tr" ? "tr" : body.language === "en" ? "en" : undefined;
  if (!language) throw new HttpError(400, "the language must be en or tr");
  if (store.company()) throw new HttpError(409, "the office is already set up");
  store.finishSetup({ name, port }, language);
  console.log(`office: set up for ${JSON.stringify(name)} in ${language}`);
  return setupState();
}

async function route(req: IncomingMessage, res: ServerResponse): Promise<void> {
  const url = new URL(req.url ?? "/", `http://127.0.0.1:${port}`);
  const method = req.method ?? "GET";
  const key = `${method} ${url.pathname}`;

  if (method === "GET" && pageFiles[url.pathname]) {
    const [file, type] = pageFiles[url.pathname];
    const body = await readFile(path.join(uiDir, file));
    res.writeHead(200, { "content-type": type, "cache-control": "no-store" });
    res.end(body);
    return;
  }
  if (key === "GET /api/setup") return send(res, 200, setupState());

  // Everything below acts for the office page and needs its pass.
  if (!url.pathname.startsWith("/api/")) throw new HttpError(404, "no such page");
  if (!hasPass(req)) throw new HttpError(401, "this needs the office page's pass");
  switch (key) {
    case "POST /api/setup":
      return send(res, 200, await finishSetup(req));
    case "GET /api/merbit/settings":
      return send(res, 200, {
        merbit: true,
        keepRunning: store.keepRunning(),
        askOnQuit: store.askOnQuit(),
      });
    case "POST /api/merbit/keep-running": {
      const body = await readBody(req);
      if (typeof body.on !== "boolean") throw new HttpError(400, '"on" must be true or false');
      store.setKeepRunning(body.on);
      console.log(`office: keep running ${body.on ? "on" : "off"} (${String(body.where)})`);
      return send(res, 200, { ok: true });
    }
    case "GET /api/notes":
      return send(res, 200, { notes: store.notes() });
    case "POST /api/notes": {
      const body = await readBody(req);
      const text = typeof body.text === "string" ? body.text.trim() : "";
      if (text.length < 1 || text.length > 2000) {
        throw new HttpError(400, "a note has 1 to 2000 characters");
      }
      return send(res, 200, { note: store.addNote(text) });
    }
    case "DELETE /api/notes": {
      const id = Number(url.searchParams.get("id"));
      return send(res, 200, { removed: store.removeNote(id) });
    }
  }
  throw new HttpError(404, "no such endpoint");
}

const server = createServer((req, res) => {
  // A page elsewhere must not reach the office through a name that points here.
  if (!hosts.has(req.headers.host ?? "")) return send(res, 421, { error: "wrong host" });
  route(req, res).catch((error: unknown) => {
    const status = error instanceof HttpError ? error.status : 500;
    if (status === 500) console.error("office:", error);
    if (!res.headersSent) send(res, status, { error: (error as Error).message });
    else res.destroy();
  });
});

server.listen(port, "127.0.0.1", () => {
  console.log(`office: listening on 127.0.0.1:${port}, ${setupState().mode} mode`);
  console.log(`MERBIT_PAGE http://127.0.0.1:${port}/#page=${pass}`);
});

server.on("error", (error) => {
  console.error(`office: cannot listen on 127.0.0.1:${port}: ${error.message}`);
  process.exit(1);
});

function close(why: string): void {
  console.log(`office: ${why}, closing`);
  server.close(() => process.exit(0));
  server.closeAllConnections();
}
for (const signal of ["SIGTERM", "SIGINT"] as const) process.on(signal, () => close(signal));
// Merbit holds the other end of standard input for as long as it wants the
// office; the end of it means the app is gone.
process.stdin.on("end", () => close("the app is gone"));
process.stdin.resume();
