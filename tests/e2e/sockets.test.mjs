// The real zov under Xvfb carrying a desk page's WebSocket through an HTTP proxy: the page opens a
// socket through the page API, sends and receives text, sees the server's close code, and a reload
// of the page drops the socket it left open. Run through scripts/e2e-env.sh; skipped anywhere else, failed under CI.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startDesk, portFree } from "./support/desk.mjs";
import { waitFor, launch, sessionSkip, sessionReady } from "./support/desktop.mjs";

const env = process.env;
const port = Number(env.ZOV_E2E_PORT || 47831);
const wsPort = Number(env.ZOV_E2E_WS_PORT || 47832);
const proxyPort = wsPort + 1;
const peers = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "peers");

function child(argv, onLine = () => {}) {
  const proc = spawn(argv[0], argv.slice(1), { stdio: ["ignore", "pipe", "ignore"] });
  let rest = "";
  proc.stdout.on("data", (chunk) => {
    rest += chunk;
    const lines = rest.split("\n");
    rest = lines.pop();
    lines.filter(Boolean).forEach(onLine);
  });
  return proc;
}

test("a desk page's socket through the shell", { skip: sessionSkip() }, async (t) => {
  if (!(await sessionReady(t, port))) return;
  for (const p of [wsPort, proxyPort]) assert.ok(await portFree(p), `port ${p} is taken`);
  const sandbox = env.ZOV_E2E_SANDBOX;
  const closed = [];
  const server = child(["node", path.join(peers, "wss_server.mjs"), String(wsPort), env.ZOV_E2E_KEY, env.ZOV_E2E_CERT],
    (line) => closed.push(JSON.parse(line).closed));
  const conf = path.join(sandbox, "tinyproxy.conf");
  fs.writeFileSync(conf, `Port ${proxyPort}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 100\n` +
    `DisableViaHeader Yes\nLogFile "${path.join(sandbox, "tinyproxy.log")}"\n`);
  const proxy = child(["tinyproxy", "-d", "-c", conf]);
  t.after(() => { server.kill(); proxy.kill(); });
  await waitFor("the peers", async () => !(await portFree(wsPort)) && !(await portFree(proxyPort)));

  const dir = path.join(env.XDG_CONFIG_HOME, env.ZOV_E2E_APP_ID);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "network.json"), JSON.stringify({ mode: "http", host: "127.0.0.1", port: proxyPort }));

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
    assert.match(fs.readFileSync(path.join(sandbox, "tinyproxy.log"), "utf8"), new RegExp(`localhost:${wsPort}`));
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
