// Prints the page bridge's size and its median install time in a fresh Chromium document.
// Run: node bench/bridge_bench.mjs [runs]   (playwright-core is resolved from tests/node_modules)
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const testsDir = path.join(here, "..", "tests");
process.env.ZOV_SOURCE_DIR ||= path.join(here, "..");
const require = createRequire(path.join(testsDir, "package.json"));
require.resolve("playwright-core"); // fails early with a clear message when tests/node_modules is missing

const { bridgeSource, bridgeCall, deskConfig, startServer, launchBrowser, FAKE_SHELL } =
  await import(path.join(testsDir, "js", "support", "bridge_harness.mjs"));

const runs = Number(process.argv[2]) || 41;
const source = bridgeSource();
const server = await startServer();
const browser = await launchBrowser();
// Median install time over fresh documents; `warm` opens localStorage first, which the desk's
// own scripts do anyway, to show the bridge's cost apart from the browser's storage open.
async function median(context, warm) {
  const page = await context.newPage();
  await page.addInitScript({ content: FAKE_SHELL });
  if (warm) await page.addInitScript({ content: "localStorage.getItem('warm');" });
  const timed = `(() => {
    const t0 = performance.now();
    ${bridgeCall(deskConfig(server.origin))}
    window.__installMs = performance.now() - t0;
  })();`;
  await page.addInitScript({ content: timed });
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    await page.goto(server.origin + "/desk");
    const ms = await page.evaluate(() => (window.__ZOV_DESKTOP__ ? window.__installMs : NaN));
    if (!Number.isFinite(ms)) throw new Error("the bridge did not install");
    times.push(ms);
  }
  await page.close();
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], min: times[0], max: times[times.length - 1] };
}

try {
  const context = await browser.newContext();
  console.log(`bridge.js size: ${Buffer.byteLength(source, "utf8")} bytes`);
  for (const [name, warm] of [["cold storage", false], ["warm storage", true]]) {
    const t = await median(context, warm);
    console.log(`bridge install (${name}), median of ${runs} documents: ${t.median.toFixed(3)} ms ` +
      `(min ${t.min.toFixed(3)}, max ${t.max.toFixed(3)}; the page clock's step is 0.1 ms)`);
  }
} finally {
  await browser.close();
  await server.close();
}
