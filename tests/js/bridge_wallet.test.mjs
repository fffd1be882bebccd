// The wallet provider against a scripted shell, in Chromium; polling and the deadline under
// Playwright's fake clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  launchBrowser, startServer, openDesk, calls, clearCalls, WALLET_SHELL, TEST_APP_ID,
} from "./support/bridge_harness.mjs";

const ACCOUNT = "0x" + "ab12".repeat(10);
const OTHER = "0x" + "cd34".repeat(10);
const SIG = "0x" + "5".repeat(130);
const KEPT = "zov.desktop.wallet.v1";
const LISTEN = `(() => {
  window.announced = [];
  window.events = [];
  window.addEventListener("eip6963:announceProvider", (e) => {
    announced.push(e.detail);
    if (announced.length === 1) {
      const p = e.detail.provider;
      p.on("accountsChanged", (a) => events.push(["accountsChanged", a]));
      p.on("chainChanged", (c) => events.push(["chainChanged", c]));
    }
  });
})();`;
const typed = (primaryType) => JSON.stringify({ domain: { name: "HyperliquidSignTransaction" }, primaryType });

let browser;
let server;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function desk(context, { kept, clock = false, config = {}, extra = [] } = {}) {
  const pre = kept === undefined ? [] : [`localStorage.setItem(${JSON.stringify(KEPT)}, ${JSON.stringify(kept)});`];
  const page = await openDesk(context, server.origin, { clock, config, extra: [WALLET_SHELL, LISTEN, ...pre, ...extra] });
  if (clock) await page.clock.pauseAt(new Date("2030-01-01T00:00:00Z"));
  return page;
}

// Starts a request; `settled` reads its outcome later.
const start = (page, method, params) => page.evaluate(([method, params]) => {
  window.outcome = null;
  const args = params === undefined ? { method } : { method, params };
  announced[0].provider.request(args).then(
    (value) => { window.outcome = { value }; },
    (e) => { window.outcome = { error: e instanceof Error, code: e.code, message: e.message }; });
}, [method, params]);
const settled = (page) => page.evaluate(() => window.outcome);
async function request(page, method, params) {
  await start(page, method, params);
  await page.waitForFunction(() => window.outcome !== null);
  return settled(page);
}
const refused = (code, message) => ({ error: true, code, message });
const asks = async (page) => (await calls(page)).filter((c) => c.cmd === "zov_wallet_ask").map((c) => c.args.ask);

test("the wallet is announced on install and on request, frozen", async () => {
  const context = await browser.newContext();
  const page = await desk(context);
  const got = await page.evaluate(() => {
    window.dispatchEvent(new Event("eip6963:requestProvider"));
    const [a, b] = announced;
    const p = a.provider;
    return {
      count: announced.length, same: a === b, frozen: [a, a.info, p].map(Object.isFrozen),
      info: a.info, keys: Object.keys(p), isZov: p.isZovDesktop,
    };
  });
  assert.equal(got.count, 2);
  assert.equal(got.same, true);
  assert.deepEqual(got.frozen, [true, true, true]);
  assert.deepEqual(Object.keys(got.info), ["uuid", "rdns", "name", "icon"]);
  assert.equal(got.info.rdns, TEST_APP_ID + ".browser");
  assert.equal(got.info.name, "Wallet in your browser");
  assert.match(got.info.icon, /^data:image\/svg\+xml,%3Csvg/);
  assert.deepEqual(got.keys, ["isZovDesktop", "request", "on", "removeListener"]);
  assert.equal(got.isZov, true);
  await context.close();
});

test("a block window gets no wallet", async () => {
  const context = await browser.newContext();
  const page = await desk(context, { config: { role: "block", block: "b1", vault: false } });
  const got = await page.evaluate(() => {
    window.dispatchEvent(new Event("eip6963:requestProvider"));
    return announced.length;
  });
  assert.equal(got, 0);
  await context.close();
});

test("accounts and network from the kept record, without asking", async () => {
  const upper = "0x" + "AB12".repeat(10);
  const cases = [
    [undefined, [], "0xa4b1", "42161"],
    [JSON.stringify({ account: upper, chain: "0x1" }), [upper], "0x1", "1"],
    [JSON.stringify({ account: ACCOUNT.slice(0, 41), chain: "0x00A4B1" }), [], "0xa4b1", "42161"],
    [JSON.stringify({ account: ACCOUNT, chain: "0x0" }), [ACCOUNT], "0xa4b1", "42161"],
    [JSON.stringify({ account: 7, chain: 1 }), [], "0xa4b1", "42161"],
    ["not json", [], "0xa4b1", "42161"],
    ["[]", [], "0xa4b1", "42161"],
  ];
  const context = await browser.newContext();
  for (const [kept, accounts, chain, version] of cases) {
    const page = await desk(context, { kept });
    assert.deepEqual(await request(page, "eth_accounts"), { value: accounts }, String(kept));
    assert.deepEqual(await request(page, "eth_chainId"), { value: chain }, String(kept));
    assert.deepEqual(await request(page, "net_version"), { value: version }, String(kept));
    assert.deepEqual(await calls(page), []);
    await page.evaluate((k) => localStorage.removeItem(k), KEPT);
    await page.close();
  }
  await context.close();
});

