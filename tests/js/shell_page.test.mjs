// The local start page in a real engine, served under its production policy.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  freePort,
  launchBrowser,
  openPage,
  serveShell,
  settle,
  startDesk,
  stateOf,
  until,
} from "./support/shell_harness.mjs";

const PROBE_MS = 5000;
const WAIT_MS = 8000;
const LEAVE_MS = 15000;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Opens the start page for a desk and tears everything down afterwards.
async function withStartPage(t, { desk, start = desk?.start, query, ...options }) {
  const shell = await serveShell({ deskOrigin: desk.origin });
  const view = await openPage(browser, options);
  t.after(async () => {
    await view.context.close();
    await shell.close();
    await desk.close();
  });
  const url = query === undefined ? shell.url(start) : `${shell.origin}/index.html${query}`;
  return { ...view, shell, url, onStartPage: () => view.page.url().startsWith(shell.origin) };
}

const startPageViolations = ({ violations, shell }) => violations.filter((v) => v.url.startsWith(shell.origin));

const visible = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      ["line", "title", "retry"].map((c) => [c, document.querySelector(`.${c}`).checkVisibility()]),
    ),
  );

const GOING = { line: true, title: false, retry: false };
const OFFLINE = { line: false, title: true, retry: true };

describe("a desk that answers", () => {
  for (const mode of ["answer", "error"]) {
    test(`replaces the start page when the desk answers (${mode})`, async (t) => {
      const desk = await startDesk({ mode });
      const view = await withStartPage(t, { desk });
      const { page, context } = view;
      await context.addCookies([{ name: "session", value: "1", url: desk.origin }]);
      await page.goto(view.url);
      await page.waitForURL(desk.start);

      assert.deepEqual(view.states, [], "the page never left the going state");
      const [probe] = desk.probes();
      assert.equal(desk.probes().length, 1);
      assert.equal(probe.headers["sec-fetch-mode"], "no-cors");
      assert.equal(probe.headers.cookie, undefined, "the probe carries no credentials");
      assert.match(probe.headers["cache-control"] ?? "", /no-cache/, "the probe bypasses the cache");
      assert.equal(desk.navigations()[0].headers.cookie, "session=1");

      // The start page replaced itself: going back does not return to it.
      await page.goBack();
      assert.ok(!view.onStartPage(), `went back to ${page.url()}`);
      assert.deepEqual(startPageViolations(view), []);
    });
  }
});

test("a desk that is down: no connection, then retries each tick behind the offline screen", async (t) => {
  const port = await freePort();
  const downDesk = { origin: `http://127.0.0.1:${port}`, start: `http://127.0.0.1:${port}/desk?desktop=1`, close() {} };
  const view = await withStartPage(t, { desk: downDesk });
  const { page, context } = view;
  await page.goto(view.url);
  await until(async () => (await stateOf(page)) === "offline", "no connection");
  assert.deepEqual(await visible(page), OFFLINE);
  assert.equal(await page.getByRole("heading").textContent(), "No connection");

  // The desk comes back; the next tick, not an earlier moment, finds it.
  const desk = await startDesk({ mode: "answer", port });
  t.after(() => desk.close());
  await context.clock.runFor(PROBE_MS - 1);
  assert.deepEqual(await settle(page, desk, view.fetches), [downDesk.start]);
  await context.clock.runFor(1);
  await page.waitForURL(desk.start);
  assert.deepEqual(view.states, ["offline"], "the automatic retry kept the offline screen");
  assert.deepEqual(startPageViolations(view), []);
});

