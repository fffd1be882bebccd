// Install conditions, the frozen page API, its argument objects and the two subscriptions,
// in Chromium on a desk origin served from loopback.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  launchBrowser, startServer, openDesk, calls, clearCalls, bridgeCall, deskConfig, FAKE_SHELL,
} from "./support/bridge_harness.mjs";

let browser;
let server;
let context;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function rawPage(scripts, p = "/desk") {
  const page = await context.newPage();
  for (const s of scripts) await page.addInitScript({ content: s });
  await page.goto(server.origin + p);
  return page;
}

const hasApi = (page) => page.evaluate(() => "__ZOV_DESKTOP__" in window);

test("installs only on the desk origin with config v 1", async () => {
  const foreign = `http://localhost:${server.port}`;
  const cases = [
    ["right origin", bridgeCall(deskConfig(server.origin)), true],
    ["other origin", bridgeCall(deskConfig(foreign)), false],
    ["v 2", bridgeCall(deskConfig(server.origin, { v: 2 })), false],
    ["v as text", bridgeCall(deskConfig(server.origin, { v: "1" })), false],
    ["no config", bridgeCall(null), false],
  ];
  for (const [name, script, want] of cases) {
    const page = await rawPage([FAKE_SHELL, "window.__ret = " + script]);
    assert.equal(await hasApi(page), want, name);
    assert.equal(await page.evaluate(() => typeof window.__ret.decide), "function", name + ": api returned");
    if (!want) {
      // nothing else changed either
      assert.equal(await page.evaluate(() => typeof Notification.requestPermission === "function" &&
        Notification.name), "Notification", name);
    }
    await page.close();
  }
});

test("a second run leaves the first installation", async () => {
  const page = await rawPage([FAKE_SHELL, bridgeCall(deskConfig(server.origin, { role: "desk", version: "1st" })),
    "window.__ret = " + bridgeCall(deskConfig(server.origin, { role: "block", version: "2nd" }))]);
  assert.deepEqual(await page.evaluate(() => [__ZOV_DESKTOP__.role, __ZOV_DESKTOP__.version, typeof __ret.liveOf]),
    ["desk", "1st", "function"]);
  await page.close();
});

test("the API is defined fixed and frozen, and the shell handle is hidden", async () => {
  const page = await openDesk(context, server.origin, { config: { version: "0.2.0\n", platform: "linux" } });
  const got = await page.evaluate(() => {
    "use strict";
    const d = Object.getOwnPropertyDescriptor(window, "__ZOV_DESKTOP__");
    const z = window.__ZOV_DESKTOP__;
    const attempts = [];
    try { window.__ZOV_DESKTOP__ = {}; } catch (e) { attempts.push("assign"); }
    try { delete window.__ZOV_DESKTOP__; } catch (e) { attempts.push("delete"); }
    try { z.pilot.lease = null; } catch (e) { attempts.push("member"); }
    return {
      writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
      frozen: [z, z.vault, z.pilot, z.network, z.windows].map(Object.isFrozen),
      same: window.__ZOV_DESKTOP__ === z, attempts,
      keys: Object.keys(z), v: z.v, version: z.version, platform: z.platform, role: z.role,
      vault: Object.keys(z.vault), pilot: Object.keys(z.pilot), network: Object.keys(z.network),
      windows: Object.keys(z.windows), first: z.pilot.first,
      ipc: "__ZOV_IPC__" in window, listed: Object.keys(window).includes("__ZOV_DESKTOP__"),
    };
  });
  assert.deepEqual(got, {
    writable: false, enumerable: false, configurable: false, frozen: [true, true, true, true, true],
    same: true, attempts: ["assign", "delete", "member"],
    keys: ["v", "version", "platform", "role", "vault", "pilot", "network", "windows"],
    v: 1, version: "0.2.0", platform: "linux", role: "desk",
    vault: ["get", "put", "putIfAbsent", "delete"],
    pilot: ["first", "lease", "release", "live", "onStopAll"],
    network: ["getConfig", "setConfig", "ping", "exchange", "info", "wsOpen", "wsSend", "wsClose", "onWsEvent"],
    windows: ["open", "close"], first: true, ipc: false, listed: false,
  });
  await page.close();
});

