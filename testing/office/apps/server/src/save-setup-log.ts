// The test office's setup-log script: the "setupLog" knob of
// "$MERBIT_HOME/test-office.json" picks how it behaves.
//   "good"    writes a file in the office home and prints its marker line
//   "outside" prints a marker for a file outside the office home
//   "link"    prints a marker for a link in the home that points outside
//   "missing" prints a marker for a file that does not exist
//   "fail"    prints a good marker line, then exits with status 3
//   "hang"    never ends
//   "notText" writes a file whose name is not UTF-8 and prints its marker
import { existsSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const home = process.env.MERBIT_HOME ?? "";
const knobsFile = path.join(home, "test-office.json");
const knobs = existsSync(knobsFile) ? JSON.parse(readFileSync(knobsFile, "utf8")) ?? {} : {};
writeFileSync(path.join(home, "setup-log.env.json"), JSON.stringify(process.env));
const mode: string = knobs.setupLog ?? "good";

const inside = path.join(home, "merbit-setup-log.txt");
const outside = path.join(tmpdir(), `merbit-outside-${process.pid}.txt`);
switch (mode) {
  case "good":
    writeFileSync(inside, "setup log\n");
    console.log("some chatter first");
    console.log(`MERBIT_SETUP_LOG  ${inside}\t`);
    break;
  case "outside":
    writeFileSync(outside, "elsewhere\n");
    console.log(`MERBIT_SETUP_LOG ${outside}`);
    break;
  case "link":
    writeFileSync(outside, "elsewhere\n");
    symlinkSync(outside, path.join(home, "linked-log.txt"));
    console.log(`MERBIT_SETUP_LOG ${path.join(home, "linked-log.txt")}`);
    break;
  case "missing":
    console.log(`MERBIT_SETUP_LOG ${path.join(home, "no-such-log.txt")}`);
    break;
  case "fail":
    writeFileSync(inside, "setup log\n");
    console.log(`MERBIT_SETUP_LOG ${inside}`);
    console.error("the disk is full");
    process.exit(3);
  case "hang":
    setInterval(() => {}, 1 << 30);
    break;
  case "notText": {
    const name = Buffer.concat([Buffer.from(home + "/log-"), Buffer.from([0xff, 0xfe]), Buffer.from(".txt")]);
    writeFileSync(name, "setup log\n");
    process.stdout.write(Buffer.concat([Buffer.from("MERBIT_SETUP_LOG "), name, Buffer.from("\n")]));
    break;
  }
}
