// The demo office: a small HTTP server on 127.0.0.1 that Merbit starts. It
// announces its page with a fresh pass; every request that reads or changes
// the office must carry that pass. Each group of routes lives in a file of
// its own (routes-*.ts).
import { randomBytes, timingSafeEqual } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer, type IncomingMessage } from "node:http";
import path from "node:path";
import { HttpError, send, type Route } from "./http.ts";
import { officeFromEnv, type Office } from "./office.ts";
import { connectorRoutes } from "./routes-connectors.ts";
import { officeRoutes, setupState } from "./routes-office.ts";
import { recordsRoutes } from "./routes-records.ts";
import { failThisStartIfAsked, recoveryRoutes } from "./routes-recovery.ts";
import { tourRoutes } from "./routes-tour.ts";

let office: Office;
try {
  office = officeFromEnv(process.env);
} catch (error) {
  console.error(`office: ${(error as Error).message}`);
  process.exit(2);
}
failThisStartIfAsked(office);

const { port } = office;
const uiDir = process.env.OFFICE_UI_DIR ?? path.resolve("../office/dist");
const pass = randomBytes(24).toString("base64url");
const hosts = new Set([`127.0.0.1:${port}`, `localhost:${port}`]);

// The page's files: a fixed list, so no request can name another file.
const text = "text/javascript; charset=utf-8";
const pageFiles: Record<string, [string, string]> = {
  "/": ["index.html", "text/html; charset=utf-8"],
  "/index.html": ["index.html", "text/html; charset=utf-8"],
  "/style.css": ["style.css", "text/css; charset=utf-8"],
  "/app.js": ["app.js", text],
  "/words.js": ["words.js", text],
  "/panel-files.js": ["panel-files.js", text],
  "/panel-notify.js": ["panel-notify.js", text],
  "/panel-keep.js": ["panel-keep.js", text],
  "/panel-recovery.js": ["panel-recovery.js", text],
  "/panel-connectors.js": ["panel-connectors.js", text],
  "/panel-records.js": ["panel-records.js", text],
};

const routes: Route[] = [officeRoutes(office), recordsRoutes(office), recoveryRoutes(office), connectorRoutes(office), tourRoutes(office)];

function hasPass(req: IncomingMessage): boolean {
  const given = req.headers["x-office-page"];
  if (typeof given !== "string") return false;
  const a = Buffer.from(given);
  const b = Buffer.from(pass);
  return a.length === b.length && timingSafeEqual(a, b);
}

const server = createServer((req, res) => {
  // A page elsewhere must not reach the office through a name that points here.
  if (!hosts.has(req.headers.host ?? "")) return send(res, 421, { error: "wrong host" });
  (async () => {
    const url = new URL(req.url ?? "/", `http://127.0.0.1:${port}`);
    if (req.method === "GET" && pageFiles[url.pathname]) {
      const [file, type] = pageFiles[url.pathname];
      const body = await readFile(path.join(uiDir, file));
      res.writeHead(200, { "content-type": type, "cache-control": "no-store" });
      res.end(body);
      return;
    }
    if (req.method === "GET" && url.pathname === "/api/setup") return send(res, 200, setupState(office));
    // Everything below acts for the office page and needs its pass.
    if (!url.pathname.startsWith("/api/")) throw new HttpError(404, "no such page");
    if (!hasPass(req)) throw new HttpError(401, "this needs the office page's pass");
    for (const route of routes) if (await route(req, res, url)) return;
    throw new HttpError(404, "no such endpoint");
  })().catch((error: unknown) => {
    const status = error instanceof HttpError ? error.status : 500;
    if (status === 500) console.error("office:", error);
    if (!res.headersSent) send(res, status, { error: (error as Error).message });
    else res.destroy();
  });
});

server.listen(port, "127.0.0.1", () => {
  console.log(`office: listening on 127.0.0.1:${port}, ${setupState(office).mode} mode`);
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
