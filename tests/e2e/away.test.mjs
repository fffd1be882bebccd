// Away mode under Xvfb: the real zov, the desk fixture, a StatusNotifierWatcher and dunst on the session
// bus. The tray is driven over D-Bus as a tray host would; windows are seen through the window manager.
// Run through scripts/e2e-env.sh; skipped anywhere else, failed under CI.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDesk } from "./support/desk.mjs";
import {
  waitFor, windows, closeWindow, screenshot, launch, e2eSession, titled, sessionSkip, sessionReady,
} from "./support/desktop.mjs";

const env = process.env;
const { port, shots, configDir } = e2eSession();
const mainWindow = () => windows().find((w) => w.title === "Desk fixture (main)");
const deskWindow = () => windows().find((w) => w.title === "Desk fixture");
const reportsOf = (desk, pathName, what) => desk.reports.filter((r) => r.path === pathName && r.what === what);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function gdbus(...args) {
  return execFileSync("gdbus", ["call", "--session", ...args], { encoding: "utf8" });
}

// "Normal" or "Iconic", as the window manager keeps the window.
function wmState(id) {
  const out = execFileSync("xprop", ["-id", id, "WM_STATE"], { encoding: "utf8" });
  const m = out.match(/window state: (\w+)/);
  return m ? m[1] : "none";
}

