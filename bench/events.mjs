// Socket events into a real page on the desktop backend: the page (bench/events_page.js) opens a
// socket through the shell and the server floods it with small messages: how many events reach the
// page's listener per second, and in order. Then a steady stream on a second socket: how late its
// events reach the page, and how long the page's calls to the shell take meanwhile (the main thread
// still answering). Further zov executables (the build before a change,
// say) run interleaved in the same run. Inside the e2e desktop:
//   bench/events.sh [BUILD_DIR] [RUNS [OTHER_ZOV...]]
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startDesk, portFree } from "../tests/e2e/support/desk.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] || "build");
const runs = Number(process.argv[3] || 3);
const zovs = [path.join(build, "tests/e2e/bin/zov"), ...process.argv.slice(4).map((p) => path.resolve(p))];
const env = process.env;
const [port, serverPort] = [47831, 47832];
const api = `localhost:${serverPort}`;
const events = {
  count: 100000, size: 100, limitMs: 60000, rate: 10000, streamMs: 5000, url: `wss://${api}/ws`,
  route: { mode: "custom", host: "", port: null, username: "", password: "", customInfoUrl: "",
    customWsUrl: `wss://${api}/ws`, customExchangeUrl: "" },
};

for (const p of [port, serverPort]) if (!(await portFree(p))) throw new Error(`port ${p} is taken`);
const server = spawn("node", [path.join(here, "exchange_server.mjs"), String(serverPort), env.ZOV_E2E_KEY, env.ZOV_E2E_CERT],
  { stdio: "ignore" });
const page = `const EVENTS = ${JSON.stringify(events)};\n${fs.readFileSync(path.join(here, "events_page.js"), "utf8")}`;
const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY, files: { "/events.js": page } });
for (let i = 0; i < 100 && (await portFree(serverPort)); i += 1) await new Promise((r) => setTimeout(r, 50));

async function once(zov) {
  const from = desk.reports.length;
  desk.plan("/desk", ["load:/events.js"]);
  const child = spawn(zov, [], { stdio: "ignore", env });
  const gone = new Promise((r) => child.on("exit", r));
  const end = Date.now() + events.limitMs + 30000;
  let got = null;
  while (!got && Date.now() < end) {
    got = desk.reports.slice(from).find((r) => r.what === "events");
    await new Promise((r) => setTimeout(r, 50));
  }
  child.kill("SIGTERM");
  await gone;
  if (!got) throw new Error(`${zov}: no report from the page`);
  return got.value;
}

const pct = (xs, p) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))] : NaN);
const results = zovs.map(() => []);
for (let i = 0; i < runs; i += 1) {
  for (const [k, zov] of zovs.entries()) results[k].push(await once(zov));
}
server.kill();
await desk.close();
console.log(`socket events into the desk page on the desktop backend: ${events.count} messages of ${events.size} B, ${runs} runs`);
for (const [k, zov] of zovs.entries()) {
  const rs = results[k];
  const rate = rs.map((r) => r.count / r.seconds);
  const late = rs.flatMap((r) => r.late);
  const calls = rs.flatMap((r) => r.calls);
  const all = rs.every((r) => r.count === events.count);
  const streamed = rs.map((r) => r.streamed / (events.streamMs / 1000));
  console.log(`[${k}] ${zov}\n    flood: events/s p50 ${pct(rate, 0.5).toFixed(0)} (runs: ${rate.map((x) => x.toFixed(0)).join(", ")})` +
    `   all arrived ${all}   in order ${rs.every((r) => r.inOrder)}` +
    `\n    stream of ${events.rate}/s: arrived/s ${pct(streamed, 0.5).toFixed(0)}   in order ${rs.every((r) => r.streamOrder)}` +
    `   late p50 ${pct(late, 0.5)} ms p99 ${pct(late, 0.99)} ms` +
    `\n    calls answered meanwhile ${calls.length}   p50 ${pct(calls, 0.5).toFixed(1)} ms   p99 ${pct(calls, 0.99).toFixed(1)} ms`);
}