test("what the provider refuses before asking", async () => {
  const context = await browser.newContext();
  const page = await desk(context, { kept: JSON.stringify({ account: ACCOUNT, chain: null }) });
  const deposit = "Deposit from 127.0.0.1 in your browser.";
  const moveFunds = "Deposit or withdraw from 127.0.0.1 in your browser.";
  const cases = [
    ["wallet_switchEthereumChain", [{ chainId: "0x1" }], refused(4200, deposit)],
    ["wallet_addEthereumChain", [], refused(4200, deposit)],
    ["eth_sendTransaction", [{}], refused(4200, deposit)],
    ["eth_sign", [ACCOUNT, "0x00"], refused(4200, "Not in ZOV desktop.")],
    [undefined, undefined, refused(4200, "Not in ZOV desktop.")],
    ["personal_sign", ["0x00", OTHER], refused(4100, "Connect this account first.")],
    ["personal_sign", ["0x00"], refused(4100, "Connect this account first.")],
    ["eth_signTypedData_v4", [OTHER, typed("HyperliquidTransaction:ApproveAgent")], refused(4100, "Connect this account first.")],
    ["eth_signTypedData_v4", [ACCOUNT, typed("HyperliquidTransaction:Withdraw")], refused(4200, moveFunds)],
    ["eth_signTypedData_v4", [ACCOUNT, { domain: { name: "HyperliquidSignTransaction" } }], refused(4200, moveFunds)],
    ["eth_signTypedData_v4", [ACCOUNT.toUpperCase().replace("0X", "0x"), "{"], refused(4200, moveFunds)],
  ];
  for (const [method, params, want] of cases) {
    assert.deepEqual(await request(page, method, params), want, `${method} ${JSON.stringify(params)}`);
  }
  assert.deepEqual(await page.evaluate(() => announced[0].provider.request(null).catch((e) => e.code)), 4200);
  assert.deepEqual(await calls(page), []);
  await context.close();
});

test("a signature with no account connected is refused 4100", async () => {
  const context = await browser.newContext();
  const page = await desk(context);
  assert.deepEqual(await request(page, "personal_sign", ["0x00", ACCOUNT]), refused(4100, "Connect this account first."));
  assert.deepEqual(await calls(page), []);
  await context.close();
});

test("connecting asks the browser, keeps the account and tells the listeners in order", async () => {
  const context = await browser.newContext();
  const page = await desk(context, { clock: true, kept: JSON.stringify({ account: OTHER, chain: null }) });
  await start(page, "eth_requestAccounts", [1, 2]);
  await page.evaluate(([a]) => window.__shell.answer({ result: [a], chain: "0x0001" }), [ACCOUNT]);
  assert.deepEqual(await asks(page), [{ method: "eth_requestAccounts", params: [], account: null, chain: "0xa4b1" }]);
  await page.clock.runFor(399);
  assert.equal((await calls(page)).length, 1, "no look before 400 ms");
  await page.clock.runFor(1);
  await page.waitForFunction(() => window.outcome !== null);
  assert.deepEqual(await settled(page), { value: [ACCOUNT] });
  const got = await page.evaluate((k) => [window.events, JSON.parse(localStorage.getItem(k))], KEPT);
  assert.deepEqual(got, [[["accountsChanged", [ACCOUNT]], ["chainChanged", "0x1"]], { account: ACCOUNT, chain: "0x1" }]);
  assert.deepEqual((await calls(page)).map((c) => c.cmd), ["zov_wallet_ask", "zov_wallet_answer"]);

  // the same account again, and an answer that names no network: no events, network kept
  await start(page, "eth_requestAccounts");
  await page.evaluate(([a]) => { window.events.length = 0; window.__shell.answer({ result: [a] }); }, [ACCOUNT]);
  await page.clock.runFor(400);
  await page.waitForFunction(() => window.outcome !== null);
  assert.deepEqual(await settled(page), { value: [ACCOUNT] });
  assert.deepEqual(await page.evaluate(() => window.events), []);
  assert.deepEqual(await request(page, "eth_chainId"), { value: "0x1" });
  await context.close();
});

