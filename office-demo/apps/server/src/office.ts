// The values every route group works with, fixed when the server starts.
import path from "node:path";
import { OfficeStore } from "./store.ts";

export type Office = {
  port: number;
  home: string; // MERBIT_HOME
  records: string; // AGENT_OFFICE_HOME
  version: string;
  appFolder: string | null; // MERBIT_APP: the app folder, absent in source mode
  store: OfficeStore;
};

export function officeFromEnv(env: NodeJS.ProcessEnv): Office {
  const port = Number(env.PORT);
  if (!Number.isInteger(port) || port < 1 || port > 65535) {
    throw new Error(`PORT must be a port number, not ${JSON.stringify(env.PORT)}`);
  }
  const home = env.MERBIT_HOME ?? "";
  if (!home.startsWith("/")) throw new Error("MERBIT_HOME must be an absolute folder");
  const records = env.AGENT_OFFICE_HOME?.startsWith("/") ? env.AGENT_OFFICE_HOME : path.join(home, "office-home");
  const app = env.MERBIT_APP ?? "";
  return {
    port,
    home,
    records,
    version: env.MERBIT_VERSION ?? "dev",
    appFolder: app.startsWith("/") ? app : null,
    store: new OfficeStore(home, records),
  };
}
