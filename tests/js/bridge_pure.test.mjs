// The bridge's constants and pure functions, run in Node with a stand-in window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bridgeApi, bridgeCall, deskConfig, rawBridgeSource, TEST_APP_ID } from "./support/bridge_harness.mjs";

const api = bridgeApi({});

test("the source is one expression the shell can call", () => {
  const raw = rawBridgeSource();
  assert.ok(raw.endsWith("});\n"), "ends with a brace, a parenthesis, a semicolon and a line break");
  assert.match(raw, /\(function zovDesktopBridge\(config, root\) \{\n\s+"use strict";/);
  assert.equal(raw.split("@ZOV_APP_ID@").length, 2, "one place for the application identifier");
  const call = bridgeCall(deskConfig("https://desk.example"));
  assert.ok(call.endsWith('})({"v":1,"origin":"https://desk.example","role":"desk","first":true,"block":null,' +
    '"vault":true,"version":"0.2.0","platform":"linux"}, window);'));
});

test("every call returns the frozen helpers, installed or not", () => {
  for (const [root, config] of [[null, null], [{}, null], [{ location: { origin: "a" } }, { v: 2, origin: "a" }]]) {
    const got = bridgeApi(root, config);
    assert.ok(Object.isFrozen(got));
    for (const key of ["SCALP_KEYS", "ORDER_ACTIONS", "FOCUS_SETTLE_MS", "WALLET_INFO", "ASKED", "SIGNED",
      "STOP_ALL_EVENT", "WS_EVENT", "TRAY_WORDS", "LIVE_MAX", "actionOf", "decide", "noteOf", "chainOf",
      "answered", "signable", "liveOf", "trayWordsOf", "docId", "localePrefix"]) {
      assert.ok(key in got, key);
    }
  }
});

test("constants", () => {
  assert.deepEqual(api.SCALP_KEYS.map((k) => [k.action, k.code, k.shift, k.label]), [
    ["buy", "KeyB", true, "Shift B"], ["sell", "KeyS", true, "Shift S"], ["close", "KeyC", true, "Shift C"],
    ["cancelAll", "KeyX", true, "Shift X"], ["arm", "KeyA", true, "Shift A"],
    ["sizeUp", "ArrowUp", true, "Shift \u2191"], ["sizeDown", "ArrowDown", true, "Shift \u2193"],
    ["escape", "Escape", false, "Esc"],
  ]);
  assert.ok(Object.isFrozen(api.SCALP_KEYS) && api.SCALP_KEYS.every(Object.isFrozen));
  assert.deepEqual([...api.ORDER_ACTIONS].sort(), ["buy", "close", "sell"]);
  assert.equal(api.FOCUS_SETTLE_MS, 400);
  assert.deepEqual(Object.entries(api.TRAY_WORDS),
    [["open", 48], ["stopAll", 48], ["quit", 48], ["running", 120], ["awayTitle", 120], ["awayBody", 300]]);
  assert.ok(Object.isFrozen(api.TRAY_WORDS));
  assert.equal(api.LIVE_MAX, 999);
  assert.equal(api.STOP_ALL_EVENT, "zov-desktop-stop-all");
  assert.equal(api.WS_EVENT, "zov-desktop-ws");
  assert.deepEqual([...api.ASKED], ["eth_requestAccounts", "eth_signTypedData_v4", "personal_sign"]);
  assert.deepEqual([...api.SIGNED], ["HyperliquidTransaction:ApproveAgent",
    "HyperliquidTransaction:ApproveBuilderFee", "HyperliquidTransaction:UsdClassTransfer"]);
});

test("the wallet's entry and its icon", () => {
  const w = api.WALLET_INFO;
  assert.ok(Object.isFrozen(w));
  assert.deepEqual(Object.keys(w), ["uuid", "rdns", "name", "icon"]);
  assert.equal(w.uuid, "7f1d3c52-5b0e-4a49-9d2c-1b6e0a3f8e21");
  assert.equal(w.rdns, TEST_APP_ID + ".browser");
  assert.equal(w.name, "Wallet in your browser");
  const prefix = "data:image/svg+xml,";
  assert.ok(w.icon.startsWith(prefix));
  assert.doesNotMatch(w.icon.slice(prefix.length), /[<>"# ]/, "percent-encoded");
  const svg = decodeURIComponent(w.icon.slice(prefix.length));
  assert.match(svg, /viewBox="0 0 24 24"/);
  assert.match(svg, /<rect[^>]*rx="6"[^>]*fill="#FF681C"/);
  assert.match(svg, /<path d="M5 8\.5h14v9H5z M5 8\.5l2-3h10l2 3 M15 13h2" fill="none" stroke="#06050C" stroke-width="1\.6" stroke-linejoin="round"\/>/);
});

test("line cleans and cuts text", () => {
  const cases = [
    ["plain", 10, "plain"],
    [undefined, 10, ""],
    [null, 10, ""],
    [42, 10, "42"],
    [false, 10, "false"],
    ["  a\n\t\u0001b  ", 10, "a b"],
    ["a\u007fb", 10, "a b"],
    ["a \n b", 10, "a   b"],
    ["a\u0080\u009fb", 10, "a\u0080\u009fb"], // C1 controls are the shell's to drop
    ["abcdef", 3, "abc"],
    ["\u{1F600}\u{1F600}\u{1F600}", 2, "\u{1F600}\u{1F600}"],
    ["a\u{1F600}", 1, "a"],
    ["\u3000x\u3000", 5, "x"],
  ];
  for (const [value, limit, want] of cases) assert.equal(api.line(value, limit), want, JSON.stringify(value));
});

test("liveOf", () => {
  const cases = [["7.9", 7], [7.9, 7], [-3, 0], ["many", 0], [NaN, 0], [5000, 999], [999, 999], [0.5, 0],
    [Infinity, 0], [null, 0], [undefined, 0], [Symbol("x"), 0], [12n, 12], ["1e2", 100]];
  for (const [value, want] of cases) assert.equal(api.liveOf(value), want, String(value));
});

test("trayWordsOf", () => {
  assert.equal(api.trayWordsOf(null), null);
  assert.equal(api.trayWordsOf("words"), null);
  assert.equal(api.trayWordsOf(undefined), null);
  const got = api.trayWordsOf({ running: "a\nb", extra: "x" });
  assert.deepEqual(Object.entries(got),
    [["open", ""], ["stopAll", ""], ["quit", ""], ["running", "a b"], ["awayTitle", ""], ["awayBody", ""]]);
  const long = api.trayWordsOf({ open: "o".repeat(60), awayBody: "b".repeat(400), quit: 7 });
  assert.equal(long.open.length, 48);
  assert.equal(long.awayBody.length, 300);
  assert.equal(long.quit, "7");
});

test("docId draws 16 hex digits, with a fallback when crypto throws", () => {
  const fixed = { crypto: { getRandomValues: (a) => { a.set([0, 1, 15, 16, 127, 128, 254, 255]); return a; } } };
  assert.equal(api.docId(fixed), "00010f107f80feff");
  for (const win of [{}, { crypto: { getRandomValues() { throw new Error("no"); } } }]) {
    assert.match(api.docId(win), /^[0-9a-f]{16}$/);
  }
});

test("noteOf", () => {
  assert.deepEqual(api.noteOf("Hi", "not an object"), { title: "Hi", body: "", tag: "", urgent: false });
  assert.deepEqual(api.noteOf("t".repeat(200), { body: "b".repeat(500), tag: "g".repeat(130), requireInteraction: true }),
    { title: "t".repeat(120), body: "b".repeat(300), tag: "g".repeat(120), urgent: true });
  assert.equal(api.noteOf("x", { requireInteraction: "true" }).urgent, false);
  assert.equal(api.noteOf(undefined).title, "");
});

test("actionOf", () => {
  const press = (code, over = {}) => ({ code, shiftKey: true, ctrlKey: false, altKey: false, metaKey: false,
    repeat: false, inField: false, inReference: false, ...over });
  const cases = [
    [press("KeyB"), "buy"], [press("KeyS"), "sell"], [press("KeyC"), "close"], [press("KeyX"), "cancelAll"],
    [press("KeyA"), "arm"], [press("ArrowUp"), "sizeUp"], [press("ArrowDown"), "sizeDown"],
    [press("Escape", { shiftKey: false }), "escape"],
    [press("Escape"), null], [press("KeyB", { shiftKey: false }), null], [press("KeyQ"), null],
    [press("KeyB", { ctrlKey: true }), null], [press("KeyB", { altKey: true }), null],
    [press("KeyB", { metaKey: true }), null], [press("KeyB", { inField: true }), null],
    [press("KeyB", { inReference: true }), null], [press("KeyB", { repeat: true }), null],
    [press("Escape", { shiftKey: false, repeat: true }), null],
    [press("ArrowUp", { repeat: true }), "sizeUp"], [press("ArrowDown", { repeat: true }), "sizeDown"],
  ];
  for (const [p, want] of cases) assert.equal(api.actionOf(p), want, JSON.stringify(p));
});

test("decide without the page: every skip before any forward", () => {
  const desk = { contains: () => false };
  const base = { action: "buy", target: null, desk, trusted: true, taken: false, focused: true, visible: true,
    modal: false, sinceFront: 1000 };
  const cases = [
    [{}, "forward"], [{ action: null }, "skip"], [{ desk: null }, "skip"], [{ trusted: false }, "skip"],
    [{ taken: true }, "skip"], [{ modal: true }, "skip"], [{ focused: false }, "skip"], [{ visible: false }, "skip"],
    [{ sinceFront: 399 }, "skip"], [{ sinceFront: 400 }, "forward"], [{ sinceFront: Infinity }, "forward"],
    [{ action: "sell", sinceFront: 10 }, "skip"], [{ action: "close", sinceFront: 10 }, "skip"],
    [{ action: "sizeUp", sinceFront: 0 }, "forward"], [{ action: "escape", sinceFront: 0 }, "forward"],
    [{ action: "sizeUp", sinceFront: 0, modal: true }, "skip"],
    [{ target: {}, desk: { contains: () => true } }, "skip"],
  ];
  for (const [over, want] of cases) assert.equal(api.decide({ ...base, ...over }), want, JSON.stringify(over));
});

test("localePrefix", () => {
  const cases = [["/fr/desk", "/fr"], ["/fr", "/fr"], ["/zh/", "/zh"], ["/uk/desk/popout", "/uk"],
    ["/de/desk", ""], ["/en/desk", ""], ["/fra/desk", ""], ["/desk", ""], ["fr/desk", ""], ["/FR/desk", ""],
    ["", ""], [null, ""], [42, ""]];
  for (const [p, want] of cases) assert.equal(api.localePrefix(p), want, String(p));
  for (const code of ["uk", "es", "fr", "id", "ja", "ko", "pt", "ru", "tr", "vi", "zh"]) {
    assert.equal(api.localePrefix("/" + code + "/x"), "/" + code);
  }
});

test("chainOf", () => {
  const cases = [["0x00A4B1", "0xa4b1"], ["0xa4b1", "0xa4b1"], ["0X1", null], ["0x0", null], ["0x", null],
    ["0x" + "1".repeat(13), "0x" + "1".repeat(13)], ["0x" + "f".repeat(14), null], ["0x1fffffffffffff", null],
    ["0x" + "f".repeat(13), "0x" + "f".repeat(13)], ["a4b1", null], [42161, null], [null, null], ["0xg1", null]];
  for (const [value, want] of cases) assert.equal(api.chainOf(value), want, String(value));
});

test("signable", () => {
  const typed = (primaryType, name = "HyperliquidSignTransaction") => JSON.stringify({ domain: { name }, primaryType });
  const cases = [
    [typed("HyperliquidTransaction:ApproveAgent"), true],
    [typed("HyperliquidTransaction:ApproveBuilderFee"), true],
    [typed("HyperliquidTransaction:UsdClassTransfer"), true],
    [typed("HyperliquidTransaction:Withdraw"), false],
    [typed("HyperliquidTransaction:ApproveAgent", "Exchange"), false],
    [JSON.stringify({ primaryType: "HyperliquidTransaction:ApproveAgent" }), false],
    [JSON.stringify({ domain: null, primaryType: "HyperliquidTransaction:ApproveAgent" }), false],
    ["not json", false], ["null", false], [{ domain: { name: "HyperliquidSignTransaction" },
      primaryType: "HyperliquidTransaction:ApproveAgent" }, false], [undefined, false],
  ];
  for (const [value, want] of cases) assert.equal(api.signable(value), want, String(value));
});

test("answered", () => {
  const account = "0x" + "ab".repeat(20);
  assert.deepEqual(api.answered("eth_requestAccounts", { result: [account], chain: "0x00A4B1" }),
    { accounts: [account], chain: "0xa4b1" });
  assert.deepEqual(api.answered("eth_requestAccounts", { result: [account] }), { accounts: [account], chain: null });
  assert.equal(api.answered("personal_sign", { result: "0xsig" }), "0xsig");
  const refusals = [
    [{ code: 0, message: "" }, 4001, "Declined."],
    [{ code: "4001", message: "No" }, 4001, "No"],
    [{ code: 4100, message: "x\ny" }, 4100, "x y"],
    [{ code: -32000, message: "m".repeat(250) }, -32000, "m".repeat(200)],
    [{}, 4001, "Declined."],
  ];
  for (const [error, code, message] of refusals) {
    assert.throws(() => api.answered("personal_sign", { error }), (e) => {
      assert.ok(e instanceof Error);
      assert.equal(e.code, code);
      assert.equal(e.message, message);
      return true;
    });
  }
});
