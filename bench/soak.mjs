// The shell under a long stream, run by hand (not in CI): the real program on the desk fixture, its page
// (bench/soak_page.js) keeping 16 sockets streaming through tinyproxy, microsocks and straight to the
// server in turn, 20 info requests a second, notes, leases and block windows. Every 10 s it samples
// the anonymous and file-backed memory, descriptors and threads of the shell and of its engine
// processes, and at the end prints their growth from minute 2 and from minute 5 to the end.
// Inside the e2e desktop:
//   bench/soak.sh [BUILD_DIR] [MINUTES] [shell|page] [ZOV] [WITHOUT]
// "page" has the page stream through WebSockets of its own instead of the shell's, to tell the page's
// share of the growth from the shell's. WITHOUT leaves parts out, to find which one grows: a comma list
// of sockets, info, notes, leases, blocks, switches.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startDesk, portFree } from "../tests/e2e/support/desk.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] || "build");
const minutes = Number(process.argv[3] || 10);
const pageSockets = process.argv[4] === "page";
const zov = path.resolve(process.argv[5] || path.join(build, "tests/e2e/bin/zov"));
const without = (process.argv[6] || "").split(",").filter(Boolean);
const env = process.env;
const [port, serverPort, httpPort, socksPort] = [47831, 47832, 47833, 47834];
// Each thread's name in the shell at the first and the last sample, for growth in their number.
const threadNames = (pid) => {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).map((t) => fs.readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim());
  } catch (_) {
    return [];
  }
};
const tally = (names) => Object.entries(names.reduce((m, n) => ({ ...m, [n]: (m[n] || 0) + 1 }), {}))
  .sort().map(([n, c]) => `${n}×${c}`).join(" ");
const sampleMs = 10000;

const api = `localhost:${serverPort}`;
const base = { host: "127.0.0.1", username: "", password: "", customInfoUrl: "", customWsUrl: "", customExchangeUrl: "" };
const routes = [
  { ...base, mode: "http", port: httpPort },
  { ...base, mode: "socks5", port: socksPort },
  { ...base, mode: "custom", host: "", port: null, customInfoUrl: `https://${api}/info`, customWsUrl: `wss://${api}/ws` },
];
const soak = {
  url: `wss://${api}/ws`, routes, pageSockets, without, sockets: without.includes("sockets") ? 0 : 16, rate: 200, size: 100, switchMs: 15000,
  infoPerSecond: 20, noteMs: 10000, leaseMs: 2000, blocks: 8, blockEveryMs: 7000, blockLifeMs: 20000,
};

function child(argv) {
  const proc = spawn(argv[0], argv.slice(1), { stdio: "ignore" });
  return proc;
}

// The shell and every process below it, by pid: { pid, comm }.
function family(root) {
  const parents = new Map();
  for (const p of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      parents.set(Number(p), { ppid, comm });
    } catch (_) { /* gone meanwhile */ }
  }
  const out = [];
  const walk = (pid) => {
    for (const [p, { ppid, comm }] of parents) {
      if (ppid !== pid) continue;
      out.push({ pid: p, comm });
      walk(p);
    }
  };
  if (parents.has(root)) out.push({ pid: root, comm: parents.get(root).comm });
  walk(root);
  return out;
}

function sample(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    const kb = (key) => Number((status.match(new RegExp(`^${key}:\\s+(\\d+)`, "m")) || [0, 0])[1]);
    return {
      anon: kb("RssAnon") / 1024, file: kb("RssFile") / 1024, threads: kb("Threads"),
      fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    };
  } catch (_) {
    return null;
  }
}

for (const p of [port, serverPort, httpPort, socksPort]) {
  if (!(await portFree(p))) throw new Error(`port ${p} is taken`);
}
const sandbox = env.ZOV_E2E_SANDBOX;
const conf = path.join(sandbox, "soak-tinyproxy.conf");
fs.writeFileSync(conf, `Port ${httpPort}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 600\nMaxClients 200\n` +
  `DisableViaHeader Yes\nLogLevel Critical\nLogFile "${path.join(sandbox, "soak-tinyproxy.log")}"\n`);
const peers = [
  child(["node", path.join(here, "exchange_server.mjs"), String(serverPort), env.ZOV_E2E_KEY, env.ZOV_E2E_CERT]),
  child(["tinyproxy", "-d", "-c", conf]),
  child(["microsocks", "-i", "127.0.0.1", "-p", String(socksPort)]),
];
const page = `const SOAK = ${JSON.stringify(soak)};\n${fs.readFileSync(path.join(here, "soak_page.js"), "utf8")}`;
const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY, files: { "/soak.js": page } });
for (let i = 0; i < 100 && (await portFree(serverPort)); i += 1) await new Promise((r) => setTimeout(r, 50));

const config = path.join(env.XDG_CONFIG_HOME, "invalid.example.zov.e2e");
fs.mkdirSync(config, { recursive: true });
fs.writeFileSync(path.join(config, "network.json"), JSON.stringify(routes[0]));
desk.plan("/desk", ["load:/soak.js"]);
const app = spawn(zov, [], { stdio: ["ignore", "ignore", "pipe"], env });
let stderr = "";
let firstThreads = null;
let lastThreads = null;
app.stderr.on("data", (c) => { if (stderr.length < 20000) stderr += c; });

