// The first-run form, the settings Merbit reads, keep running and the notes.
import { HttpError, readBody, send, type Route } from "./http.ts";
import type { Office } from "./office.ts";

export function setupState(office: Office) {
  const company = office.store.company();
  const setup = office.store.setup();
  return {
    mode: company ? "live" : "setup",
    company: company?.name ?? null,
    language: setup?.language ?? null,
    version: office.version,
    packaged: office.appFolder !== null,
  };
}

export function officeRoutes(office: Office): Route {
  const { store } = office;
  return async (req, res, url) => {
    const key = `${req.method} ${url.pathname}`;
    switch (key) {
      case "POST /api/setup": {
        const body = await readBody(req);
        const name = typeof body.company === "string" ? body.company.trim() : "";
        if (name.length < 1 || name.length > 80) {
          throw new HttpError(400, "the company name must have 1 to 80 characters");
        }
        const language = body.language === "tr" ? "tr" : body.language === "en" ? "en" : undefined;
        if (!language) throw new HttpError(400, "the language must be en or tr");
        if (store.company()) throw new HttpError(409, "the office is already set up");
        store.finishSetup({ name, port: office.port }, language);
        console.log(`office: set up for ${JSON.stringify(name)} in ${language}`);
        send(res, 200, setupState(office));
        return true;
      }
      case "GET /api/merbit/settings":
        send(res, 200, { merbit: true, keepRunning: store.keepRunning(), askOnQuit: store.askOnQuit() });
        return true;
      case "POST /api/merbit/keep-running": {
        const body = await readBody(req);
        if (typeof body.on !== "boolean") throw new HttpError(400, '"on" must be true or false');
        const where = ["page", "menu_bar", "quit_dialog"].includes(body.where as string) ? (body.where as string) : "page";
        const loginItem = body.loginItem === "ok" || body.loginItem === "failed" ? body.loginItem : null;
        store.setKeepRunning(body.on, where, loginItem);
        console.log(`office: keep running ${body.on ? "on" : "off"} (${where}, login item ${loginItem ?? "-"})`);
        send(res, 200, { ok: true });
        return true;
      }
      case "GET /api/keep-running":
        send(res, 200, store.keepRunningReport());
        return true;
      case "GET /api/notes":
        send(res, 200, { notes: store.notes() });
        return true;
      case "POST /api/notes": {
        const body = await readBody(req);
        const text = typeof body.text === "string" ? body.text.trim() : "";
        if (text.length < 1 || text.length > 2000) throw new HttpError(400, "a note has 1 to 2000 characters");
        send(res, 200, { note: store.addNote(text) });
        return true;
      }
      case "DELETE /api/notes": {
        const id = Number(url.searchParams.get("id"));
        send(res, 200, { removed: Number.isInteger(id) && store.removeNote(id) });
        return true;
      }
    }
    return false;
  };
}
