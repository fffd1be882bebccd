// Loads the shell refuses, against the real zov under Xvfb: one desk page drives 2 live bots and holds a
// WebSocket through tinyproxy while a person and the page try to leave it (links to another site, downloads,
// redirects, a form to another site). After each the same document is still shown and still working,
// and the browser was asked only when the navigation rule says so. A link on the desk's own origin does
// end the document. Run through scripts/e2e-env.sh; skipped anywhere else, failed under CI.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDesk } from "./support/desk.mjs";
import {
  waitFor, windows, closeWindow, screenshot, launch, recordingBrowser, e2eSession, sessionSkip, sessionReady,
} from "./support/desktop.mjs";
import { startSocketPeers } from "./support/sockets.mjs";

const env = process.env;
const { port, shots, configDir } = e2eSession();
const wsPort = Number(env.ZOV_E2E_WS_PORT || 47832);
const proxyPort = wsPort + 1;
const foreign = (p) => `https://127.0.0.1:${port}${p}`;
const redirect = (status, to) => `/redirect?status=${status}&to=${encodeURIComponent(to)}`;
const mainWindow = () => windows().find((w) => w.title === "Desk fixture (main)");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether the session's StatusNotifierWatcher lists an item of this process.
function inTray(pid) {
  const out = execFileSync("gdbus", ["call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
    "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
    "RegisteredStatusNotifierItems"], { encoding: "utf8" });
  return out.includes(`org.kde.StatusNotifierItem-${pid}-`);
}

// A person's click on the page's link (it covers the top of the page).
function clickLink() {
  const id = mainWindow().id;
  execFileSync("xdotool", ["mousemove", "--window", id, "400", "150", "click", "1"]);
}

// What each case does; `browser` is what the navigation rule hands to the system browser.
const cases = [
  { name: "a person's click on a link to another site", arm: { href: foreign("/elsewhere?via=click") },
    browser: [foreign("/elsewhere?via=click")] },
  { name: "location.assign to another site", steer: { do: "assign", url: foreign("/elsewhere?via=assign") },
    browser: [foreign("/elsewhere?via=assign")] },
  { name: "a person's click on a link answered as an attachment", arm: { href: "/attach?file=desk.txt" },
    served: "/attach", browser: [] },
  { name: "a person's click on an <a download>", arm: { href: "/file", download: "desk.txt" }, browser: [] },
  { name: "a desk address answered with 302 to another site", arm: { href: redirect(302, foreign("/elsewhere?via=302")) },
    served: "/redirect", browser: [foreign("/elsewhere?via=302")] },
  { name: "a desk address answered with 307 to another site", steer: { do: "assign", url: redirect(307, foreign("/elsewhere?via=307")) },
    served: "/redirect", browser: [foreign("/elsewhere?via=307")] },
  { name: "a form posted to a desk address answered with 307 to another site",
    steer: { do: "post", url: redirect(307, foreign("/post-target?via=307")) }, served: "/redirect",
    browser: [foreign("/post-target?via=307")] },
  { name: "a form posted to another site", steer: { do: "post", url: foreign("/post-target") },
    browser: [foreign("/post-target")] },
  // A frame is no top document: the desk's frames of another site load, through a redirect too.
  { name: "a frame redirected to another site", steer: { do: "frame", src: redirect(302, foreign("/frame?via=302")) },
    served: "/frame", browser: [] },
];

