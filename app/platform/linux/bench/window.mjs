// The window's figures, medians of 5 runs of the release app folder on the
// demo office under Xvfb: process start to the starting note painted, process
// start to the office page loaded, and the resident memory of the app process
// and of its web processes once the page is up, and where the CPU went until
// the note was painted (per process group). Beside them, the floor: the
// same note painted by a bare WebKitGTK program (bare_web_view.cpp) from the
// same fresh user folders. Run through window.sh, which assembles the app
// folder and builds that program.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { Scene, sleep } from "../tests/e2e/app_run.mjs";

const runs = 5;

function rssKb(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The app's descendants named like WebKit's helper processes.
function webProcesses(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      parents.set(Number(entry), { ppid, name });
    } catch {}
  }
  const under = (pid) => {
    for (let p = parents.get(pid)?.ppid; p; p = parents.get(p)?.ppid) if (p === root) return true;
    return false;
  };
  return [...parents].filter(([pid, { name }]) => /^WebKit/.test(name) && under(pid)).map(([pid, { name }]) => ({ pid, name }));
}

// Where the CPU goes before the note is painted: samples of the CPU time
// (user + system, ms) of a process and all its descendants, grouped as the
// app itself, WebKit's web and network processes, and the office server
// (node and what it starts). Sampled every 10 ms while the run starts.
const tickMs = 10; // CLK_TCK is 100 on Linux
function cpuTree(root) {
  const all = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      all.set(Number(entry), { ppid: Number(fields[1]), name, cpu: (Number(fields[11]) + Number(fields[12])) * tickMs });
    } catch {}
  }
  const groups = { app: 0, web: 0, network: 0, office: 0, other: 0 };
  const groupOf = (pid) => {
    const chain = [];
    for (let p = pid; p && all.has(p); p = all.get(p).ppid) {
      chain.push(all.get(p).name);
      if (p === root) return chain;
    }
    return null;
  };
  for (const [pid, { name, cpu }] of all) {
    const chain = groupOf(pid);
    if (!chain) continue;
    if (pid === root) groups.app += cpu;
    else if (/^WebKitWebProces/.test(name)) groups.web += cpu;
    else if (/^WebKitNetworkPr/.test(name)) groups.network += cpu;
    else if (chain.includes("node")) groups.office += cpu;
    else groups.other += cpu;
  }
  return groups;
}

// Samples the tree under the pid until stopped; answers the last sample
// taken at or before a time.
function sampler(pid) {
  const samples = [];
  const timer = setInterval(() => samples.push({ at: Date.now(), ...cpuTree(pid) }), 10);
  return {
    stop: () => clearInterval(timer),
    at: (time) => samples.filter((x) => x.at <= time).at(-1) ?? { app: 0, web: 0, network: 0, office: 0, other: 0 },
  };
}

// Process start to the note painted by the bare program, and its resident
// memory then (MB).
async function bareNote() {
  const s = new Scene({ appFolder: process.env.MERBIT_APP_FOLDER, live: false });
  const startedAt = Date.now();
  const child = spawn(process.env.BARE_WEB_VIEW, [], { env: s.env(), stdio: ["ignore", "pipe", "inherit"] });
  const cpu = sampler(child.pid);
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  await new Promise((resolve) => child.on("exit", resolve));
  cpu.stop();
  await s.close();
  const painted = output.match(/^painted (\d+) (\d+)$/m);
  if (!painted) throw new Error(`the bare program printed no paint: ${output}`);
  return { note: Number(painted[1]) - startedAt, rss: Number(painted[2]) / 1024, cpu: cpu.at(Number(painted[1])) };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = { note: [], page: [], app: [], web: [], bare: [], bareRss: [], cpu: [], bareCpu: [] };
let pageFirst = 0;
for (let i = 0; i < runs; i++) {
  const s = new Scene({ appFolder: process.env.MERBIT_APP_FOLDER, live: false });
  const run = s.start();
  const cpu = sampler(run.child.pid);
  // When the office answers before the note's load commits, the page takes
  // its place and the note is never drawn: the first paint is then the page's.
  const note = await s.waitEvent(run, (e) => e.name === "painted", 20000, "the first paint");
  if (note.detail !== "about:blank") pageFirst++;
  const page = await s.waitEvent(run, (e) => e.name === "loaded" && e.detail.startsWith("http://127.0.0.1:"), 60000, "the page");
  cpu.stop();
  results.cpu.push(cpu.at(note.at));
  await sleep(1000);
  results.note.push(note.at - run.startedAt);
  results.page.push(page.at - run.startedAt);
  results.app.push(rssKb(run.child.pid) / 1024);
  results.web.push(webProcesses(run.child.pid).reduce((sum, p) => sum + rssKb(p.pid), 0) / 1024);
  await s.close();
  const bare = await bareNote();
  results.bare.push(bare.note);
  results.bareRss.push(bare.rss);
  results.bareCpu.push(bare.cpu);
}
const cpuLine = (samples) =>
  ["app", "web", "network", "office", "other"].map((k) => `${k} ${median(samples.map((x) => x[k]))}`).join(", ");
console.log(`note painted      median ${median(results.note)} ms   (runs: ${results.note.join(", ")}; the page came first in ${pageFirst})`);
console.log(`  bare WebKitGTK  median ${median(results.bare)} ms   (runs: ${results.bare.join(", ")})`);
console.log(`  ratio           ${(median(results.note) / median(results.bare)).toFixed(2)}x the floor`);
console.log(`CPU to the note   medians in ms: ${cpuLine(results.cpu)}`);
console.log(`  bare WebKitGTK  medians in ms: ${cpuLine(results.bareCpu)}`);
console.log(`office page       median ${median(results.page)} ms   (runs: ${results.page.join(", ")})`);
console.log(`app process RSS   median ${median(results.app).toFixed(1)} MB`);
console.log(`  bare WebKitGTK  median ${median(results.bareRss).toFixed(1)} MB   (at its note's first paint)`);
console.log(`web processes RSS median ${median(results.web).toFixed(1)} MB`);