describe("a desk that never answers", () => {
  test("shows no connection after WAIT_MS and probes again at each tick while offline", async (t) => {
    const desk = await startDesk({ mode: "silent" });
    const view = await withStartPage(t, { desk });
    const { page, context } = view;
    await page.goto(view.url);
    await until(() => desk.probes().length === 1, "the first probe");
    assert.deepEqual(await visible(page), GOING);

    await context.clock.runFor(WAIT_MS - 1);
    assert.equal(await stateOf(page), "going");
    await context.clock.runFor(1);
    await until(async () => (await stateOf(page)) === "offline", "no connection");

    // Ticks come every PROBE_MS from load: the next is 2 s after going offline.
    await context.clock.runFor(2 * PROBE_MS - WAIT_MS - 1);
    assert.equal((await settle(page, desk, view.fetches)).length, 1);
    await context.clock.runFor(1);
    await until(() => desk.probes().length === 2, "the probe of the tick");
    assert.deepEqual(await visible(page), OFFLINE, "the screen does not change during the probe");

    // While that probe runs, an online event and the button start nothing new.
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await page.getByRole("button", { name: "Try again" }).click();
    assert.equal(await stateOf(page), "going", "the button brings the line back at once");
    assert.deepEqual(await visible(page), GOING);
    assert.equal((await settle(page, desk, view.fetches)).length, 2);

    await context.clock.runFor(WAIT_MS);
    await until(async () => (await stateOf(page)) === "offline", "no connection again");
    assert.deepEqual(view.states, ["offline", "going", "offline"]);

    // When nothing runs, the online event probes, still behind the offline screen.
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await until(() => desk.probes().length === 3, "the probe of the online event");
    assert.equal(await stateOf(page), "offline");
    assert.deepEqual(startPageViolations(view), []);
  });

  test("Try again shows the line and returns to no connection when the probe fails", async (t) => {
    const desk = await startDesk({ mode: "silent" });
    const view = await withStartPage(t, { desk });
    const { page, context } = view;
    await page.goto(view.url);
    await context.clock.runFor(WAIT_MS);
    await until(async () => (await stateOf(page)) === "offline", "no connection");

    await page.getByRole("button", { name: "Try again" }).click();
    assert.deepEqual(await visible(page), GOING);
    await until(() => desk.probes().length === 2, "the probe of the button");
    await context.clock.runFor(WAIT_MS);
    await until(async () => (await stateOf(page)) === "offline", "no connection again");
    assert.deepEqual(await visible(page), OFFLINE);
  });
});

test("a navigation that never lands shows no connection after LEAVE_MS, then retries resume", async (t) => {
  const desk = await startDesk({ mode: "answer" });
  const view = await withStartPage(t, { desk });
  const { page, context } = view;
  // The probe gets through; every navigation to the desk is cancelled, so the
  // start page stays (as behind a captive portal or a proxy that drops it).
  let cancelled = 0;
  await page.route(desk.start, (route) =>
    route.request().isNavigationRequest() ? (cancelled++, route.abort("aborted")) : route.fallback(),
  );
  const firstCancelled = page.waitForEvent("requestfailed", { predicate: (r) => r.isNavigationRequest() });
  await page.goto(view.url);
  await firstCancelled;
  assert.equal(cancelled, 1);

  await context.clock.runFor(LEAVE_MS - 1);
  assert.equal(await stateOf(page), "going");
  await context.clock.runFor(1);
  await until(async () => (await stateOf(page)) === "offline", "no connection");
  assert.ok(view.onStartPage());
  assert.deepEqual(await visible(page), OFFLINE);

  await context.clock.runFor(PROBE_MS);
  await until(() => cancelled === 2, "the next attempt");
  assert.equal(desk.probes().length, 2);
  assert.deepEqual(view.states, ["offline"]);
  assert.deepEqual(startPageViolations(view), []);
});

describe("without a start address", () => {
  for (const query of ["", "?start=", "?desk=http%3A%2F%2F127.0.0.1%2F"]) {
    test(`nothing is probed and the line runs on (${query || "no query"})`, async (t) => {
      const desk = await startDesk({ mode: "answer" });
      const view = await withStartPage(t, { desk, query });
      const { page, context } = view;
      await page.goto(view.url);
      await context.clock.runFor(10 * LEAVE_MS);
      assert.deepEqual(await settle(page, desk, view.fetches), []);
      assert.equal(await stateOf(page), "going");
      assert.deepEqual(await visible(page), GOING);
      assert.deepEqual(view.states, []);
    });
  }
});

describe("the policy", () => {
  test("refuses a start address off the desk origin before it leaves the page", async (t) => {
    const desk = await startDesk({ mode: "answer" });
    const other = await startDesk({ mode: "answer" });
    t.after(() => other.close());
    const view = await withStartPage(t, { desk, start: other.start });
    const { page } = view;
    await page.goto(view.url);
    await until(async () => (await stateOf(page)) === "offline", "no connection");
    assert.deepEqual(other.requests, []);
    assert.ok(view.onStartPage());
    assert.deepEqual(
      startPageViolations(view).map((v) => [v.directive, v.blocked]),
      [["connect-src", other.start]],
    );
  });

  test("runs shell.js but no injected inline script", async (t) => {
    const desk = await startDesk({ mode: "silent" });
    const view = await withStartPage(t, { desk });
    const { page } = view;
    const response = await page.goto(view.url);
    assert.equal(response.headers()["content-security-policy"], view.shell.policy);
    await until(() => desk.probes().length === 1, "the probe of shell.js");
    assert.deepEqual(startPageViolations(view), [], "the page itself needs nothing the policy refuses");

    const ran = await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.injectedRan = true";
      document.head.append(s);
      return window.injectedRan === true;
    });
    assert.equal(ran, false);
    await until(() => view.violations.length > 0, "the violation report");
    assert.deepEqual(
      startPageViolations(view).map((v) => v.directive),
      ["script-src-elem"],
    );
  });
});

