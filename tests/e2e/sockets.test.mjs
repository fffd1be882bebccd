// The real zov under Xvfb carrying a desk page's WebSocket through an HTTP proxy: the page opens a
// socket through the page API, sends and receives text, sees the server's close code, and a reload
// of the page drops the socket it left open. Run through scripts/e2e-env.sh; skipped anywhere else, failed under CI.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDesk, portFree } from "./support/desk.mjs";
import { waitFor, launch, sessionSkip, sessionReady } from "./support/desktop.mjs";
import { startSocketPeers, child, peers } from "./support/sockets.mjs";

const env = process.env;
const port = Number(env.ZOV_E2E_PORT || 47831);
const wsPort = Number(env.ZOV_E2E_WS_PORT || 47832);
const proxyPort = wsPort + 1;

test("a desk page's socket through the shell", { skip: sessionSkip() }, async (t) => {
  if (!(await sessionReady(t, port))) return;
  const sandbox = env.ZOV_E2E_SANDBOX;
  const { closed, proxyLog, stop } = await startSocketPeers({ sandbox, configDir: path.join(env.XDG_CONFIG_HOME, env.ZOV_E2E_APP_ID),
    wsPort, proxyPort, key: env.ZOV_E2E_KEY, cert: env.ZOV_E2E_CERT });
  t.after(stop);

  const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
  t.after(() => desk.close());
  const url = `wss://localhost:${wsPort}/ws`;
  desk.plan("/desk", [{ socket: url }]);
  const app = launch(env.ZOV_E2E_BIN);
  try {
    const events = () => desk.reports.filter((r) => r.what === "wsEvent").map((r) => r.value);
    const opens = () => desk.reports.filter((r) => r.what === "wsOpen").map((r) => r.value);
    await waitFor("the server's close", () => events().some((e) => e.kind === "close"));
    const first = opens()[0];
    assert.deepEqual(first, { id: 1, route: `http://127.0.0.1:${proxyPort}` });
    assert.deepEqual(events().slice(0, 3), [
      { kind: "open", id: 1, route: first.route },
      { kind: "message", id: 1, data: "hello" },
      { kind: "close", id: 1, code: 4001, reason: "done" },
    ]);
    // The second socket is open when the page reloads; the new document does not inherit it.
    await waitFor("the second socket", () => events().some((e) => e.kind === "open" && e.id === 2));
    await waitFor("the reloaded page", () => desk.reports.filter((r) => r.what === "bridge" && r.path === "/desk").length >= 2);
    await waitFor("the dropped socket", () => closed.length >= 2, 15000);
    assert.equal(closed.length, 2);
    assert.equal(closed[1], 1006);
    assert.equal(events().filter((e) => e.id === 2).length, 1);
    assert.match(fs.readFileSync(proxyLog, "utf8"), new RegExp(`localhost:${wsPort}`));
  } finally {
    app.child.kill("SIGTERM");
    await app.done;
  }
});

// The socket inodes a process holds open.
function socketInodes(pid) {
  const out = new Set();
  let fds = [];
  try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch (_) { return out; }
  for (const fd of fds) {
    try {
      const m = fs.readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
      if (m) out.add(m[1]);
    } catch (_) { /* closed meanwhile */ }
  }
  return out;
}

// The inodes of every TCP socket in this network namespace.
function tcpInodes() {
  const out = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try { text = fs.readFileSync(table, "utf8"); } catch (_) { continue; }
    for (const line of text.split("\n").slice(1)) {
      const cols = line.trim().split(/\s+/);
      if (cols.length > 9 && cols[9] !== "0") out.add(cols[9]);
    }
  }
  return out;
}

