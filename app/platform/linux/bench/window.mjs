// The window's figures, medians of 5 runs of the release app folder on the
// demo office under Xvfb: process start to the starting note painted, process
// start to the office page loaded, and the resident memory of the app process
// and of its web processes once the page is up. Run through window.sh, which
// assembles the app folder.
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

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = { note: [], page: [], app: [], web: [] };
for (let i = 0; i < runs; i++) {
  const s = new Scene({ appFolder: process.env.MERBIT_APP_FOLDER, live: false });
  const run = s.start();
  const note = await s.waitEvent(run, (e) => e.name === "painted" && e.detail === "about:blank", 20000, "the note");
  const page = await s.waitEvent(run, (e) => e.name === "loaded" && e.detail.startsWith("http://127.0.0.1:"), 60000, "the page");
  await sleep(1000);
  results.note.push(note.at - run.startedAt);
  results.page.push(page.at - run.startedAt);
  results.app.push(rssKb(run.child.pid) / 1024);
  results.web.push(webProcesses(run.child.pid).reduce((sum, p) => sum + rssKb(p.pid), 0) / 1024);
  await s.close();
}
console.log(`note painted      median ${median(results.note)} ms   (runs: ${results.note.join(", ")})`);
console.log(`office page       median ${median(results.page)} ms   (runs: ${results.page.join(", ")})`);
console.log(`app process RSS   median ${median(results.app).toFixed(1)} MB`);
console.log(`web processes RSS median ${median(results.web).toFixed(1)} MB`);