describe("the look", () => {
  test("the document's parts are there for assistive technology", async (t) => {
    const desk = await startDesk({ mode: "silent" });
    const view = await withStartPage(t, { desk });
    const { page, context } = view;
    await page.goto(view.url);
    assert.equal(await page.title(), "ZOV");
    assert.equal(await page.getAttribute("html", "lang"), "en");
    const mark = page.getByRole("img", { name: "ZOV" });
    assert.deepEqual(await mark.boundingBox().then((b) => [b.width, b.height]), [64, 64]);
    assert.equal(await page.getAttribute(".line", "aria-hidden"), "true");

    await context.clock.runFor(WAIT_MS);
    const button = page.getByRole("button", { name: "Try again" });
    await button.waitFor();
    assert.equal(await button.innerText(), "TRY AGAIN");
    assert.equal(await button.getAttribute("type"), "button");
    assert.equal(await page.getByRole("heading", { level: 1 }).textContent(), "No connection");
  });

  const style = (page, selector, props) =>
    page.evaluate(
      ([sel, names]) => {
        const s = getComputedStyle(document.querySelector(sel));
        return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n)]));
      },
      [selector, Object.keys(props)],
    );

  const LOOK = [
    ["body", { "background-color": "rgb(6, 5, 12)", color: "rgb(238, 241, 255)", "user-select": "none", margin: "0px" }],
    [".page", { position: "fixed", "background-image": "radial-gradient(900px 480px at 75% -10%, rgb(26, 16, 51), rgb(6, 5, 12) 70%)" }],
    [".card", { width: "320px", "row-gap": "22px", "flex-direction": "column" }],
    [".title", { "font-size": "20px", "font-weight": "800", "font-stretch": "125%", margin: "0px" }],
    [".retry", { height: "48px", "border-radius": "3px", color: "rgb(11, 10, 20)", "font-weight": "900", "font-size": "15px", "text-transform": "uppercase", cursor: "pointer" }],
    [".retry", { "background-image": "linear-gradient(rgb(255, 138, 71), rgb(255, 104, 28))", "box-shadow": "rgba(255, 104, 28, 0.8) 0px 12px 30px -14px" }],
  ];

  test("the offline screen follows the tokens", async (t) => {
    const desk = await startDesk({ mode: "silent" });
    const view = await withStartPage(t, { desk });
    const { page, context } = view;
    await page.goto(view.url);
    await context.clock.runFor(WAIT_MS);
    await until(async () => (await stateOf(page)) === "offline", "no connection");
    for (const [selector, props] of LOOK) assert.deepEqual(await style(page, selector, props), props, selector);

    await page.keyboard.press("Tab");
    assert.deepEqual(
      await style(page, ".retry", { "outline-style": "", "outline-width": "", "outline-color": "", "outline-offset": "" }),
      { "outline-style": "solid", "outline-width": "2px", "outline-color": "rgb(255, 231, 194)", "outline-offset": "3px" },
    );
  });

  test("the card keeps 24 pixels to each side of a narrow window", async (t) => {
    const desk = await startDesk({ mode: "silent" });
    const view = await withStartPage(t, { desk, viewport: { width: 300, height: 500 } });
    await view.page.goto(view.url);
    const box = await view.page.locator(".card").boundingBox();
    assert.deepEqual([box.x, box.width], [24, 252]);
  });

  const animations = (page) =>
    page.evaluate(() =>
      Object.fromEntries(
        [".card", ".line span", ".mark"].map((sel) => {
          const s = getComputedStyle(document.querySelector(sel));
          return [sel, s.animationName === "none" ? "none" : `${s.animationDuration} ${s.animationIterationCount}`];
        }),
      ),
    );

  const MOTION = [
    ["no-preference", { ".card": "0.36s 1", ".line span": "1.1s infinite", ".mark": "1.6s infinite" }],
    ["reduce", { ".card": "none", ".line span": "none", ".mark": "none" }],
  ];
  for (const [reducedMotion, expected] of MOTION) {
    test(`motion follows the system (${reducedMotion})`, async (t) => {
      const desk = await startDesk({ mode: "silent" });
      const view = await withStartPage(t, { desk, reducedMotion });
      const { page, context } = view;
      await page.goto(view.url);
      assert.deepEqual(await animations(page), expected);

      // The mark breathes only while going.
      await context.clock.runFor(WAIT_MS);
      await until(async () => (await stateOf(page)) === "offline", "no connection");
      assert.equal((await animations(page))[".mark"], "none");
    });
  }
});