// Every process below pid, children of children included.
function descendants(pid) {
  const parents = new Map();
  for (const p of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      parents.set(p, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch (_) { /* gone */ }
  }
  const out = [];
  const walk = (at) => { for (const [p, pp] of parents) if (pp === at) { out.push(p); walk(p); } };
  walk(String(pid));
  return out;
}

function freePort(from) {
  return (async () => { for (let p = from; ; p += 1) if (await portFree(p)) return p; })();
}

// On each route the shell carries, with two sockets and an HTTP request open, a new block window's web
// process (and every other child of the shell) holds none of the shell's TCP sockets; a socket the page
// closes, and the sockets a route change closes, end at the server at once.
test("no child of the shell holds its connections", { skip: sessionSkip() }, async (t) => {
  if (!(await sessionReady(t, port))) return;
  await waitFor(`port ${wsPort}`, () => portFree(wsPort), 5000);
  const sandbox = env.ZOV_E2E_SANDBOX;
  const closed = [];  // when the server saw each connection end
  const server = child(["node", path.join(peers, "wss_server.mjs"), String(wsPort), env.ZOV_E2E_KEY, env.ZOV_E2E_CERT],
    () => closed.push(Number(process.hrtime.bigint())));
  const tinyPort = await freePort(wsPort + 10);
  const conf = path.join(sandbox, "tinyproxy-fd.conf");
  fs.writeFileSync(conf, `Port ${tinyPort}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 100\n` +
    `DisableViaHeader Yes\nLogFile "${path.join(sandbox, "tinyproxy-fd.log")}"\n`);
  const tinyproxy = child(["tinyproxy", "-d", "-c", conf]);
  const socksPort = await freePort(tinyPort + 1);
  const socks = child(["microsocks", "-i", "127.0.0.1", "-p", String(socksPort)]);
  t.after(() => { server.kill(); tinyproxy.kill(); socks.kill(); });
  await waitFor("the peers", async () => !(await portFree(wsPort)) && !(await portFree(tinyPort)) && !(await portFree(socksPort)));

  const base = `https://localhost:${wsPort}`;
  const url = `wss://localhost:${wsPort}/ws`;
  const routes = [
    { name: "custom", config: { mode: "custom", host: "", port: null, username: "", password: "",
      customInfoUrl: `${base}/info`, customWsUrl: url, customExchangeUrl: "" } },
    { name: "http", config: { mode: "http", host: "127.0.0.1", port: tinyPort, username: "", password: "",
      customInfoUrl: "", customWsUrl: "", customExchangeUrl: "" } },
    { name: "socks5", config: { mode: "socks5", host: "127.0.0.1", port: socksPort, username: "", password: "",
      customInfoUrl: "", customWsUrl: "", customExchangeUrl: "" } },
  ];
  const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
  t.after(() => desk.close());
  desk.plan("/desk", ["await:/route-0"]);
  const app = launch(env.ZOV_E2E_BIN);
  const pid = app.child.pid;
  const reports = (what) => desk.reports.filter((r) => r.what === what);
  const reported = (what) => reports(what).map((r) => r.value);
  const opened = (tag) => reported("tunnelEvent").some((e) => e.tag === tag && e.kind === "open");
  // The n-th connection end at the server comes within a second of the page's n-th report of `what`.
  const ends = async (what, n, count) => {
    await waitFor(what, () => reports(what).length >= n && closed.length >= count, 5000);
    const late = (closed[count - 1] - reports(what)[n - 1].at) / 1e6;
    assert.ok(late < 1000, `the server saw the end ${late} ms after ${what}`);
  };
  try {
    for (const [i, route] of routes.entries()) {
      desk.plan(`/route-${i}`, [{ route: route.config }, { tunnel: url, tag: `${route.name}-a` },
        { tunnel: url, tag: `${route.name}-b` }, { info: "{}" }, `await:/block-${i}`]);
      // Setting this route closed the route before's second socket.
      if (i > 0) await ends("route", i + 1, 2 * i);
      await waitFor(`the sockets on ${route.name}`, () => opened(`${route.name}-a`) && opened(`${route.name}-b`));
      assert.deepEqual(reported("route")[i], { ok: true, value: route.config });
      await waitFor(`the request on ${route.name}`, () => reported("info").length > i);
      assert.deepEqual(reported("info")[i], { ok: true, value: { status: 200, body: "{}" } });
      desk.plan(`/block-${i}`, [{ block: `fd${i}` }, `await:/close-${i}`]);
      await waitFor(`the block window of ${route.name}`,
        () => desk.reports.filter((r) => r.what === "bridge" && r.path === "/window").length > i);
      // The block's web process has started; give its sandbox's helpers a moment to start too.
      await new Promise((r) => setTimeout(r, 1000));
      const tcp = tcpInodes();
      const shells = [...socketInodes(pid)].filter((s) => tcp.has(s));
      assert.ok(shells.length >= 3, `the shell holds ${shells.length} TCP sockets on ${route.name}`);
      const children = descendants(pid);
      assert.ok(children.length > 0, "the shell has children");
      for (const c of children) {
        const held = [...socketInodes(c)].filter((s) => shells.includes(s));
        let name = "?";
        try { name = fs.readFileSync(`/proc/${c}/comm`, "utf8").trim(); } catch (_) { /* gone */ }
        assert.deepEqual(held, [], `${name} (${c}) holds the shell's sockets on ${route.name}`);
      }
      desk.plan(`/close-${i}`, [{ untunnel: `${route.name}-a` }, `await:/route-${i + 1}`]);
      await ends("untunnel", i + 1, 2 * i + 1);
    }
    desk.plan(`/route-${routes.length}`, [{ route: routes[0].config }]);
    await ends("route", routes.length + 1, 2 * routes.length);
    assert.equal(closed.length, 2 * routes.length);
  } finally {
    app.child.kill("SIGTERM");
    await app.done;
  }
});

// A page keys its sockets by the open's answer. Against a server on loopback the socket is open almost
// at once, yet its open event must still come after the answer that names it, every time.
test("every socket event comes after the answer to its open", { skip: sessionSkip() }, async (t) => {
  if (!(await sessionReady(t, port))) return;
  // The first test's server may still be on its way out.
  await waitFor(`port ${wsPort}`, () => portFree(wsPort), 10000);
  const server = child(["node", path.join(peers, "wss_server.mjs"), String(wsPort), env.ZOV_E2E_KEY, env.ZOV_E2E_CERT]);
  t.after(() => server.kill());
  await waitFor("the server", async () => !(await portFree(wsPort)));
  const url = `wss://localhost:${wsPort}/ws`;
  const dir = path.join(env.XDG_CONFIG_HOME, env.ZOV_E2E_APP_ID);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "network.json"), JSON.stringify({ mode: "custom", customWsUrl: url }));
  const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
  t.after(() => desk.close());
  desk.plan("/desk", [{ opens: url, count: 200 }]);
  const app = launch(env.ZOV_E2E_BIN);
  try {
    const done = await waitFor("200 opens", () => desk.reports.find((r) => r.what === "opens"), 120000);
    assert.deepEqual(done.value, { count: 200, early: 0 });
  } finally {
    app.child.kill("SIGTERM");
    await app.done;
  }
});
