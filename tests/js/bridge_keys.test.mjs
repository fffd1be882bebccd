// The key adapter with trusted key presses from Playwright's keyboard, in Chromium.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  launchBrowser, startServer, openDesk, calls, clearCalls, bridgeSource,
} from "./support/bridge_harness.mjs";

const DESK_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>desk</title></head><body>
<div class="movrak-scalp-keys" id="hidden-desk" style="display:none"></div>
<div class="movrak-scalp-keys" id="desk" tabindex="0" style="height:40px"><button id="in-desk">in</button></div>
<div id="chart" tabindex="0" style="height:40px">chart</div>
<input id="field">
<div contenteditable="true" id="editable"><span id="in-editable">text</span></div>
<div contenteditable="false" id="not-editable" tabindex="0">fixed</div>
<div data-movrak-reference id="book"><button id="in-book">row</button></div>
<div role="menu" id="menu" style="display:none"><button id="in-menu">item</button></div>
<dialog id="closed-dialog"><button id="in-closed-dialog">x</button></dialog>
<div id="taker" tabindex="0">takes keys</div>
<script>
  window.heard = [];
  window.seen = [];
  document.getElementById("desk").addEventListener("keydown", (e) => {
    heard.push({ key: e.key, code: e.code, shift: e.shiftKey, trusted: e.isTrusted,
      bubbles: e.bubbles, cancelable: e.cancelable, composed: e.composed });
  });
  document.getElementById("taker").addEventListener("keydown", (e) => e.preventDefault());
  window.addEventListener("keydown", (e) => { if (e.isTrusted) seen.push({ code: e.code, prevented: e.defaultPrevented }); });