test("signing is asked with the page's params and gives the browser's result", async () => {
  const context = await browser.newContext();
  const page = await desk(context, { clock: true, kept: JSON.stringify({ account: ACCOUNT, chain: "0x1" }) });
  const data = typed("HyperliquidTransaction:ApproveBuilderFee");
  const cases = [
    ["personal_sign", ["0xdead", ACCOUNT.toUpperCase().replace("0X", "0x")]],
    ["eth_signTypedData_v4", [ACCOUNT, data]],
  ];
  for (const [method, params] of cases) {
    await clearCalls(page);
    await start(page, method, params);
    await page.evaluate((s) => window.__shell.answer({ result: s }), SIG);
    await page.clock.runFor(400);
    await page.waitForFunction(() => window.outcome !== null);
    assert.deepEqual(await settled(page), { value: SIG }, method);
    assert.deepEqual(await asks(page), [{ method, params, account: ACCOUNT, chain: "0x1" }], method);
  }
  await context.close();
});

test("the browser's refusal and the shell's failures", async () => {
  const context = await browser.newContext();
  const noAnswer = refused(-32603, "Your wallet in the browser did not answer.");
  const cases = [
    ["window.__shell.answer({ error: { code: 0, message: '' } })", refused(4001, "Declined.")],
    ["window.__shell.answer({ error: { code: 4001, message: 'User rejected\\nthe request' } })",
      refused(4001, "User rejected the request")],
    ["window.__shell.answer({ error: { code: -32000, message: 'x'.repeat(300) } })", refused(-32000, "x".repeat(200))],
    ["window.__shell.handlers.zov_wallet_answer = () => { throw 'expired'; }", noAnswer],
    ["window.__shell.handlers.zov_wallet_answer = () => { throw 'this window does not ask a wallet'; }", noAnswer],
    ["window.__shell.handlers.zov_wallet_ask = () => { throw 'the browser did not open (no opener)'; }",
      refused(-32603, "the browser did not open (no opener)")],
    ["window.__shell.handlers.zov_wallet_ask = () => { throw ''; }", refused(-32603, "Your browser did not open.")],
    ["window.__shell.handlers.zov_wallet_ask = () => { throw 'e'.repeat(130); }", refused(-32603, "e".repeat(120))],
  ];
  for (const [script, want] of cases) {
    // a fresh scripted shell for each case
    const page = await desk(context, { clock: true, kept: JSON.stringify({ account: ACCOUNT, chain: null }) });
    const answers = script.includes(".answer(");
    if (!answers) await page.evaluate(script);
    await start(page, "personal_sign", ["0x", ACCOUNT]);
    if (answers) await page.evaluate(script);
    await page.clock.runFor(400);
    await page.waitForFunction(() => window.outcome !== null);
    assert.deepEqual(await settled(page), want, script);
    await page.close();
  }
  await context.close();
});

test("an answer with no valid account keeps nothing", async () => {
  const context = await browser.newContext();
  const page = await desk(context, { clock: true });
  await start(page, "eth_requestAccounts");
  await page.evaluate(() => window.__shell.answer({ result: ["0x12"], chain: "0x1" }));
  await page.clock.runFor(400);
  await page.waitForFunction(() => window.outcome !== null);
  assert.deepEqual(await settled(page), refused(-32603, "Your wallet in the browser did not answer."));
  assert.deepEqual(await page.evaluate((k) => [localStorage.getItem(k), window.events], KEPT), [null, []]);
  await context.close();
});

test("a second ask takes the place of the first", async () => {
  const context = await browser.newContext();
  const page = await desk(context, { clock: true, kept: JSON.stringify({ account: ACCOUNT, chain: null }) });
  const got = await page.evaluate(([a]) => {
    const p = announced[0].provider;
    window.results = [];
    const keep = (name) => [(v) => results.push([name, v]), (e) => results.push([name, e.code, e.message])];
    p.request({ method: "personal_sign", params: ["0x01", a] }).then(...keep("first"));
    p.request({ method: "personal_sign", params: ["0x02", a] }).then(...keep("second"));
    return true;
  }, [ACCOUNT]);
  assert.equal(got, true);
  await page.clock.runFor(400);
  await page.waitForFunction(() => window.results.length === 1);
  assert.deepEqual(await page.evaluate(() => window.results),
    [["first", 4001, "A newer request in your browser took its place."]]);
  await page.evaluate((s) => window.__shell.answer({ result: s }), SIG);
  await page.clock.runFor(400);
  await page.waitForFunction(() => window.results.length === 2);
  assert.deepEqual((await page.evaluate(() => window.results))[1], ["second", SIG]);
  await context.close();
});