test("members by role", async () => {
  const members = () => {
    const z = window.__ZOV_DESKTOP__;
    return [z.role, typeof z.vault, typeof z.pilot, typeof z.network, typeof z.windows, z.pilot && z.pilot.first];
  };
  const cases = [
    [{}, ["desk", "object", "object", "object", "object", true]],
    [{ vault: false, first: false }, ["desk", "undefined", "object", "object", "object", false]],
    [{ first: "true" }, ["desk", "object", "object", "object", "object", false]],
    [{ role: "other", vault: 1 }, ["desk", "undefined", "object", "object", "object", true]],
    [{ role: "block", block: "chart1", vault: true, first: true },
      ["block", "undefined", "undefined", "undefined", "undefined", undefined]],
  ];
  for (const [config, want] of cases) {
    const page = await openDesk(context, server.origin, { config });
    assert.deepEqual(await page.evaluate(members), want, JSON.stringify(config));
    await page.close();
  }
});

test("version and platform are cut", async () => {
  const page = await openDesk(context, server.origin, { config: { version: "v".repeat(40), platform: 7 } });
  assert.deepEqual(await page.evaluate(() => [__ZOV_DESKTOP__.version.length, __ZOV_DESKTOP__.platform]), [32, "7"]);
  await page.close();
});

test("every API function sends its command with its argument object", async () => {
  const page = await openDesk(context, server.origin);
  const cases = [
    ["vault.get('agent:1')", "zov_vault_get", { id: "agent:1" }],
    ["vault.get(5)", "zov_vault_get", { id: 5 }],
    ["vault.put('k', {sealed: [1, 2]})", "zov_vault_put", { id: "k", value: { sealed: [1, 2] } }],
    ["vault.putIfAbsent('k', 'v')", "zov_vault_put_if_absent", { id: "k", value: "v" }],
    ["vault.delete('k')", "zov_vault_delete", { id: "k" }],
    ["pilot.lease(12)", "zov_pilot_lease", { account: "12" }],
    ["pilot.release(null)", "zov_pilot_release", { account: "null" }],
    ["pilot.live('7.9')", "zov_pilot_live", { live: 7, words: null, doc: "DOC" }],
    ["pilot.live(-3, 'x')", "zov_pilot_live", { live: 0, words: null, doc: "DOC" }],
    ["pilot.live(NaN)", "zov_pilot_live", { live: 0, words: null, doc: "DOC" }],
    ["pilot.live(5000, {running: 'a\\nb'})", "zov_pilot_live", { live: 999,
      words: { open: "", stopAll: "", quit: "", running: "a b", awayTitle: "", awayBody: "" }, doc: "DOC" }],
    ["network.getConfig()", "zov_net_get", {}],
    ["network.setConfig({mode: 'socks5', port: '1080'})", "zov_net_set", { config: { mode: "socks5", port: "1080" } }],
    ["network.ping()", "zov_net_ping", { config: null }],
    ["network.ping(0)", "zov_net_ping", { config: null }],
    ["network.ping({mode: 'http'})", "zov_net_ping", { config: { mode: "http" } }],
    ["network.exchange({a: 1})", "zov_net_exchange", { body: "[object Object]" }],
    ["network.info(42)", "zov_net_info", { body: "42" }],
    ["network.wsOpen(undefined)", "zov_net_ws_open", { url: "undefined" }],
    ["network.wsSend('17', 3)", "zov_net_ws_send", { id: 17, data: "3" }],
    ["network.wsClose('4')", "zov_net_ws_close", { id: 4 }],
    ["windows.open('screener')", "zov_new_desk", {}],
    ["windows.open('/screener')", "zov_new_desk", { path: "/screener", reuse: false }],
    ["windows.open('/journal', 'yes')", "zov_new_desk", { path: "/journal", reuse: false }],
    ["windows.open('/journal', true)", "zov_new_desk", { path: "/journal", reuse: true }],
    ["windows.open()", "zov_new_desk", {}],
    ["windows.close()", "zov_close_desk", {}],
  ];
  const doc = await page.evaluate(async () => {
    await __ZOV_DESKTOP__.pilot.live(1);
    return window.__shell.calls[0].args.doc;
  });
  assert.match(doc, /^[0-9a-f]{16}$/);
  for (const [expr, cmd, args] of cases) {
    await clearCalls(page);
    const result = await page.evaluate(`__ZOV_DESKTOP__.${expr}.then((v) => ["resolved", v])`);
    assert.deepEqual(result, ["resolved", null], expr);
    const want = args.doc ? { ...args, doc } : args;
    assert.deepEqual(await calls(page), [{ cmd, args: want }], expr);
  }
  await page.close();
});

