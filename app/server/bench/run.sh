#!/usr/bin/env bash
# Office server benchmarks on the release build:
#  1. process start to the "ok: Merbit" line of `Merbit --check` from the
#     assembled app folder against the demo office (median of 5);
#  2. from the test office's "/api/setup" first answering 200 to
#     waitUntilReady returning (median over 20 starts; it polls every 0.5 s).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
# Measured on the node the app ships.
export PATH="$root/runtime/node_modules/.bin:$PATH"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target Merbit merbit_desktop sqlite_addon merbit-key ready_latency_bench >/dev/null
bash packaging/assemble.sh build/release/app/entry/Merbit build/Merbit.app >/dev/null
node - build/Merbit.app/Contents/MacOS/Merbit <<'JS'
const { spawn } = require("node:child_process");
const { mkdtempSync, rmSync } = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const app = path.resolve(process.argv[2]);
function once(extra) {
  return new Promise((resolve, reject) => {
    const home = mkdtempSync(path.join(os.tmpdir(), "merbit-bench-"));
    const start = process.hrtime.bigint();
    const child = spawn(app, ["--check"], { env: { ...process.env, ...extra, MERBIT_HOME: home }, stdio: ["ignore", "pipe", "inherit"] });
    let out = "", seconds;
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (seconds === undefined && /^ok: Merbit .*\n/m.test(out)) seconds = Number(process.hrtime.bigint() - start) / 1e9;
    });
    child.on("close", (code) => {
      rmSync(home, { recursive: true, force: true });
      code === 0 && seconds !== undefined ? resolve(seconds) : reject(new Error(`--check failed (${code}):\n${out}`));
    });
  });
}
// With the user's own login shell (its profile runs, as in the app), and with
// /bin/sh, which shows what the check itself takes.
(async () => {
  for (const [label, extra] of [[`SHELL=${process.env.SHELL ?? "(account shell)"}`, {}], ["SHELL=/bin/sh", { SHELL: "/bin/sh" }]]) {
    const times = [];
    for (let i = 0; i < 5; i++) times.push(await once(extra));
    times.sort((a, b) => a - b);
    console.log(`--check to "ok: Merbit", ${label}, 5 runs: median ${times[2].toFixed(3)} s, min ${times[0].toFixed(3)} s, max ${times[4].toFixed(3)} s`);
  }
})().catch((e) => { console.error(e.message); process.exit(1); });
JS
# The source-mode line each start prints is left out.
build/release/app/server/bench/ready_latency_bench 20 | grep -v '^Merbit source mode'