</script></body></html>`;

let browser;
let server;
let context;

before(async () => {
  server = await startServer({ "/desk": DESK_PAGE, "/fr/desk": DESK_PAGE, "/de/desk": DESK_PAGE });
  browser = await launchBrowser();
  context = await browser.newContext();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const heard = (page) => page.evaluate(() => window.heard.splice(0));
const seen = (page) => page.evaluate(() => window.seen.splice(0));
const focus = (page, id) => page.evaluate((id) => document.getElementById(id).focus(), id);

test("a desk key pressed outside the desk reaches the desk as the same key", async () => {
  const page = await openDesk(context, server.origin);
  await focus(page, "chart");
  await page.keyboard.press("Shift+KeyB");
  assert.deepEqual(await heard(page), [{ key: "B", code: "KeyB", shift: true, trusted: false,
    bubbles: true, cancelable: true, composed: true }]);
  assert.deepEqual(await seen(page), [{ code: "ShiftLeft", prevented: false }, { code: "KeyB", prevented: true }]);

  await page.keyboard.press("Escape");
  assert.deepEqual(await heard(page), [{ key: "Escape", code: "Escape", shift: false, trusted: false,
    bubbles: true, cancelable: true, composed: true }]);
  assert.deepEqual(await seen(page), [{ code: "Escape", prevented: false }], "Esc keeps its meaning on the page");

  for (const key of ["Shift+KeyS", "Shift+KeyC", "Shift+KeyX", "Shift+KeyA", "Shift+ArrowUp", "Shift+ArrowDown"]) {
    await page.keyboard.press(key);
  }
  assert.deepEqual((await heard(page)).map((h) => h.code), ["KeyS", "KeyC", "KeyX", "KeyA", "ArrowUp", "ArrowDown"]);
  await page.close();
});

test("keys that are not handed on", async () => {
  const page = await openDesk(context, server.origin);
  const cases = [
    ["field", "Shift+KeyB"],
    ["in-editable", "Shift+KeyB"],
    ["in-book", "Shift+KeyB"],
    ["in-desk", "Shift+KeyB"], // the desk hears it itself
    ["taker", "Shift+KeyB"], // the page took it
    ["chart", "Shift+Escape"],
    ["chart", "KeyB"],
    ["chart", "Shift+KeyQ"],
    ["chart", "Control+Shift+KeyB"],
    ["chart", "Alt+Shift+KeyB"],
    ["chart", "Meta+Shift+KeyB"],
  ];
  for (const [id, key] of cases) {
    await focus(page, id);
    await page.keyboard.press(key);
    const got = (await heard(page)).filter((h) => !h.trusted);
    assert.deepEqual(got, [], `${key} on ${id}`);
  }
  await seen(page);
  // a not-editable element is no field
  await focus(page, "not-editable");
  await page.keyboard.press("Shift+KeyB");
  assert.equal((await heard(page)).length, 1);
  await page.close();
});

test("a synthetic key is never handed on", async () => {
  const page = await openDesk(context, server.origin);
  await page.evaluate(() => {
    document.getElementById("chart").dispatchEvent(
      new KeyboardEvent("keydown", { key: "B", code: "KeyB", shiftKey: true, bubbles: true }));
    document.getElementById("chart").dispatchEvent(
      new KeyboardEvent("keydown", { key: "n", code: "KeyN", ctrlKey: true, bubbles: true }));
  });
  assert.deepEqual(await heard(page), []);
  assert.deepEqual(await calls(page), []);
  await page.close();
});

test("an open menu, a page without focus or a hidden page keeps the keys", async () => {
  const page = await openDesk(context, server.origin);
  await focus(page, "chart");
  const cases = [
    ["document.getElementById('menu').style.display = 'block'", "document.getElementById('menu').style.display = 'none'"],
    ["document.hasFocus = () => false", "delete document.hasFocus"],
    ["Object.defineProperty(document, 'visibilityState', { get: () => 'hidden', configurable: true })",
      "delete document.visibilityState"],
    ["document.body.insertAdjacentHTML('beforeend', '<dialog open id=d>x</dialog>')", "document.getElementById('d').remove()"],
  ];
  for (const [set, undo] of cases) {
    await page.evaluate(set);
    await page.keyboard.press("Shift+ArrowUp");
    await page.keyboard.press("Escape");
    assert.deepEqual(await heard(page), [], set);
    await page.evaluate(undo);
    await page.keyboard.press("Shift+ArrowUp");
    assert.equal((await heard(page)).length, 1, undo);
  }
  await page.close();
});

test("held keys: size keys repeat, order keys do not", async () => {
  const page = await openDesk(context, server.origin);
  await focus(page, "chart");
  await page.keyboard.down("Shift");
  for (const key of ["ArrowUp", "KeyB"]) {
    await page.keyboard.down(key);
    await page.keyboard.down(key);
    await page.keyboard.down(key);
    await page.keyboard.up(key);
  }
  await page.keyboard.up("Shift");
  assert.deepEqual((await heard(page)).map((h) => h.code), ["ArrowUp", "ArrowUp", "ArrowUp", "KeyB"]);
  await page.close();
});

test("order keys wait 400 ms after the window comes to the front", async () => {
  const page = await openDesk(context, server.origin, { clock: true });
  await page.clock.pauseAt(new Date("2030-01-01T00:00:00Z"));
  await focus(page, "chart");
  const front = () => page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
  const press = async (key) => { await page.keyboard.press(key); return (await heard(page)).map((h) => h.code); };

  await front();
  assert.deepEqual(await press("Shift+KeyB"), []);
  assert.deepEqual(await press("Shift+ArrowUp"), ["ArrowUp"], "size keys at once");
  assert.deepEqual(await press("Escape"), ["Escape"]);
  await page.clock.fastForward(399);
  assert.deepEqual(await press("Shift+KeyS"), []);
  await page.clock.fastForward(1);
  assert.deepEqual(await press("Shift+KeyS"), ["KeyS"]);
  // a focus event of an element is no coming to the front
  await page.evaluate(() => document.getElementById("chart").dispatchEvent(new FocusEvent("focus")));
  assert.deepEqual(await press("Shift+KeyC"), ["KeyC"]);
  await page.evaluate(() => document.dispatchEvent(new FocusEvent("focus")));
  assert.deepEqual(await press("Shift+KeyC"), []);
  await page.close();
});

test("decide against the page's own elements", async () => {
  const page = await openDesk(context, server.origin);
  const got = await page.evaluate((src) => {
    const api = (0, eval)(src.replace(/[\s;]+$/, ""))(null, window);
    const el = (id) => document.getElementById(id);
    const desk = el("desk");
    const base = { action: "buy", desk, trusted: true, taken: false, focused: true, visible: true, modal: false,
      sinceFront: Infinity };
    return ["chart", "in-desk", "desk", "field", "in-editable", "not-editable", "in-book", "in-menu",
      "in-closed-dialog"].map((id) => [id, api.decide({ ...base, target: el(id) })])
      .concat([["window", api.decide({ ...base, target: window })], ["none", api.decide({ ...base, target: null })]]);
  }, bridgeSource());
  assert.deepEqual(Object.fromEntries(got), {
    chart: "forward", "in-desk": "skip", desk: "skip", field: "skip", "in-editable": "skip",
    "not-editable": "forward", "in-book": "skip", "in-menu": "skip", "in-closed-dialog": "forward",
    window: "forward", none: "forward",
  });
  await page.close();
});

test("Ctrl+N opens a desk window and the companion keys open or bring forward a page", async () => {
  const cases = [
    ["/desk", "Control+KeyN", [{ cmd: "zov_new_desk", args: {} }]],
    ["/desk", "Control+Shift+KeyJ", [{ cmd: "zov_new_desk", args: { path: "/journal", reuse: true } }]],
    ["/fr/desk", "Control+Shift+KeyJ", [{ cmd: "zov_new_desk", args: { path: "/fr/journal", reuse: true } }]],
    ["/de/desk", "Control+Shift+KeyS", [{ cmd: "zov_new_desk", args: { path: "/screener", reuse: true } }]],
    ["/desk", "Control+Alt+KeyN", []],
    ["/desk", "Control+Shift+KeyN", []],
    ["/desk", "Meta+KeyN", []],
    ["/desk", "Control+Meta+KeyN", []],
    ["/desk", "Control+Shift+KeyK", []],
  ];
  for (const [p, key, want] of cases) {
    const page = await openDesk(context, server.origin, { path: p });
    await focus(page, "chart");
    await page.keyboard.press(key);
    assert.deepEqual(await calls(page), want, `${key} on ${p}`);
    const last = (await seen(page)).pop();
    assert.equal(last.prevented, want.length > 0, `${key} default`);
    assert.deepEqual(await heard(page), []);
    await page.close();
  }
});

test("a held Ctrl+N opens one window; a refusal is swallowed", async () => {
  const page = await openDesk(context, server.origin);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.evaluate(() => { window.__shell.handlers.zov_new_desk = () => { throw "too many desks"; }; });
  await focus(page, "chart");
  await page.keyboard.down("Control");
  await page.keyboard.down("KeyN");
  await page.keyboard.down("KeyN");
  await page.keyboard.up("KeyN");
  await page.keyboard.up("Control");
  assert.deepEqual(await calls(page), [{ cmd: "zov_new_desk", args: {} }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("on macOS Cmd takes the place of Ctrl", async () => {
  const cases = [
    ["Meta+KeyN", [{ cmd: "zov_new_desk", args: {} }]],
    ["Meta+Shift+KeyJ", [{ cmd: "zov_new_desk", args: { path: "/journal", reuse: true } }]],
    ["Control+KeyN", []],
    ["Control+Shift+KeyJ", []],
  ];
  for (const [key, want] of cases) {
    const page = await openDesk(context, server.origin, { config: { platform: "macos" } });
    await focus(page, "chart");
    await page.keyboard.press(key);
    assert.deepEqual(await calls(page), want, key);
    await page.close();
  }
});

test("a block window opens no desk but still hands desk keys on", async () => {
  const page = await openDesk(context, server.origin, { config: { role: "block", block: "b1" } });
  await focus(page, "chart");
  await page.keyboard.press("Control+KeyN");
  await page.keyboard.press("Control+Shift+KeyS");
  assert.deepEqual(await calls(page), []);
  assert.deepEqual((await seen(page)).filter((s) => s.code !== "ControlLeft" && s.code !== "ShiftLeft"),
    [{ code: "KeyN", prevented: false }, { code: "KeyS", prevented: false }]);
  await page.keyboard.press("Shift+KeyB");
  assert.deepEqual((await heard(page)).map((h) => h.code), ["KeyB"]);
  await clearCalls(page);
  await page.close();
});
