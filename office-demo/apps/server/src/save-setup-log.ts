// Gathers what helps someone see why the first setup went wrong into one file
// in the office home, and prints where it is for Merbit to show.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const home = process.env.MERBIT_HOME ?? "";
if (!home.startsWith("/") || !existsSync(home)) {
  console.error("save-setup-log: MERBIT_HOME must be an existing absolute folder");
  process.exit(2);
}

// Page passes never leave the machine.
function redacted(text: string): string {
  return text.replace(/#page=[^\s]+/g, "#page=<redacted>");
}

function section(title: string, file: string, limit = 200_000): string {
  let body: string;
  try {
    const text = readFileSync(path.join(home, file), "utf8");
    body = text.length > limit ? `(first ${text.length - limit} characters left out)\n${text.slice(-limit)}` : text;
  } catch {
    body = "(none)\n";
  }
  return `== ${title} (${file}) ==\n${redacted(body)}${body.endsWith("\n") ? "" : "\n"}\n`;
}

const now = new Date();
const stamp = now.toISOString().replace(/[:.]/g, "-");
const file = path.join(home, `merbit-setup-log-${stamp}.txt`);
const text =
  `Merbit setup log, ${now.toISOString()}\n` +
  `Merbit ${process.env.MERBIT_VERSION ?? "dev"} (${process.env.MERBIT_COMMIT ?? "dev"}), node ${process.version}, ${process.platform} ${process.arch}\n\n` +
  section("company", "company.json") +
  section("setup", "setup.json") +
  section("server log", "server.log") +
  section("previous server log", "server.prev.log");
writeFileSync(file, text, { mode: 0o644 });
console.log(`MERBIT_SETUP_LOG ${file}`);
