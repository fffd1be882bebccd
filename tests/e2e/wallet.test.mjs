// The wallet in the person's browser, end to end with the real program: the desk page's provider asks,
// the shell opens the ask in the default browser (a recording one), and the answer comes back as a
// zov://wallet link handed to a second launch. And the vault on the session's keyring, or off without one.
// Run through scripts/e2e-env.sh (a desktop session of its own); skipped anywhere else, failed under CI.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDesk } from "./support/desk.mjs";
import { waitFor, launch, recordingBrowser, sessionSkip, sessionReady } from "./support/desktop.mjs";

const env = process.env;
const port = Number(env.ZOV_E2E_PORT || 47831);
const origin = `https://localhost:${port}`;
const account = "0x" + "5a".repeat(10) + "C3".repeat(10);
const signature = "0x" + "1b".repeat(65);

test("the wallet bridge and the vault", { skip: sessionSkip() }, async (t) => {
  if (!(await sessionReady(t, port))) return;
  const browsed = recordingBrowser(env.ZOV_E2E_SANDBOX);
  const desk = await startDesk({ port, cert: env.ZOV_E2E_CERT, key: env.ZOV_E2E_KEY });
  t.after(() => desk.close());
  const report = (what) => desk.reports.find((r) => r.path === "/desk" && r.what === what);

  // The ask the browser was given: the document in the address's fragment, form-urlencoded.
  let taken = 0;
  const nextAsk = async () => {
    const url = await waitFor("the ask in the browser", () => {
      const asks = browsed().filter((u) => u.startsWith(origin + "/desktop#"));
      return asks.length > taken ? asks[taken] : null;
    });
    taken += 1;
    const fragment = url.slice(url.indexOf("#") + 1);
    assert.match(fragment, /^[A-Za-z0-9*\-._+%]+$/);
    return JSON.parse(decodeURIComponent(fragment.replace(/\+/g, " ")));
  };
  // The browser's side: the answer link, opened by the system with a second launch of the program.
  const answer = async (id, r) => {
    const link = `zov://wallet?id=${id}&r=${encodeURIComponent(JSON.stringify(r))}`;
    const second = launch(env.ZOV_E2E_BIN, [link]);
    assert.equal(await second.done, 0, second.stderr());
  };

  await t.test("connecting, a signature and a declined one go through the browser", async () => {
    desk.plan("/desk", ["wallet:eth_requestAccounts", "wallet:personal_sign", "wallet:personal_sign", "vault"]);
    const app = launch(env.ZOV_E2E_BIN);
    try {
      const connect = await nextAsk();
      assert.match(connect.id, /^[0-9a-f]{32}$/);
      assert.deepEqual(connect, { account: null, chain: "0xa4b1", id: connect.id, method: "eth_requestAccounts", params: [], v: 1 });
      await answer(connect.id, { result: [account], chain: "0xa4b1" });
      const connected = await waitFor("the connection", () => report("wallet:eth_requestAccounts"));
      assert.deepEqual(connected.value, { ok: true, value: [account] });

      const sign = await nextAsk();
      assert.deepEqual(sign, { account, chain: "0xa4b1", id: sign.id, method: "personal_sign", params: ["0x68656c6c6f", account], v: 1 });
      await answer(sign.id, { result: signature });
      const signed = await waitFor("the signature", () => report("wallet:personal_sign"));
      assert.deepEqual(signed.value, { ok: true, value: signature });

      const declined = await nextAsk();
      assert.equal(declined.method, "personal_sign");
      assert.notEqual(declined.id, sign.id);
      // An answer for the ask already answered vanishes; the pending one takes the next.
      await answer(sign.id, { result: signature });
      await answer(declined.id, { error: { code: 4001, message: "User rejected the request." } });
      const refused = await waitFor("the refusal", () => desk.reports.filter((r) => r.what === "wallet:personal_sign")[1]);
      assert.deepEqual(refused.value, { ok: false, code: 4001, message: "User rejected the request." });

      const vault = await waitFor("the vault's report", () => report("vault"));
      assert.deepEqual(vault.value, { vault: "object", put: null, same: true, deleted: null, after: null });
      assert.doesNotMatch(app.stderr(), /key store/);
    } finally {
      app.child.kill("SIGTERM");
      await app.done;
    }
  });

  await t.test("with no Secret Service the vault is off for the run", async () => {
    const before = desk.reports.length;
    desk.plan("/desk", ["vault"]);
    // A bus address where nothing listens (a plain file: the engine's sandbox wants the path to exist).
    const noBus = path.join(env.ZOV_E2E_SANDBOX, "no-bus");
    fs.writeFileSync(noBus, "");
    const app = launch(env.ZOV_E2E_BIN, [], { DBUS_SESSION_BUS_ADDRESS: `unix:path=${noBus}` });
    try {
      const vault = await waitFor("the vault's report", () => desk.reports.slice(before).find((r) => r.what === "vault"), 30000)
        .catch((e) => { throw new Error(e.message + ": " + app.stderr()); });
      assert.deepEqual(vault.value, { vault: "undefined" });
      assert.match(app.stderr(), /ZOV: the system's key store is not available \(.+\); the key stays in the app's web storage/);
    } finally {
      app.child.kill("SIGTERM");
      await app.done;
    }
  });
});
