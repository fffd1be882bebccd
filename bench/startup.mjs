// Whole-process start-up of zov to the first finished load of the desk fixture, and the peak memory
// of the shell and of the engine's processes, beside WebKitGTK's own MiniBrowser on the same page in
// the same run, printed as ratios. Further zov executables (another build of the same e2e target, say
// the one before a change) run interleaved in the same run and get rows of their own. Run inside the
// e2e desktop:
//   scripts/e2e-env.sh node bench/startup.mjs BUILD_DIR [RUNS [OTHER_ZOV...]]
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDesk } from "../tests/e2e/support/desk.mjs";

const build = process.argv[2] || "build";
const runs = Number(process.argv[3] || 5);
const zovs = [path.resolve(build, "tests/e2e/bin/zov"), ...process.argv.slice(4).map((p) => path.resolve(p))];
const mini = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const port = 47831;
const page = `https://localhost:${port}/desk?desktop=1`;
const env = process.env;

function tree(pid) {
  const all = [pid];
  for (const p of all) {
    // Children are listed per thread, and the engine starts its processes from several.
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${p}/task`); } catch (_) { continue; }
    for (const t of tasks) {
      try {
        const kids = fs.readFileSync(`/proc/${p}/task/${t}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
        all.push(...kids.map(Number));
      } catch (_) { /* gone */ }
    }
  }
  return all;
}

function peaks(pid, into) {
  for (const p of tree(pid)) {
    try {
      const status = fs.readFileSync(`/proc/${p}/status`, "utf8");
      const name = status.match(/^Name:\s+(.*)$/m)[1];
      const hwm = Number((status.match(/^VmHWM:\s+(\d+)/m) || [0, 0])[1]);
      const kind = /^WebKitWeb/.test(name) ? "web" : /^WebKitNetwork/.test(name) ? "network" : p === pid ? "shell" : null;
      if (kind) into[kind] = Math.max(into[kind] || 0, hwm);
    } catch (_) { /* gone */ }
  }
}

// `ready` gives the moment (monotonic ns) the desk saw the load, or null. Both ends are taken when
// they happened, not when the 25 ms memory sampling next looks: zov's at the report's arrival,
// MiniBrowser's at its exit.
async function once(cmd, args, ready) {
  const mem = {};
  const t0 = process.hrtime.bigint();
  const child = spawn(cmd, args, { stdio: "ignore" });
  let exited = null;
  const done = new Promise((r) => child.on("exit", () => { exited = process.hrtime.bigint(); r(); }));
  let loaded = null;
  for (;;) {
    peaks(child.pid, mem);
    if (!loaded) loaded = ready();
    if (loaded && child.exitCode === null && cmd !== mini) { peaks(child.pid, mem); child.kill("SIGTERM"); }
    if (child.exitCode !== null || (await Promise.race([done.then(() => true), new Promise((r) => setTimeout(() => r(false), 25))]))) break;
  }
  await done;
  const ms = Number(((cmd !== mini ? BigInt(loaded) : exited) - t0) / 1000000n);
  return { ms, mem };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
// The engine's memory grows with the window's area (compositing buffers): zov's desk opens at
// 1440 x 900, MiniBrowser at 1024 x 768. A second zov run per round opens "main" at MiniBrowser's size,
// through the kept window place a person's earlier session would have left.
const config = path.join(env.XDG_CONFIG_HOME, "invalid.example.zov.e2e");
const keepMiniSize = () => {
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, ".window-state.json"),
    JSON.stringify({ main: { x: 288, y: 138, width: 1024, height: 768, maximized: false, fullscreen: false } }));
};
const results = { zov: zovs.map(() => []), same: zovs.map(() => []), mini: [] };
for (let i = 0; i < runs; i += 1) {
  for (const [k, zov] of zovs.entries()) {
    for (const into of [results.zov[k], results.same[k]]) {
      if (into === results.same[k]) keepMiniSize();
      const before = desk.reports.length;
      const bridged = () => desk.reports.slice(before).find((r) => r.what === "bridge" && r.path === "/desk");
      into.push(await once(zov, [], () => (bridged() || {}).at || null));
      fs.rmSync(config, { recursive: true, force: true });
    }
  }
  const seen = desk.seen.length;
  results.mini.push(await once(mini, ["--exit-after-load", page], () => (desk.seen[seen] || {}).at || null));
}
await desk.close();
const figure = (rs, f) => median(rs.map(f));
const row = (name, f, unit, of = results.zov) => {
  const b = figure(results.mini, f);
  for (const [k, rs] of of.entries()) {
    const a = figure(rs, f);
    const which = zovs.length > 1 ? ` [${k}]` : "";
    console.log(`${(name + which).padEnd(32)} zov ${String(a).padStart(7)} ${unit}   MiniBrowser ${String(b).padStart(7)} ${unit}   ratio ${(a / b).toFixed(2)}`);
  }
};
console.log(`median of ${runs} interleaved runs, page ${page}`);
if (zovs.length > 1) zovs.forEach((z, k) => console.log(`[${k}] ${z}`));
row("start to first load", (r) => r.ms, "ms");
row("peak RSS, UI process", (r) => Math.round((r.mem.shell || 0) / 1024), "MB");
row("peak RSS, web process", (r) => Math.round((r.mem.web || 0) / 1024), "MB");
row("peak RSS, network process", (r) => Math.round((r.mem.network || 0) / 1024), "MB");
row("web process, 1024x768 window", (r) => Math.round((r.mem.web || 0) / 1024), "MB", results.same);
