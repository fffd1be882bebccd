// The real zov under Xvfb, checked from outside: windows, the desk fixture's reports, files, processes.
// Run through scripts/e2e-env.sh (a desktop session of its own); skipped anywhere else, failed under CI.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { startDesk } from "./support/desk.mjs";
import {
  waitFor, windows, closeWindow, raiseWindow, screenshot, launch, recordingBrowser, sessionSkip, sessionReady,
} from "./support/desktop.mjs";

const env = process.env;
const port = Number(env.ZOV_E2E_PORT || 47831);
const shots = env.ZOV_E2E_SHOTS || path.join(env.ZOV_E2E_SANDBOX || ".", "shots");
const configDir = () => path.join(env.XDG_CONFIG_HOME, env.ZOV_E2E_APP_ID);
const titled = (title) => windows().filter((w) => w.title === title || w.title.startsWith(title + " ("));
const report = (desk, pathName, what) => desk.reports.find((r) => r.path === pathName && r.what === what);

test("the desktop program", { skip: sessionSkip() }, async (t) => {
  if (!(await sessionReady(t, port))) return;
  const browsed = recordingBrowser(env.ZOV_E2E_SANDBOX);

  await t.test("with the desk silent, then down, the start page waits and then says so", async () => {
    // A desk that takes connections and never answers keeps the start page on its way for a while.
    const held = [];
    const silent = net.createServer((socket) => held.push(socket));
    await new Promise((r) => silent.listen(port, "127.0.0.1", r));
    const app = launch(env.ZOV_E2E_BIN);
    try {
      await waitFor("the main window", () => titled("ZOV").length === 1);
      await new Promise((r) => setTimeout(r, 2000));
      screenshot(shots, "start-page.png", titled("ZOV")[0].id);
      for (const s of held) s.destroy();
      await new Promise((r) => silent.close(r));
      // The probe gives up and the page shows its own message; there is nothing to load.
      await new Promise((r) => setTimeout(r, 8000));
      screenshot(shots, "no-connection.png", titled("ZOV")[0].id);
      assert.equal(titled("ZOV").length, 1);
    } finally {
      silent.close();
      app.child.kill("SIGTERM");
      await app.done;
    }
  });

  const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
  t.after(() => desk.close());

  await t.test("first start: the desk, its calls, its windows and the browser", async (t2) => {
    desk.plan("/desk", ["netGet", "openBlock", "openDesk"]);
    desk.plan("/screener", ["foreign"]);
    const app = launch(env.ZOV_E2E_BIN);
    try {
      await waitFor("the desk's report", () => report(desk, "/desk", "bridge"));
      await waitFor("the desk window's title", () => windows().some((w) => w.title === "Desk fixture (main)"));
      await waitFor("the desk's call", () => report(desk, "/desk", "netGet"));
      // One more frame after the page's last change, so the picture shows it.
      await new Promise((r) => setTimeout(r, 800));
      const mainId = windows().find((w) => w.title === "Desk fixture (main)").id;
      raiseWindow(mainId);
      await new Promise((r) => setTimeout(r, 500));
      screenshot(shots, "desk.png", mainId);

      await t2.test("the bridge is in desk pages only, and a desk call answers through the call path", async () => {
        assert.deepEqual(report(desk, "/desk", "bridge").value, { desktop: "object", role: "desk", ipc: false });
        const got = await waitFor("the call's answer", () => report(desk, "/desk", "netGet"));
        assert.equal(got.value.ok, true, JSON.stringify(got.value));
        assert.equal(got.value.value.mode, "direct");
      });

      await t2.test("a cross-origin frame has no way to call", async () => {
        const frame = await waitFor("the frame's report", () => report(desk, "/frame", "frame"));
        assert.equal(frame.host, `127.0.0.1:${port}`);
        assert.deepEqual(frame.value, { ipc: false, desktop: "undefined", taken: false });
      });

      await t2.test("window.open of /window opens a block window whose calls beyond its own are refused", async () => {
        const block = await waitFor("the block's report", () => report(desk, "/window", "bridge"));
        assert.deepEqual(block.value, { desktop: "object", role: "block", ipc: false });
        const raw = await waitFor("the block's raw call", () => report(desk, "/window", "rawCall"));
        assert.equal(raw.value.taken, true);
        assert.equal(raw.value.answer.ok, false);
        assert.match(String(raw.value.answer.value), /zov_net_get/);
        await waitFor("the block window", () => titled("Block fixture").length === 1);
      });

      await t2.test("window.open of a desk page opens a second desk window", async () => {
        await waitFor("the second desk", () => report(desk, "/screener", "bridge"));
        assert.equal(report(desk, "/screener", "bridge").value.role, "desk");
        await waitFor("two desk windows", () => titled("Desk fixture").length === 2);
      });

      await t2.test("layout.json keeps the windows by label", async () => {
        const file = path.join(configDir(), "layout.json");
        const layout = await waitFor("layout.json", () => {
          try {
            const l = JSON.parse(fs.readFileSync(file, "utf8"));
            return l.blocks && l.blocks.length === 1 && l.desks && l.desks.length === 1 ? l : null;
          } catch (_) { return null; }
        });
        assert.equal(layout.desks[0].label, "desk-2");
        assert.equal(layout.blocks[0].label, "zov-window-abc");
      });

      await t2.test("a second launch hands over and exits 0", async () => {
        const before = windows().length;
        const second = launch(env.ZOV_E2E_BIN, ["--from-second"]);
        assert.equal(await second.done, 0);
        assert.equal(app.child.exitCode, null);
        assert.equal(windows().length, before);
      });

      await t2.test("a foreign https address goes to the browser once and never into a window", async () => {
        const target = `https://127.0.0.1:${port}/elsewhere`;
        await waitFor("the browser", () => browsed().includes(target));
        await new Promise((r) => setTimeout(r, 1500));
        assert.deepEqual(browsed().filter((u) => u === target), [target]);
        assert.equal(report(desk, "/elsewhere", "loaded"), undefined);
      });

      await t2.test("closing every window ends the program with 0", async () => {
        const open = windows().filter((w) => /fixture/.test(w.title));
        assert.ok(open.length >= 3, JSON.stringify(windows()));
        for (const w of open) closeWindow(w.id);
        const code = await Promise.race([app.done, new Promise((r) => setTimeout(() => r("still running"), 15000))]);
        assert.equal(code, 0);
      });
    } finally {
      // Ended from outside, the program leaves its layout file as it was.
      if (app.child.exitCode === null) {
        app.child.kill("SIGTERM");
        await app.done;
      }
    }
  });

  await t.test("a second start reopens the kept windows", async () => {
    const before = desk.reports.length;
    const app = launch(env.ZOV_E2E_BIN);
    try {
      await waitFor("the block again", () => desk.reports.slice(before).some((r) => r.path === "/window" && r.what === "bridge"));
      await waitFor("three windows", () => titled("Desk fixture").length === 2 && titled("Block fixture").length === 1);
    } finally {
      app.child.kill("SIGTERM");
      await app.done;
    }
  });
});

