// The demo's local connector: a Model Context Protocol server on standard
// input and output (one JSON-RPC message a line), run by `merbit-key run`
// inside its sandbox with the key in DEMO_CONNECTOR_KEY. Its one tool tells
// whether the key matched and what the sandbox lets it see; it never writes
// the key or any part of it.
import { existsSync } from "node:fs";
import os from "node:os";
import { createInterface } from "node:readline";
import { keyMatches } from "./key-check.mjs";

const key = process.env.DEMO_CONNECTOR_KEY;
const check = process.env.DEMO_KEY_CHECK;

function reply(id, result) {
  process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id, result }) + "\n");
}

function whoami() {
  return {
    connector: "demo-local",
    keyGiven: typeof key === "string" && key.length > 0,
    keyMatches: keyMatches(key, check),
    sandbox: {
      homeFolders: existsSync("/home") || existsSync("/root"),
      passwordFile: existsSync("/etc/passwd"),
      network: Object.keys(os.networkInterfaces()).filter((name) => name !== "lo"),
    },
  };
}

createInterface({ input: process.stdin }).on("line", (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  if (message.id === undefined) return; // a notification
  if (message.method === "initialize") {
    reply(message.id, { protocolVersion: "2025-06-18", capabilities: { tools: {} }, serverInfo: { name: "demo-local", version: "1" } });
  } else if (message.method === "tools/call" && message.params?.name === "whoami") {
    reply(message.id, { content: [{ type: "text", text: JSON.stringify(whoami()) }] });
  } else {
    process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "no such method" } }) + "\n");
  }
});
