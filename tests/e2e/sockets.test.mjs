// The real zov under Xvfb carrying a desk page's WebSocket through an HTTP proxy: the page opens a
// socket through the page API, sends and receives text, sees the server's close code, and a reload
// of the page drops the socket it left open. Run through scripts/e2e-env.sh; skipped anywhere else, failed under CI.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDesk } from "./support/desk.mjs";
import { waitFor, launch, sessionSkip, sessionReady } from "./support/desktop.mjs";
import { startSocketPeers } from "./support/sockets.mjs";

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
