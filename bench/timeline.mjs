// The start-up timeline: where the time from launch to the desk's first finished load goes, step by
// step, for zov and, beside it, for WebKitGTK's own MiniBrowser on the same page. The program's steps
// come from bench/startup_trace.c, preloaded into the program (no zov binary carries it); the desk's
// side (TLS connections, requests, the bridge's report) from the desk fixture; all on one monotonic
// clock, in milliseconds after the launch, medians of interleaved runs. Further zov executables (the
// build before a change, say) get timelines of their own from the same run. Run inside the e2e desktop:
//   bench/timeline.sh [BUILD_DIR] [RUNS [OTHER_ZOV...]]
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startDesk } from "../tests/e2e/support/desk.mjs";

const build = path.resolve(process.argv[2] || "build");
const runs = Number(process.argv[3] || 5);
const zovs = [path.join(build, "tests/e2e/bin/zov"), ...process.argv.slice(4).map((p) => path.resolve(p))];
const mini = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const tracer = path.join(build, "bench/startup_trace.so");
const port = 47831;
const page = `https://localhost:${port}/desk?desktop=1`;
const env = process.env;
const now = () => Number(process.hrtime.bigint());

// A step's name: what it is, and for repeated ones which of them.
function stepOf(name, detail) {
  if (name.startsWith("load.")) return `${name} ${detail.replace(/\?.*/, "")}`;
  if (name === "local_file") return `served ${detail}`;
  if (name === "spawn") return `spawn ${detail}`;
  if (name === "write.begin" || name === "write.end") return `${name} ${detail.endsWith(".desktop") ? "desktop entry" : detail}`;
  if (name === "load_uri") return `load_uri ${detail.startsWith("app:") ? "start page" : "desk"}`;
  return name;
}

function readTrace(file, t0) {
  const steps = new Map();
  if (!fs.existsSync(file)) return steps;
  const count = new Map();
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    const m = line.match(/^(\d+) (\S+) ?(.*)$/);
    if (!m) continue;
    const step = stepOf(m[2], m[3]);
    const n = (count.get(step) || 0) + 1;
    count.set(step, n);
    steps.set(n === 1 ? step : `${step} #${n}`, (Number(m[1]) - t0) / 1e6);
  }
  return steps;
}

async function once(program, args, desk, done) {
  const trace = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "zov-trace-")), "trace");
  const seen = desk.seen.length, reports = desk.reports.length, connections = desk.connections.length;
  const t0 = now();
  const child = spawn(program, args, { stdio: "ignore", env: { ...env, LD_PRELOAD: tracer, ZOV_TRACE_OUT: trace } });
  let exited = null;
  const gone = new Promise((r) => child.on("exit", () => { exited = now(); r(); }));
  const end = Date.now() + 30000;
  while (exited === null && !done(desk, reports) && Date.now() < end) await new Promise((r) => setTimeout(r, 5));
  if (exited === null) child.kill("SIGTERM");
  await gone;
  const steps = readTrace(trace, t0);
  fs.rmSync(path.dirname(trace), { recursive: true, force: true });
  const since = (at) => (at - t0) / 1e6;
  const made = new Map();
  for (const c of desk.connections.slice(connections)) {
    const n = (made.get(c.what) || 0) + 1;
    made.set(c.what, n);
    steps.set(`desk: ${c.what} connection ${n}`, since(c.at));
  }
  const count = new Map();
  for (const s of desk.seen.slice(seen)) {
    const n = (count.get(s.path) || 0) + 1;
    count.set(s.path, n);
    if (n <= 2) steps.set(`desk: GET ${s.path}${n === 2 ? " (again)" : ""}`, since(s.at));
  }
  for (const r of desk.reports.slice(reports)) if (r.path === "/desk" && !steps.has(`desk: report ${r.what}`)) steps.set(`desk: report ${r.what}`, since(r.at));
  if (program === mini) steps.set("exit", since(exited));
  return steps;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
const results = { zov: zovs.map(() => []), mini: [] };
const bridged = (d, from) => d.reports.slice(from).some((r) => r.what === "bridge" && r.path === "/desk");
for (let i = 0; i < runs; i += 1) {
  for (const [k, zov] of zovs.entries()) {
    results.zov[k].push(await once(zov, [], desk, (d, from) => bridged(d, from)));
    fs.rmSync(path.join(env.XDG_CONFIG_HOME, "invalid.example.zov.e2e"), { recursive: true, force: true });
  }
  results.mini.push(await once(mini, ["--exit-after-load", page], desk, () => false));
}
await desk.close();

function table(rs) {
  const names = new Set(rs.flatMap((r) => [...r.keys()]));
  const rows = [];
  for (const name of names) {
    const xs = rs.map((r) => r.get(name)).filter((x) => x !== undefined);
    if (xs.length * 2 > rs.length) rows.push([name, median(xs)]);
  }
  return rows.sort((a, b) => a[1] - b[1]);
}

console.log(`start-up timeline, ms after launch, median of ${runs} interleaved runs, page ${page}`);
const sections = zovs.map((z, k) => [zovs.length > 1 ? `zov [${k}] ${z}` : "zov", results.zov[k]]);
for (const [label, rs] of [...sections, ["MiniBrowser", results.mini]]) {
  console.log(`\n${label}`);
  let last = 0;
  for (const [name, at] of table(rs)) {
    console.log(`  ${at.toFixed(1).padStart(8)}  +${(at - last).toFixed(1).padStart(6)}  ${name}`);
    last = at;
  }
}
