// What the page reports of each control it ran (kept in the office home as
// one JSON object a line, for the user and for the end-to-end tests), and
// the steps of a tour that plays itself: "demo-autopilot.json" in the office
// home lists controls for the page to press, as a person would.
import { appendFileSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { isObject, readBody, send, type Route } from "./http.ts";
import type { Office } from "./office.ts";

const reportCap = 1 << 20;

export function tourRoutes(office: Office): Route {
  const reports = path.join(office.home, "demo-tour.jsonl");
  const autopilot = path.join(office.home, "demo-autopilot.json");
  return async (req, res, url) => {
    const key = `${req.method} ${url.pathname}`;
    if (key === "POST /api/tour/report") {
      const body = await readBody(req);
      const size = (() => {
        try {
          return statSync(reports).size;
        } catch {
          return 0;
        }
      })();
      // A page that reports without end fills no disk.
      if (size < reportCap) appendFileSync(reports, JSON.stringify({ at: new Date().toISOString(), ...body }) + "\n", { mode: 0o644 });
      send(res, 200, { ok: true });
      return true;
    }
    if (key === "GET /api/tour/autopilot") {
      let steps: unknown = [];
      try {
        steps = JSON.parse(readFileSync(autopilot, "utf8"));
      } catch {
        steps = [];
      }
      send(res, 200, { steps: Array.isArray(steps) ? steps.filter(isObject) : [] });
      return true;
    }
    return false;
  };
}