// Samples by process: pid -> { comm, first seen (s), [{ t, anon, file, fds, threads }] }.
const seen = new Map();
const t0 = Date.now();
const mark = (t) => `${String(Math.floor(t / 60)).padStart(2)}:${String(Math.round(t % 60)).padStart(2, "0")}`;
const latest = () => desk.reports.filter((r) => r.what === "soak").at(-1)?.value;
console.log(`soak: ${minutes} min, ${pageSockets ? "the page's own WebSockets" : "the shell's sockets"}, ${zov}` +
  (without.length ? `, without ${without.join(", ")}` : ""));
console.log(`${"t".padStart(5)} ${"ui anon".padStart(8)} ${"ui file".padStart(8)} ${"ui fd".padStart(6)} ` +
  `${"ui thr".padStart(6)} ${"web anon".padStart(9)} ${"net anon".padStart(9)} ${"webs".padStart(5)} ${"messages".padStart(10)}`);
while (Date.now() - t0 < minutes * 60000) {
  await new Promise((r) => setTimeout(r, sampleMs));
  const t = (Date.now() - t0) / 1000;
  const row = { ui: null, web: [], net: null };
  for (const { pid, comm } of family(app.pid)) {
    const s = sample(pid);
    if (!s) continue;
    if (!seen.has(pid)) seen.set(pid, { comm, first: t, samples: [] });
    seen.get(pid).samples.push({ t, ...s });
    if (pid === app.pid) row.ui = s;
    else if (comm.startsWith("WebKitWebProc")) row.web.push(s);
    else if (comm.startsWith("WebKitNetwork")) row.net = s;
  }
  if (!row.ui) break;
  lastThreads = threadNames(app.pid);
  if (t >= 120 && !firstThreads) firstThreads = lastThreads;
  const web = row.web.reduce((a, s) => Math.max(a, s.anon), 0);
  const r = latest();
  console.log(`${mark(t)} ${row.ui.anon.toFixed(1).padStart(8)} ${row.ui.file.toFixed(1).padStart(8)} ` +
    `${String(row.ui.fds).padStart(6)} ${String(row.ui.threads).padStart(6)} ${web.toFixed(1).padStart(9)} ` +
    `${(row.net ? row.net.anon : 0).toFixed(1).padStart(9)} ${String(row.web.length).padStart(5)} ` +
    `${String(r ? r.messages : 0).padStart(10)}`);
}
app.kill("SIGTERM");
await new Promise((r) => { app.on("exit", r); setTimeout(r, 10000); });
for (const p of peers) p.kill("SIGKILL");
await desk.close();

// Growth of each process that lived through the whole window, from the sample nearest `from` seconds on.
const at = (samples, t) => samples.find((s) => s.t >= t);
const end = (Date.now() - t0) / 1000;
console.log(`\ngrowth to the end (${mark(end)}), processes alive from before the window's start:`);
console.log(`${"process".padEnd(24)} ${"from".padStart(5)} ${"anon MiB".padStart(16)} ${"anon %".padStart(7)} ` +
  `${"file MiB".padStart(16)} ${"fds".padStart(9)} ${"threads".padStart(9)}`);
for (const from of [120, 300]) {
  for (const [pid, p] of seen) {
    const a = at(p.samples, from);
    const b = p.samples.at(-1);
    if (!a || p.first > from || b.t < end - 2 * sampleMs / 1000 || p.comm === "bwrap") continue;
    const name = pid === app.pid ? "zov (UI)" : `${p.comm} ${pid}`;
    console.log(`${name.padEnd(24)} ${mark(from).padStart(5)} ${`${a.anon.toFixed(1)} → ${b.anon.toFixed(1)}`.padStart(16)} ` +
      `${(((b.anon - a.anon) / a.anon) * 100).toFixed(1).padStart(6)}% ${`${a.file.toFixed(1)} → ${b.file.toFixed(1)}`.padStart(16)} ` +
      `${`${a.fds} → ${b.fds}`.padStart(9)} ${`${a.threads} → ${b.threads}`.padStart(9)}`);
  }
}
if (firstThreads) console.log(`\nshell threads at 2:00: ${tally(firstThreads)}\nat the end: ${tally(lastThreads)}`);
const r = latest();
if (r) {
  console.log(`\npage: ${r.messages} messages, ${r.lost} lost, ${r.early} events before their open's answer, ` +
    `${r.opens} opens (${r.openFailed} failed), ${r.closes} unasked closes, ${r.switches} route switches, ` +
    `info ${r.infoOk} ok / ${r.infoFailed} failed, ${r.notes} notes, ${r.leases} leases, ${r.blocks} blocks`);
  if (r.errors.length) console.log(`page errors: ${r.errors.join(" | ")}`);
}
if (stderr.trim()) console.log(`\nzov stderr:\n${stderr.trim().split("\n").slice(0, 20).join("\n")}`);