// The tray item of this process as the watcher knows it, or null.
function trayItem(pid) {
  const out = gdbus("--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher", "--method",
    "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
  const m = out.match(new RegExp(`org\\.kde\\.StatusNotifierItem-${pid}-\\d+`));
  return m ? m[0] : null;
}

// The menu's entries over dbusmenu: [{ id, label }].
function trayMenu(item) {
  const out = gdbus("--dest", item, "--object-path", "/StatusNotifierItem/Menu", "--method",
    "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]");
  return [...out.matchAll(/<\((\d+), \{[^}]*?'label': <'([^']*)'>/g)].map((m) => ({ id: Number(m[1]), label: m[2] }));
}

function chooseMenu(item, label) {
  const entry = trayMenu(item).find((e) => e.label === label);
  assert.ok(entry, `no menu entry ${label}`);
  gdbus("--dest", item, "--object-path", "/StatusNotifierItem/Menu", "--method", "com.canonical.dbusmenu.Event",
    String(entry.id), "clicked", "<''>", "0");
}

function trayCall(item, method) {
  gdbus("--dest", item, "--object-path", "/StatusNotifierItem", "--method", `org.kde.StatusNotifierItem.${method}`,
    "20", "20");
}

// Where the window manager shows a window's client area, and the frame it puts around it.
function geometry(id) {
  const out = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
  const field = (name) => Number(out.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}

function frameOf(id) {
  const out = execFileSync("xprop", ["-id", id, "_NET_FRAME_EXTENTS"], { encoding: "utf8" });
  const m = out.match(/= (\d+), (\d+), (\d+), (\d+)/);
  return m ? { left: Number(m[1]), right: Number(m[2]), top: Number(m[3]), bottom: Number(m[4]) } : null;
}

function maximised(id) {
  const out = execFileSync("xprop", ["-id", id, "_NET_WM_STATE"], { encoding: "utf8" });
  return out.includes("_NET_WM_STATE_MAXIMIZED_VERT") && out.includes("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// Ends a run the test left going.
async function stop(app) {
  if (app.child.exitCode !== null) return;
  app.child.kill("SIGTERM");
  await app.done;
}

// Every notification the session's daemon is asked to show, by title.
function watchNotes() {
  const monitor = spawn("dbus-monitor", ["--session", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
    { stdio: ["ignore", "pipe", "ignore"] });
  let text = "";
  monitor.stdout.on("data", (c) => { text += c; });
  return {
    titles: () => {
      // Notify(app_name, replaces_id, app_icon, summary, body, ...): the summary is the fourth argument.
      const calls = text.split("member=Notify").slice(1);
      return calls.map((call) => {
        const strings = [...call.matchAll(/^\s+string "(.*)"$/gm)].map((m) => m[1]);
        return strings[2];
      });
    },
    stop: () => monitor.kill(),
  };
}

// Counts the times a file of the directory is renamed into place (every JSON file is written that way).
function countWrites(dir, name) {
  let n = 0;
  const watcher = fs.watch(dir, (event, file) => { if (event === "rename" && file === name && fs.existsSync(path.join(dir, name))) n++; });
  return { count: () => n, stop: () => watcher.close() };
}

test("away mode and the tray", { skip: sessionSkip() }, async (t) => {
  if (!(await sessionReady(t, port))) return;
  const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
  t.after(() => desk.close());
  const notes = watchNotes();
  t.after(() => notes.stop());
  await sleep(300);

  await t.test("a desk with live bots goes away to the tray and comes back", async (t2) => {
    desk.plan("/desk", ["live", "stopAll", "notes", "openBlock", "openDesk"]);
    desk.plan("/screener", []);
    const app = launch(env.ZOV_E2E_BIN);
    try {
      await waitFor("the live report", () => reportsOf(desk, "/desk", "live").length > 0);
      assert.deepEqual(reportsOf(desk, "/desk", "live")[0].value, { ok: true });

      await t2.test("a page's note is shown and the thirteenth in a minute is refused", async () => {
        const got = await waitFor("13 notes", () => {
          const r = reportsOf(desk, "/desk", "note");
          return r.length === 13 ? r : null;
        });
        // Each report is sent without waiting for the one before: they may arrive in any order.
        got.sort((a, b) => a.value.i - b.value.i);
        assert.deepEqual(got.map((r) => r.value.shown), [...Array(12).fill(true), false]);
        await waitFor("the notes at the daemon", () => notes.titles().includes("Note 12"));
        assert.ok(notes.titles().includes("Note 1"));
        assert.ok(!notes.titles().includes("Note 13"));
      });

      await waitFor("three windows", () => mainWindow() && deskWindow() && titled("Block fixture").length === 1);
      const deskId = deskWindow().id;
      execFileSync("xdotool", ["windowminimize", deskId]);
      await waitFor("desk-2 minimised", () => wmState(deskId) === "Iconic");

      await t2.test("closing main hides every window, shows the tray and says so", async () => {
        closeWindow(mainWindow().id);
        await waitFor("every window hidden", () => windows().filter((w) => /fixture/.test(w.title)).length === 0);
        assert.equal(app.child.exitCode, null);
        const item = await waitFor("the tray item", () => trayItem(app.child.pid));
        assert.deepEqual(trayMenu(item).map((e) => e.label), ["Open ZOV", "Stop all bots", "Quit ZOV"]);
        await waitFor("the away note", () => notes.titles().includes("Your bots keep running"));
        await sleep(800);
        screenshot(shots, "away.png");
      });

      await t2.test("the menu's stop-all reaches the desk page", async () => {
        chooseMenu(trayItem(app.child.pid), "Stop all bots");
        await waitFor("the stop-all event", () => reportsOf(desk, "/desk", "stopAll").length === 1);
      });

      await t2.test("the item's context menu opens on request", async () => {
        trayCall(trayItem(app.child.pid), "ContextMenu");
        await sleep(500);
        screenshot(shots, "context-menu.png");
        execFileSync("xdotool", ["key", "Escape"]);
      });

      await t2.test("Activate brings the windows back, the minimised one minimised", async () => {
        trayCall(trayItem(app.child.pid), "Activate");
        await waitFor("main back", () => mainWindow() && wmState(mainWindow().id) === "Normal");
        await waitFor("the block back", () => titled("Block fixture").length === 1);
        await waitFor("desk-2 listed", () => deskWindow());
        await sleep(500);
        assert.equal(wmState(deskWindow().id), "Iconic");
        assert.equal(wmState(titled("Block fixture")[0].id), "Normal");
        screenshot(shots, "come-back.png");
      });

      await t2.test("a block window the person closes leaves layout.json", async () => {
        closeWindow(titled("Block fixture")[0].id);
        await waitFor("the block gone", () => titled("Block fixture").length === 0);
        const layout = await waitFor("layout without the block", () => {
          const l = JSON.parse(fs.readFileSync(path.join(configDir(), "layout.json"), "utf8"));
          return l.blocks.length === 0 ? l : null;
        });
        assert.deepEqual(layout.desks.map((d) => d.label), ["desk-2"]);
      });

      await t2.test("the menu's quit exits with 0, writing layout.json once and every window's place", async () => {
        closeWindow(mainWindow().id);
        await waitFor("away again", () => !mainWindow());
        await sleep(500);
        const writes = countWrites(configDir(), "layout.json");
        try {
          chooseMenu(trayItem(app.child.pid), "Quit ZOV");
          const code = await Promise.race([app.done, sleep(15000).then(() => "still running")]);
          assert.equal(code, 0);
          await sleep(300);
          assert.equal(writes.count(), 1);
        } finally {
          writes.stop();
        }
        const places = JSON.parse(fs.readFileSync(path.join(configDir(), ".window-state.json"), "utf8"));
        for (const label of ["main", "desk-2"]) {
          assert.ok(places[label], `${label} in ${JSON.stringify(places)}`);
          assert.ok(places[label].width > 0 && places[label].height > 0, JSON.stringify(places[label]));
        }
      });
    } finally {
      await stop(app);
      if (app.stderr()) console.log(app.stderr());
    }
  });

  await t.test("a desk its page closes leaves layout.json, and closing main with no live bot exits 0", async () => {
    desk.plan("/desk", []);
    desk.plan("/screener", ["closeSelf"]);
    const before = desk.reports.length;
    const app = launch(env.ZOV_E2E_BIN);
    try {
      await waitFor("the kept desk again", () => desk.reports.slice(before).some((r) => r.path === "/screener"));
      await waitFor("layout without desk-2", () => {
        const l = JSON.parse(fs.readFileSync(path.join(configDir(), "layout.json"), "utf8"));
        return l.desks.length === 0;
      });
      await waitFor("desk-2 gone", () => !deskWindow());
      await waitFor("main", () => mainWindow());
      closeWindow(mainWindow().id);
      const code = await Promise.race([app.done, sleep(15000).then(() => "still running")]);
      assert.equal(code, 0);
    } finally {
      await stop(app);
    }
  });
});

test("every window comes back where it stood, and is kept there at the quit", { skip: sessionSkip() }, async (t) => {
  if (!(await sessionReady(t, port))) return;
  const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
  t.after(() => desk.close());
  for (const file of ["layout.json", ".window-state.json"]) fs.rmSync(path.join(configDir(), file), { force: true });

  // The desks by the titles their pages give themselves; where each is put, and how.
  const titles = { main: "Desk fixture (main)", "desk-2": "Desk two", "desk-3": "Desk three", "desk-4": "Desk four",
    "zov-window-abc": "Block fixture" };
  const planDesks = () => {
    desk.plan("/screener", ["title:Desk two"]);
    desk.plan("/journal", ["title:Desk three"]);
    desk.plan("/markets", ["title:Desk four"]);
  };
  const ids = () => {
    const listed = windows();
    const out = {};
    for (const [label, title] of Object.entries(titles)) {
      const w = listed.filter((x) => x.title === title);
      if (w.length !== 1) return null;
      out[label] = w[0].id;
    }
    return out;
  };
  const moves = { main: [302, 240, 1000, 680], "desk-2": [40, 60, 1000, 640], "zov-window-abc": [1000, 90, 520, 400],
    "desk-3": [200, 150, 980, 620], "desk-4": [510, 330, 980, 610] };
  // Only the window manager's frame may stand between two readings of the same place.
  const close = (a, b, frame, what) => {
    const slack = { x: frame.left + frame.right, y: frame.top + frame.bottom };
    for (const k of ["x", "y", "width", "height"]) {
      const room = k === "x" || k === "width" ? slack.x : slack.y;
      assert.ok(Math.abs(a[k] - b[k]) <= room, `${what}: ${k} ${a[k]} against ${b[k]} (${JSON.stringify(a)} ${JSON.stringify(b)})`);
    }
  };
  const checkPlaces = (id, stood, frames, { minimisedStays }) => {
    for (const label of Object.keys(titles)) {
      if (label === "desk-3") {
        assert.ok(maximised(id[label]), "desk-3 maximised");
        continue;
      }
      assert.ok(!maximised(id[label]), `${label} not maximised`);
      assert.equal(wmState(id[label]), label === "desk-4" && minimisedStays ? "Iconic" : "Normal", label);
      close(geometry(id[label]), stood[label], frames[label], label);
    }
  };

  desk.plan("/desk", ["live", "openBlock", "openDesk", "open:/journal", "open:/markets"]);
  planDesks();
  let app = launch(env.ZOV_E2E_BIN);
  const stood = {};
  const frames = {};
  try {
    let id = await waitFor("five windows", ids);
    await waitFor("the live report", () => reportsOf(desk, "/desk", "live").length > 0);
    for (const [label, [x, y, w, h]] of Object.entries(moves)) {
      execFileSync("wmctrl", ["-i", "-r", id[label], "-e", `0,${x},${y},${w},${h}`]);
    }
    await waitFor("the windows moved", () =>
      Object.entries(moves).every(([label, m]) => geometry(id[label]).width === m[2] && geometry(id[label]).height === m[3]));
    execFileSync("wmctrl", ["-i", "-r", id["desk-3"], "-b", "add,maximized_vert,maximized_horz"]);
    execFileSync("xdotool", ["windowminimize", id["desk-4"]]);
    await waitFor("desk-3 maximised and desk-4 minimised", () => maximised(id["desk-3"]) && wmState(id["desk-4"]) === "Iconic");
    await sleep(500);
    for (const label of Object.keys(titles)) {
      stood[label] = geometry(id[label]);
      frames[label] = frameOf(id[label]) || { left: 0, right: 0, top: 0, bottom: 0 };
    }

    await t.test("away, then back through Activate: each window where it stood, in its state", async () => {
      closeWindow(id.main);
      await waitFor("every window hidden", () => windows().filter((w) => Object.values(titles).includes(w.title)).length === 0);
      const item = await waitFor("the tray item", () => trayItem(app.child.pid));
      trayCall(item, "Activate");
      id = await waitFor("five windows back", ids);
      await waitFor("main on the screen", () => wmState(id.main) === "Normal");
      await sleep(800);
      checkPlaces(id, stood, frames, { minimisedStays: true });
    });

    await t.test("away, then quit from the menu: the window-state file holds where they stood", async () => {
      closeWindow(id.main);
      await waitFor("every window hidden", () => windows().filter((w) => Object.values(titles).includes(w.title)).length === 0);
      chooseMenu(trayItem(app.child.pid), "Quit ZOV");
      assert.equal(await Promise.race([app.done, sleep(15000).then(() => "still running")]), 0);
      const kept = JSON.parse(fs.readFileSync(path.join(configDir(), ".window-state.json"), "utf8"));
      assert.equal(kept["desk-3"].maximized, true);
      for (const label of Object.keys(titles)) {
        if (label === "desk-3") continue;
        // The file keeps the frame's corner and the client's size, as the toolkit moves windows.
        const f = frames[label];
        const at = { x: kept[label].x + f.left, y: kept[label].y + f.top, width: kept[label].width, height: kept[label].height };
        close(at, stood[label], f, `${label} in the file`);
        assert.equal(kept[label].maximized, false, label);
      }
    });
  } finally {
    await stop(app);
    if (app.stderr()) console.log(app.stderr());
  }

  await t.test("the next start puts them back there", async () => {
    desk.plan("/desk", []);
    planDesks();
    app = launch(env.ZOV_E2E_BIN);
    try {
      const id = await waitFor("five windows again", ids);
      await waitFor("desk-3 maximised again", () => maximised(id["desk-3"]));
      await sleep(800);
      checkPlaces(id, stood, frames, { minimisedStays: false });
      closeWindow(id.main);
      assert.equal(await Promise.race([app.done, sleep(15000).then(() => "still running")]), 0);
    } finally {
      await stop(app);
    }
  });
});
