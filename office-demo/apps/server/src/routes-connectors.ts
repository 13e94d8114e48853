// Connectors through merbit-key: store a key, ask whether one is stored, run
// a round trip, delete it. Answers carry the tool's words and the
// connectors' replies, never the key.
import { HttpError, readBody, send, type Route } from "./http.ts";
import {
  connectorIds,
  keyProblem,
  localSpec,
  newKeyCheck,
  roundTrip,
  sandboxProfile,
  service,
  webSpec,
  WebService,
  type ConnectorId,
} from "./connectors.ts";
import { checkoutRoot, findKeyTool, runTool, sessionBus, toolEnv } from "./key-tool.ts";
import type { Office } from "./office.ts";

function connectorId(value: unknown): ConnectorId {
  if (!connectorIds.includes(value as ConnectorId)) throw new HttpError(400, `id must be one of ${connectorIds.join(", ")}`);
  return value as ConnectorId;
}

// Whatever the tool or a connector says goes to the page; a key it might
// echo by mistake does not.
function scrub(text: string | null, key: string): string | null {
  return text === null ? null : text.split(key).join("•••");
}

export function connectorRoutes(office: Office): Route {
  const web = new WebService(office);
  process.on("exit", () => web.stop());
  const tool = () => {
    const found = findKeyTool(process.env, checkoutRoot);
    if (!found.path) throw new HttpError(503, found.how);
    return found.path;
  };
  const env = () => toolEnv(process.env);
  const account = (id: ConnectorId) => ["--service", service, "--account", id];
  const has = async (id: ConnectorId) => (await runTool(tool(), ["has", ...account(id)], env())).out;

  return async (req, res, url) => {
    const key = `${req.method} ${url.pathname}`;
    if (key === "GET /api/connectors") {
      const found = findKeyTool(process.env, checkoutRoot);
      const list = [];
      for (const id of connectorIds) list.push({ id, stored: found.path ? await has(id) : null });
      send(res, 200, { tool: found, keyring: sessionBus(process.env) !== null, service, connectors: list });
      return true;
    }
    if (!url.pathname.startsWith("/api/connectors/") || req.method !== "POST") return false;
    const body = await readBody(req);
    const id = connectorId(body.id);
    switch (url.pathname) {
      case "/api/connectors/store": {
        const problem = keyProblem(body.key);
        if (problem) throw new HttpError(400, problem);
        const secret = body.key as string;
        const check = newKeyCheck(secret);
        let spec: string;
        if (id === "demo-local") {
          spec = localSpec(secret, check);
        } else {
          web.setCheck(check);
          const port = await web.start();
          web.rememberPort(port);
          spec = webSpec(secret, port);
        }
        const answer = await runTool(tool(), ["store", ...account(id)], env(), spec);
        if (answer.status !== 0) {
          console.error(`office: merbit-key store for ${id} failed (${answer.status})`);
          throw new HttpError(502, scrub(answer.err, secret) || `merbit-key ended with ${answer.status}`);
        }
        console.log(`office: merbit-key stored the key of ${id}`);
        send(res, 200, { stored: scrub(answer.out, secret), has: await has(id) });
        return true;
      }
      case "/api/connectors/has":
        send(res, 200, { has: await has(id) });
        return true;
      case "/api/connectors/run": {
        const args = ["run", ...account(id)];
        if (id === "demo-local") args.push("--sandbox", sandboxProfile());
        else if (web.storedPort() !== null) await web.start();
        const trip = await roundTrip(tool(), args, env());
        console.log(`office: round trip through ${id}: ${trip.received.length} answer(s), status ${trip.status}`);
        send(res, 200, { ...trip, sandboxed: id === "demo-local" });
        return true;
      }
      case "/api/connectors/delete": {
        const answer = await runTool(tool(), ["delete", ...account(id)], env());
        if (answer.status !== 0) throw new HttpError(502, answer.err || `merbit-key ended with ${answer.status}`);
        console.log(`office: merbit-key deleted the key of ${id}`);
        send(res, 200, { deleted: answer.out, has: await has(id) });
        return true;
      }
    }
    throw new HttpError(404, "no such connector action");
  };
}