test("a refused load leaves the page whole", { skip: sessionSkip() }, async (t) => {
  if (!(await sessionReady(t, port))) return;
  const sandbox = env.ZOV_E2E_SANDBOX;
  fs.rmSync(path.join(configDir(), "layout.json"), { force: true });
  const browsed = recordingBrowser(sandbox);
  const peers = await startSocketPeers({ sandbox, configDir: configDir(), wsPort, proxyPort, key: env.ZOV_E2E_KEY,
    cert: env.ZOV_E2E_CERT });
  t.after(peers.stop);
  const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
  t.after(() => desk.close());
  const reports = (what, since = 0) => desk.reports.filter((r) => r.path === "/desk" && r.what === what && r.at > since);
  const now = () => Number(process.hrtime.bigint());

  desk.plan("/desk", ["liveEach", { hold: `wss://localhost:${wsPort}/ws` }, "steer"]);
  const app = launch(env.ZOV_E2E_BIN);
  t.after(async () => {
    if (app.child.exitCode === null) {
      app.child.kill("SIGTERM");
      await app.done;
    }
    if (app.stderr()) console.log(app.stderr());
  });
  const held = await waitFor("the held socket", () => reports("held")[0]);
  assert.equal(typeof held.value.id, "number", JSON.stringify(held.value));
  const { mark } = held.value;
  await waitFor("the first live report", () => reports("live")[0]);
  await waitFor("the main window", () => mainWindow());
  desk.steer({ do: "keep", value: "kept before" });
  await waitFor("the kept value", () => reports("steered").find((r) => r.value.did === "keep"));

  // The page still shown is the one that set the value, and it answers.
  const sameDocument = async (label) => {
    const since = now();
    desk.steer({ do: "echo", text: label });
    const echo = await waitFor("the echo", () => reports("echo", since).find((r) => r.value.data === label), 15000);
    assert.equal(echo.value.mark, mark, "the socket's echo reached the same document");
    const steered = reports("steered", since).find((r) => r.value.did === "echo");
    assert.deepEqual(steered.value, { mark, did: "echo", kept: "kept before" });
  };

  for (const c of cases) {
    await t.test(c.name, async () => {
      const started = now();
      const browsedBefore = browsed().length;
      if (c.arm) {
        desk.steer({ do: "arm", ...c.arm });
        await waitFor("the armed link", () => reports("steered", started).find((r) => r.value.did === "arm"));
        clickLink();
      } else {
        desk.steer(c.steer);
      }
      if (c.served) await waitFor(`the desk's ${c.served}`, () => desk.seen.some((s) => s.path === c.served && s.at > started));
      // The rule's answer, or the time for one when it asks for nothing.
      if (c.browser.length) await waitFor("the browser", () => browsed().length > browsedBefore, 10000);
      await sleep(1500);
      await sameDocument(c.name);
      assert.deepEqual(browsed().slice(browsedBefore), c.browser);
      assert.deepEqual(peers.closed, [], "the held socket is still open");
      // The next report of the same document counts: closing main goes away instead of ending the run.
      await waitFor("the next live report", () => reports("liveAgain", started).some((r) => r.value.mark === mark), 15000);
      closeWindow(mainWindow().id);
      await waitFor("main put away", () => !mainWindow());
      await sleep(1000);
      assert.equal(app.child.exitCode, null, "the run did not end");
      assert.ok(inTray(app.child.pid), "the tray shows the bots");
      // A second launch brings the windows back.
      assert.equal(await launch(env.ZOV_E2E_BIN).done, 0);
      await waitFor("main back", () => mainWindow());
      await sleep(500);
    });
  }

  await t.test("nothing reached the other site", () => {
    const paths = desk.seen.filter((s) => /^\/(elsewhere|post-target)$/.test(s.path));
    assert.deepEqual(paths, []);
    screenshot(shots, "after-refused-loads.png", mainWindow().id);
  });

  await t.test("a link on the desk's own origin ends the document, its live report and its socket", async () => {
    desk.plan("/desk", ["say:fresh"]);
    const started = now();
    desk.steer({ do: "arm", href: "/desk?again=1" });
    await waitFor("the armed link", () => reports("steered", started).find((r) => r.value.did === "arm"));
    clickLink();
    await waitFor("the new document", () => reports("fresh", started)[0]);
    await waitFor("the socket dropped", () => peers.closed.length === 1, 15000);
    closeWindow(mainWindow().id);
    const code = await Promise.race([app.done, sleep(15000).then(() => "still running")]);
    assert.equal(code, 0, "no bot was live any more");
  });
});
