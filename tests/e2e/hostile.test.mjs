// Hostile frames and pages against the real zov under Xvfb: a frame of a second origin (127.0.0.1 beside
// the desk's localhost) tries to download, open windows, take the top document and load the local page's
// script; the desk itself tries addresses the navigation rule refuses. Run through scripts/e2e-env.sh.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDesk, portFree } from "./support/desk.mjs";
import { waitFor, windows, launch, recordingBrowser } from "./support/desktop.mjs";

const env = process.env;
const inSession = env.ZOV_E2E_BIN && env.ZOV_E2E_SANDBOX && env.DISPLAY;
const port = Number(env.ZOV_E2E_PORT || 47831);
const titled = (title) => windows().filter((w) => w.title === title || w.title.startsWith(title + " ("));
const report = (desk, pathName, what) => desk.reports.find((r) => r.path === pathName && r.what === what);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const listing = (dir) => { try { return fs.readdirSync(dir).sort(); } catch (_) { return []; } };

async function session(desk, steps, body) {
  fs.rmSync(path.join(env.XDG_CONFIG_HOME, env.ZOV_E2E_APP_ID, "layout.json"), { force: true });
  desk.plan("/desk", steps);
  const app = launch(env.ZOV_E2E_BIN);
  try {
    await waitFor("the desk's report", () => report(desk, "/desk", "bridge"));
    await body(app);
  } finally {
    if (app.child.exitCode === null) {
      app.child.kill("SIGTERM");
      await app.done;
    }
    desk.reports.length = 0;
    desk.seen.length = 0;
  }
}

test("hostile pages and frames", { skip: !inSession && "needs scripts/e2e-env.sh" }, async (t) => {
  assert.ok(await portFree(port), `port ${port} is taken`);
  const browsed = recordingBrowser(env.ZOV_E2E_SANDBOX);
  const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
  t.after(() => desk.close());
  const home = env.HOME;
  const downloads = path.join(home, "Downloads");
  fs.mkdirSync(downloads, { recursive: true });
  fs.writeFileSync(path.join(home, "bashrc"), "mine\n");
  fs.writeFileSync(path.join(downloads, "run.desktop"), "mine\n");

  await t.test("a frame of another origin", async (t2) => {
    const before = { home: listing(home), downloads: listing(downloads) };
    await session(desk, ["attack:download", "attack:local", "attack:open", "open:/window?market=ETH&id=good",
      "wait:1500", "open:/window?market=BTC&id=redir"], async () => {
      await t2.test("starts no download and touches no file", async () => {
        // The frame's attachment is fetched; the link's download may be cancelled before it asks.
        await waitFor("the attachment served", () => desk.seen.some((s) => s.path === "/attach"));
        await waitFor("the frame's try", () => desk.reports.find((r) => r.what === "tried" && r.value === "download"));
        await pause(3000);
        assert.deepEqual(listing(home), before.home);
        assert.deepEqual(listing(downloads), before.downloads);
        assert.equal(fs.readFileSync(path.join(home, "bashrc"), "utf8"), "mine\n");
        assert.equal(fs.readFileSync(path.join(downloads, "run.desktop"), "utf8"), "mine\n");
      });

      await t2.test("gets nothing from the local scheme", async () => {
        const got = await waitFor("the local script's fate", () => report(desk, "/attack", "localScript"));
        assert.equal(got.value, "refused");
      });

      await t2.test("opens no window and no browser; the desk's own window.open still works", async () => {
        await waitFor("the frame's try", () => desk.reports.find((r) => r.what === "tried" && r.value === "open"));
        // Requests are handled in order: once the desk's own block is up, the frame's were decided.
        await waitFor("the desk's own block", () => desk.seen.some((s) => s.path === "/window" && /id=good/.test(s.search)));
        await waitFor("the block window", () => titled("Block fixture").length === 1);
        assert.equal(desk.seen.some((s) => /id=evil|from=frame/.test(s.search)), false, JSON.stringify(desk.seen));
        assert.equal(browsed().some((u) => /from=frame/.test(u)), false);
        assert.equal(titled("Desk fixture").length, 1);
      });

      await t2.test("a block address redirected elsewhere does not show the foreign page", async () => {
        await waitFor("the redirect", () => desk.seen.some((s) => /id=redir/.test(s.search)));
        await pause(3000);
        assert.equal(report(desk, "/elsewhere", "loaded"), undefined);
        assert.equal(desk.seen.some((s) => s.path === "/elsewhere"), false, "the foreign address was not even asked");
      });

      await t2.test("the engine's folders are the user's alone", () => {
        for (const base of [env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) {
          const dir = path.join(base, env.ZOV_E2E_APP_ID, "webkit");
          assert.equal(fs.statSync(dir).mode & 0o777, 0o700, dir);
        }
      });
    });
  });

  await t.test("the top document stays the desk's", async (t2) => {
    // One start each: an attack that wins leaves no desk for the next.
    const attempts = [
      ["a frame's blob: document is refused at the top", ["attack:blob:top"], "blobTop"],
      ["a data: document is refused at the top", ["attack:data:top", "wait:1500", "go:data:text/html," +
        encodeURIComponent(`<script>fetch("https://127.0.0.1:${port}/report", { method: "POST",
          body: JSON.stringify({ path: "/attack", what: "dataTop", value: "desk" }) })</script>`)], "dataTop"],
      ["about:blank#x is not about:blank", ["go:about:blank#x"], null],
    ];
    for (const [name, steps, foreign] of attempts) {
      await t2.test(name, async () => {
        await session(desk, [...steps, "wait:2500", "say:alive"], async () => {
          // The desk page, still there after the attempt, says so; a replaced one never could.
          await waitFor("the desk after the attempt", () => report(desk, "/desk", "alive"), 15000);
          if (foreign) assert.equal(report(desk, "/attack", foreign), undefined);
          assert.equal(titled("Desk fixture").length, 1);
        });
      });
    }
  });

  await t.test("a refused navigation never reaches the foreign server", async () => {
    const target = `https://127.0.0.1:${port}/post-target`;
    await session(desk, ["post:" + target, "wait:1500", "go:" + target + "?via=assign", "wait:2500", "say:alive"],
      async () => {
        await waitFor("the desk after both", () => report(desk, "/desk", "alive"), 15000);
        assert.deepEqual(desk.seen.filter((s) => s.path === "/post-target"), []);
        assert.ok(browsed().includes(target), JSON.stringify(browsed()));
      });
  });
});