test("an ask that is never answered is cancelled after 150 s", async () => {
  const context = await browser.newContext();
  const page = await desk(context, { clock: true, kept: JSON.stringify({ account: ACCOUNT, chain: null }) });
  await start(page, "personal_sign", ["0x", ACCOUNT]);
  const id = await page.evaluate(() => window.__shell.pending());
  await page.clock.runFor(150000);
  assert.equal(await settled(page), null, "still waiting at 150 s");
  const polls = (await calls(page)).filter((c) => c.cmd === "zov_wallet_answer");
  assert.equal(polls.length, 375);
  assert.ok(polls.every((c) => c.args.id === id));
  await page.clock.runFor(400);
  await page.waitForFunction(() => window.outcome !== null);
  assert.deepEqual(await settled(page), refused(-32603, "Your wallet in the browser did not answer."));
  assert.deepEqual((await calls(page)).at(-1), { cmd: "zov_wallet_cancel", args: { id } });
  assert.equal(await page.evaluate(() => window.__shell.pending()), null);
  await context.close();
});

test("leaving the page cancels the pending ask", async () => {
  const context = await browser.newContext();
  // the cancel is written where it outlives the document
  const page = await desk(context, {
    kept: JSON.stringify({ account: ACCOUNT, chain: null }),
    extra: ["window.__shell.handlers.zov_wallet_cancel = (a) => { localStorage.setItem('cancelled', JSON.stringify(a)); return null; };"],
  });
  await start(page, "personal_sign", ["0x", ACCOUNT]);
  await page.waitForFunction(() => window.__shell.pending() !== null);
  const id = await page.evaluate(() => window.__shell.pending());
  await page.goto(server.origin + "/elsewhere");
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("cancelled"))), { id });
  await context.close();
});

test("connecting in one desk window tells the other", async () => {
  const context = await browser.newContext();
  const a = await desk(context);
  const b = await desk(context);
  await start(a, "eth_requestAccounts");
  await a.evaluate(([acct]) => window.__shell.answer({ result: [acct], chain: "0x66eee" }), [ACCOUNT]);
  await a.waitForFunction(() => window.outcome !== null);
  assert.deepEqual(await settled(a), { value: [ACCOUNT] });
  await b.waitForFunction(() => window.events.length >= 2);
  assert.deepEqual(await b.evaluate(() => window.events), [["accountsChanged", [ACCOUNT]], ["chainChanged", "0x66eee"]]);
  assert.deepEqual(await a.evaluate(() => window.events), [["accountsChanged", [ACCOUNT]], ["chainChanged", "0x66eee"]]);
  assert.deepEqual(await request(b, "eth_accounts"), { value: [ACCOUNT] });
  assert.deepEqual(await request(b, "net_version"), { value: String(0x66eee) });
  // another key changes nothing; a broken record disconnects
  await a.evaluate(() => localStorage.setItem("other", "1"));
  await a.evaluate((k) => localStorage.setItem(k, "{broken"), KEPT);
  await b.waitForFunction(() => window.events.length >= 4);
  assert.deepEqual((await b.evaluate(() => window.events)).slice(2), [["accountsChanged", []], ["chainChanged", "0xa4b1"]]);
  await context.close();
});

test("provider listeners: functions only, once each, removable, faults contained", async () => {
  const context = await browser.newContext();
  const page = await desk(context, { clock: true });
  await page.evaluate(() => {
    const p = announced[0].provider;
    window.log = [];
    const one = (a) => log.push(["one", a]);
    p.on("accountsChanged", 5);
    p.on("accountsChanged", () => { throw new Error("bad"); });
    p.on("accountsChanged", one);
    p.on("accountsChanged", one);
    const gone = () => log.push(["gone"]);
    p.on("accountsChanged", gone);
    p.removeListener("accountsChanged", gone);
    p.removeListener("accountsChanged", 5);
  });
  await start(page, "eth_requestAccounts");
  await page.evaluate(([acct]) => window.__shell.answer({ result: [acct], chain: "0xa4b1" }), [ACCOUNT]);
  await page.clock.runFor(400);
  await page.waitForFunction(() => window.outcome !== null);
  assert.deepEqual(await settled(page), { value: [ACCOUNT] });
  assert.deepEqual(await page.evaluate(() => window.log), [["one", [ACCOUNT]]]);
  assert.deepEqual(await page.evaluate(() => window.events), [["accountsChanged", [ACCOUNT]]], "no chainChanged: same network");
  await context.close();
});

test("a record that cannot be written still holds for this window", async () => {
  const context = await browser.newContext();
  const page = await desk(context, {
    clock: true,
    extra: ["Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };"],
  });
  await start(page, "eth_requestAccounts");
  await page.evaluate(([acct]) => window.__shell.answer({ result: [acct], chain: "0x1" }), [ACCOUNT]);
  await page.clock.runFor(400);
  await page.waitForFunction(() => window.outcome !== null);
  assert.deepEqual(await settled(page), { value: [ACCOUNT] });
  assert.deepEqual(await request(page, "eth_accounts"), { value: [ACCOUNT] });
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEPT), null);
  await context.close();
});
