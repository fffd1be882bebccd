// One zov_net_info in flight on the desktop backend: the desk page calls it 100 times one after
// another (the desk fixture answers /info); a call's round trip is the time between two requests'
// arrivals at the desk (the page's own clock is coarsened to 1 ms), while bench/startup_trace.c counts the
// work other threads hand to the main loop (each is one wake-up of the main thread at most). Further
// zov executables (the build before a change, say) run interleaved in the same run. Inside the e2e
// desktop:
//   bench/calls.sh [BUILD_DIR] [RUNS [OTHER_ZOV...]]
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startDesk } from "../tests/e2e/support/desk.mjs";

const build = path.resolve(process.argv[2] || "build");
const runs = Number(process.argv[3] || 3);
const zovs = [path.join(build, "tests/e2e/bin/zov"), ...process.argv.slice(4).map((p) => path.resolve(p))];
const tracer = path.join(build, "bench/startup_trace.so");
const port = 47831;
const env = process.env;
const config = path.join(env.XDG_CONFIG_HOME, "invalid.example.zov.e2e");

async function once(zov, desk) {
  // The info requests go to the desk fixture itself, so the shell carries each one.
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, "network.json"),
    JSON.stringify({ mode: "custom", customInfoUrl: `https://localhost:${port}/info` }));
  desk.plan("/desk", ["netInfo"]);
  const trace = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "zov-calls-")), "trace");
  const from = desk.reports.length, seen = desk.seen.length;
  const child = spawn(zov, [], { stdio: "ignore", env: { ...env, LD_PRELOAD: tracer, ZOV_TRACE_OUT: trace } });
  const gone = new Promise((r) => child.on("exit", r));
  const end = Date.now() + 60000;
  let done = null;
  while (!done && Date.now() < end) {
    done = desk.reports.slice(from).find((r) => r.what === "netInfo");
    await new Promise((r) => setTimeout(r, 20));
  }
  child.kill("SIGTERM");
  await gone;
  const start = desk.reports.slice(from).find((r) => r.what === "netInfoStart");
  const stamps = fs.existsSync(trace) ? fs.readFileSync(trace, "utf8").split("\n") : [];
  fs.rmSync(path.dirname(trace), { recursive: true, force: true });
  fs.rmSync(config, { recursive: true, force: true });
  if (!done || !start || done.value.failed) throw new Error(`the calls did not finish: ${done && done.value.failed}`);
  const woken = stamps.filter((l) => {
    const m = l.match(/^(\d+) idle\.from_other_thread/);
    return m && Number(m[1]) > start.at && Number(m[1]) < done.at;
  }).length;
  const arrivals = desk.seen.slice(seen).filter((x) => x.path === "/info").map((x) => x.at);
  const took = arrivals.slice(1).map((at, i) => (at - arrivals[i]) / 1e6);
  return { took, wakeups: woken / done.value.took.length };
}

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
const results = zovs.map(() => ({ took: [], wakeups: [] }));
for (let i = 0; i < runs; i += 1) {
  for (const [k, zov] of zovs.entries()) {
    const r = await once(zov, desk);
    results[k].took.push(...r.took);
    results[k].wakeups.push(r.wakeups);
  }
}
await desk.close();
console.log(`zov_net_info from the desk page, one in flight, ${runs} runs of 100 calls`);
for (const [k, zov] of zovs.entries()) {
  const r = results[k];
  console.log(`[${k}] ${zov}\n    p50 ${pct(r.took, 0.5).toFixed(2)} ms   p99 ${pct(r.took, 0.99).toFixed(2)} ms   ` +
    `main-loop wake-ups from other threads per call ${pct(r.wakeups, 0.5).toFixed(2)}`);
}
if (zovs.length > 1) {
  const [a, b] = [results[0].took, results[1].took];
  console.log(`ratio [0] / [1]   p50 ${(pct(a, 0.5) / pct(b, 0.5)).toFixed(2)}   p99 ${(pct(a, 0.99) / pct(b, 0.99)).toFixed(2)}`);
}
