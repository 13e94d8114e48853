// Serves the fixture pages on two loopback origins, "office" and "outside",
// and records every request it gets, one JSON object a line in the log file.
// A path under /never/ is never answered, so a navigation to it stays under
// way for as long as a test needs.
// Prints "PORTS <office> <outside>" once both listen.
import { appendFileSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";

const [pagesDir, logFile] = process.argv.slice(2);
const ports = {};

function serve(name) {
  return createServer((req, res) => {
    appendFileSync(logFile, JSON.stringify({ server: name, url: req.url }) + "\n");
    if (new URL(req.url, "http://x").pathname.startsWith("/never/")) return;
    const file = path.join(pagesDir, path.basename(new URL(req.url, "http://x").pathname));
    let text;
    try {
      text = readFileSync(file, "utf8");
    } catch {
      res.writeHead(404, { "content-type": "text/plain" });
      return res.end("none");
    }
    text = text
      .replaceAll("{{OFFICE}}", `http://127.0.0.1:${ports.office}`)
      .replaceAll("{{OUTSIDE}}", `http://127.0.0.1:${ports.outside}`);
    res.writeHead(200, { "content-type": file.endsWith(".html") ? "text/html" : "text/plain" });
    res.end(text);
  });
}

const listen = (name) =>
  new Promise((resolve) => {
    const server = serve(name);
    server.listen(0, "127.0.0.1", () => {
      ports[name] = server.address().port;
      resolve();
    });
  });

await listen("office");
await listen("outside");
process.stdout.write(`PORTS ${ports.office} ${ports.outside}\n`);
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
