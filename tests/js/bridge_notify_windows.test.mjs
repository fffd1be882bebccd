// Notification replacements, the hidden Picture-in-Picture and the block-window and pop-out
// close adapters, in Chromium.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startServer, openDesk, calls, clearCalls } from "./support/bridge_harness.mjs";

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

test("Notification is replaced, granted without a prompt", async () => {
  const page = await openDesk(context, server.origin, { config: { role: "block", block: "b1" } });
  const got = await page.evaluate(async () => {
    const d = Object.getOwnPropertyDescriptor(window, "Notification");
    const perm = Object.getOwnPropertyDescriptor(Notification, "permission");
    let done;
    const asked = await Notification.requestPermission((v) => { done = v; });
    let thrown;
    try { Notification("x"); } catch (e) { thrown = [e instanceof TypeError, e.message]; }
    const n = new Notification("t");
    return {
      writable: d.writable, configurable: d.configurable,
      permission: Notification.permission, getter: typeof perm.get, enumerable: perm.enumerable,
      asked, done, maxActions: Notification.maxActions, thrown,
      fields: [n.onclick, n.onshow, n.onerror, n.onclose],
      methods: [n.close(), n.addEventListener("show", () => {}), n.removeEventListener("show", () => {})],
      plain: await Notification.requestPermission(),
    };
  });
  assert.deepEqual(got, {
    writable: true, configurable: true, permission: "granted", getter: "function", enumerable: true,
    asked: "granted", done: "granted", maxActions: 0,
    thrown: [true, "Failed to construct 'Notification': use 'new'."],
    fields: [null, null, null, null], methods: [undefined, undefined, undefined], plain: "granted",
  });
  await page.close();
});

test("a new Notification sends its note and hears the shell", async () => {
  const page = await openDesk(context, server.origin);
  const cases = [
    ["Guard\nfired", { body: "b".repeat(400), tag: "t1", requireInteraction: true, data: { x: 1 } },
      { title: "Guard fired", body: "b".repeat(300), tag: "t1", urgent: true }, { x: 1 }],
    ["Alert", "not an object", { title: "Alert", body: "", tag: "", urgent: false }, undefined],
    ["Alert", { requireInteraction: "true" }, { title: "Alert", body: "", tag: "", urgent: false }, undefined],
  ];
  for (const [title, options, note, data] of cases) {
    await clearCalls(page);
    const got = await page.evaluate(([title, options]) => new Promise((resolve) => {
      const n = new Notification(title, options);
      n.onshow = function () { resolve({ shown: this === n, title: n.title, body: n.body, tag: n.tag, data: n.data }); };
    }), [title, options]);
    assert.deepEqual(got, { shown: true, title: note.title, body: note.body, tag: note.tag, data }, title);
    assert.deepEqual(await calls(page), [{ cmd: "zov_notify", args: { note } }]);
  }
  await page.close();
});

test("a refused note calls onerror, found when the shell answers", async () => {
  const page = await openDesk(context, server.origin);
  const got = await page.evaluate(() => new Promise((resolve) => {
    window.__shell.handlers.zov_notify = () => { throw "too many notifications"; };
    const n = new Notification("x");
    n.onshow = () => resolve("shown");
    n.onerror = function () { resolve(this === n ? "error" : "wrong this"); };
  }));
  assert.equal(got, "error");
  await page.close();
});

test("the service worker's showNotification goes to the shell", async () => {
  const page = await openDesk(context, server.origin);
  const got = await page.evaluate(async () => {
    const proto = ServiceWorkerRegistration.prototype;
    const d = Object.getOwnPropertyDescriptor(proto, "showNotification");
    const ok = await proto.showNotification.call(null, "Funding", { body: "due\tnow" });
    window.__shell.handlers.zov_notify = () => { throw "an empty note"; };
    const refused = await proto.showNotification.call(null, "\n").catch((e) => ["rejected", e]);
    return { writable: d.writable, configurable: d.configurable, ok, refused, calls: window.__shell.calls };
  });
  assert.deepEqual(got, {
    writable: true, configurable: true, ok: undefined, refused: ["rejected", "an empty note"],
    calls: [
      { cmd: "zov_notify", args: { note: { title: "Funding", body: "due now", tag: "", urgent: false } } },
      { cmd: "zov_notify", args: { note: { title: "", body: "", tag: "", urgent: false } } },
    ],
  });
  await page.close();
});

test("Document Picture-in-Picture is gone in both roles", async () => {
  for (const config of [{}, { role: "block", block: "b1" }]) {
    const page = await openDesk(context, server.origin, { config });
    const got = await page.evaluate(() => {
      const d = Object.getOwnPropertyDescriptor(window, "documentPictureInPicture");
      return [window.documentPictureInPicture, d.writable, d.configurable,
        "documentPictureInPicture" in Object.getPrototypeOf(window)];
    });
    assert.deepEqual(got, [undefined, false, true, false], JSON.stringify(config));
    await page.close();
  }
});

test("a block window marks itself and closes through the shell", async () => {
  const cases = [
    [{ block: "chart1" }, "", "zov-window-chart1"],
    [{ block: "a\nb" + "c".repeat(40) }, "", "zov-window-a b" + "c".repeat(29)],
    [{ block: "chart1" }, "zov-window-kept", "zov-window-kept"],
    [{ block: "chart1" }, "other", "zov-window-chart1"],
  ];
  for (const [config, name, want] of cases) {
    const page = await openDesk(context, server.origin, {
      config: { role: "block", first: false, vault: false, ...config },
      extra: [`window.name = ${JSON.stringify(name)};`],
    });
    const got = await page.evaluate(async () => {
      window.close();
      await Promise.resolve();
      return [window.name, sessionStorage.getItem("zov.window.tab.v1"), window.__shell.calls,
        Object.getOwnPropertyDescriptor(window, "close").writable];
    });
    assert.deepEqual(got, [want, "1", [{ cmd: "zov_close_block", args: {} }], true], JSON.stringify([config, name]));
    await page.close();
  }
});

test("a failing block close is swallowed", async () => {
  const page = await openDesk(context, server.origin, { config: { role: "block", block: "b" } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.evaluate(async () => {
    window.__shell.handlers.zov_close_block = () => { throw "no"; };
    window.close();
    await new Promise((r) => setTimeout(r, 0));
  });
  assert.deepEqual(errors, []);
  await page.close();
});

test("window.close on a pop-out page: the suffix and the first window decide", async () => {
  const cases = [
    ["/desk/popout", false, true],
    ["/de/desk/popout", false, true],
    ["/fr/desk/popout", false, true],
    ["/desk/popout", true, false],
    ["/desk", false, false],
    ["/desk/popout/", false, false],
  ];
  for (const [p, first, replaced] of cases) {
    const page = await openDesk(context, server.origin, { config: { first }, path: p });
    const got = await page.evaluate(async () => {
      const own = Object.prototype.hasOwnProperty.call(window, "close") &&
        !String(window.close).includes("[native code]");
      if (own) window.close();
      await Promise.resolve();
      return [own, window.__shell.calls];
    });
    assert.deepEqual(got, [replaced, replaced ? [{ cmd: "zov_close_desk", args: {} }] : []], JSON.stringify([p, first]));
    await page.close();
  }
});