test("results and refusals reach the page unchanged; a failed conversion rejects", async () => {
  const page = await openDesk(context, server.origin);
  const got = await page.evaluate(async () => {
    window.__shell.handlers.zov_net_get = () => ({ mode: "direct", label: "Direct" });
    window.__shell.handlers.zov_vault_get = () => { throw "no such key"; };
    const out = [];
    out.push(await __ZOV_DESKTOP__.network.getConfig());
    out.push(await __ZOV_DESKTOP__.vault.get("x").catch((e) => ["rejected", e]));
    out.push(await __ZOV_DESKTOP__.pilot.lease({ toString() { throw new TypeError("no text"); } }).catch((e) => ["rejected", e instanceof TypeError]));
    out.push(window.__shell.calls.map((c) => c.cmd));
    return out;
  });
  assert.deepEqual(got, [{ mode: "direct", label: "Direct" }, ["rejected", "no such key"], ["rejected", true],
    ["zov_net_get", "zov_vault_get"]]);
  await page.close();
});

test("without the shell every call rejects with an Error", async () => {
  const page = await rawPage([bridgeCall(deskConfig(server.origin))]);
  const got = await page.evaluate(async () => {
    const z = __ZOV_DESKTOP__;
    const out = [];
    for (const p of [z.network.getConfig(), z.vault.get("a"), z.windows.close()]) {
      out.push(await p.then(() => "resolved", (e) => [e instanceof Error, e.message]));
    }
    return out;
  });
  assert.deepEqual(got, Array(3).fill([true, "ZOV desktop: no shell"]));
  await page.close();
});

test("a page cannot swap the shell handle after install", async () => {
  const page = await openDesk(context, server.origin);
  const got = await page.evaluate(async () => {
    window.__ZOV_IPC__ = { invoke: () => Promise.resolve("swapped") };
    return [await __ZOV_DESKTOP__.network.getConfig(), window.__shell.calls.length];
  });
  assert.deepEqual(got, [null, 1]);
  await page.close();
});

test("the document id stays for one document and changes with a reload", async () => {
  const page = await openDesk(context, server.origin);
  const docs = () => page.evaluate(async () => {
    await __ZOV_DESKTOP__.pilot.live(1);
    await __ZOV_DESKTOP__.pilot.live(2, {});
    return window.__shell.calls.map((c) => c.args.doc);
  });
  const [a, b] = await docs();
  assert.equal(a, b);
  await page.reload();
  const [c] = await docs();
  assert.match(c, /^[0-9a-f]{16}$/);
  assert.notEqual(c, a);
  await page.close();
});

test("stop-all listeners: order, duplicates, throwing, unsubscribe, changes during dispatch", async () => {
  const page = await openDesk(context, server.origin);
  const got = await page.evaluate(() => {
    const log = [];
    const p = __ZOV_DESKTOP__.pilot;
    const fire = () => window.dispatchEvent(new CustomEvent("zov-desktop-stop-all"));
    const noop = p.onStopAll(42);
    const a = (...args) => log.push("a" + args.length);
    const offA1 = p.onStopAll(a);
    p.onStopAll(() => { throw new Error("bad listener"); });
    p.onStopAll(a);
    let late;
    const offB = p.onStopAll(() => {
      log.push("b");
      if (late) return;
      late = p.onStopAll(() => log.push("late"));
      offA1();
    });
    fire();
    log.push("|");
    fire();
    log.push("|");
    offB();
    offB();
    late();
    fire();
    return { log, noop: typeof noop, noopResult: noop() };
  });
  assert.deepEqual(got, {
    log: ["a0", "a0", "b", "|", "a0", "b", "late", "|", "a0"],
    noop: "function", noopResult: undefined,
  });
  await page.close();
});

test("socket listeners get the event's object detail and nothing else", async () => {
  const page = await openDesk(context, server.origin);
  const got = await page.evaluate(() => {
    const log = [];
    const n = __ZOV_DESKTOP__.network;
    n.onWsEvent((d) => log.push(JSON.stringify(d)));
    n.onWsEvent(() => { throw new Error("x"); });
    n.onWsEvent((d) => log.push("second:" + d.id));
    const fire = (detail) => window.dispatchEvent(new CustomEvent("zov-desktop-ws", { detail }));
    fire({ id: 1, kind: "open" });
    fire(null);
    fire("text");
    fire(7);
    window.dispatchEvent(new Event("zov-desktop-ws"));
    fire([2]);
    return log;
  });
  assert.deepEqual(got, ['{"id":1,"kind":"open"}', "second:1", "[2]", "second:undefined"]);
  await page.close();
});

test("a block window hears neither shell event", async () => {
  const page = await openDesk(context, server.origin, { config: { role: "block", block: "b1" } });
  const got = await page.evaluate(() => typeof __ZOV_DESKTOP__.pilot);
  assert.equal(got, "undefined");
  await page.close();
});
