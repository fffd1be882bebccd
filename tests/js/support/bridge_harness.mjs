// Shared helpers of the page bridge tests: the bridge call as the shell forms it, a desk-origin
// server on loopback, the shared browser launch, and a scripted fake shell.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
export { launchBrowser } from "./browser.mjs";

export const TEST_APP_ID = "test.example.zov";

const sourceDir = process.env.ZOV_SOURCE_DIR || path.resolve(process.cwd(), "..");

// The file as embedded: the build puts the application identifier in.
export function bridgeSource() {
  const raw = readFileSync(path.join(sourceDir, "page", "bridge.js"), "utf8");
  return raw.split("@ZOV_APP_ID@").join(TEST_APP_ID);
}

export function rawBridgeSource() {
  return readFileSync(path.join(sourceDir, "page", "bridge.js"), "utf8");
}

export function deskConfig(origin, over = {}) {
  return {
    v: 1,
    origin,
    role: "desk",
    first: true,
    block: null,
    vault: true,
    version: "0.2.0",
    platform: "linux",
    ...over,
  };
}

// Trailing white space, then trailing ";", then "(" + JSON + ", window);".
export function bridgeCall(config, source = bridgeSource()) {
  const trimmed = source.replace(/[\s\u0085]+$/u, "").replace(/;+$/, "");
  return trimmed + "(" + JSON.stringify(config) + ", window);";
}

// The pure half of the bridge, run in Node with a stand-in window.
export function bridgeApi(root = {}, config = null) {
  // Indirect eval keeps the results in this realm, so deep comparisons see plain arrays.
  const fn = (0, eval)(bridgeSource().replace(/[\s;]+$/, ""));
  return fn(config, root);
}

// Records every command in window.__shell.calls and answers from window.__shell.handlers
// (a handler's throw becomes the rejection, as the shell rejects with a text).
export const FAKE_SHELL = `(() => {
  const shell = { calls: [], handlers: {} };
  Object.defineProperty(window, "__shell", { value: shell });
  window.__ZOV_IPC__ = {
    invoke(cmd, args) {
      const copy = JSON.parse(JSON.stringify(args === undefined ? null : args));
      shell.calls.push({ cmd, args: copy });
      try {
        const h = shell.handlers[cmd];
        return Promise.resolve(h ? h(copy) : null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
})();`;

// A model of the shell's one pending wallet ask, enough for the provider's polling.
export const WALLET_SHELL = `(() => {
  const shell = window.__shell;
  let seq = 0;
  let pending = null;
  let answer = null;
  const prefix = Math.random().toString(16).slice(2, 6);
  shell.handlers.zov_wallet_ask = () => { seq += 1; pending = prefix + "-" + seq; answer = null; return pending; };
  shell.handlers.zov_wallet_answer = ({ id }) => {
    if (id !== pending) throw "replaced";
    if (!answer) return null;
    const a = answer; pending = null; answer = null; return a;
  };
  shell.handlers.zov_wallet_cancel = ({ id }) => { if (id === pending) pending = null; return null; };
  shell.answer = (a) => { answer = a; };
  shell.pending = () => pending;
})();`;

const DEFAULT_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>desk</title></head>
<body><div id="chart" tabindex="0" style="width:200px;height:100px">chart</div></body></html>`;

// Serves `pages[path]` (or a plain page) on 127.0.0.1 at a free port.
export async function startServer(pages = {}) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const body = pages[url.pathname] ?? DEFAULT_PAGE;
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}

// A page with the fake shell and the bridge injected before its own scripts, then loaded.
export async function openDesk(context, origin, { config = {}, path: p = "/desk", extra = [], clock = false } = {}) {
  const page = await context.newPage();
  if (clock) await page.clock.install();
  await page.addInitScript({ content: FAKE_SHELL });
  for (const script of extra) await page.addInitScript({ content: script });
  await page.addInitScript({ content: bridgeCall(deskConfig(origin, config)) });
  await page.goto(origin + p);
  return page;
}

export const calls = (page) => page.evaluate(() => window.__shell.calls);
export const clearCalls = (page) => page.evaluate(() => { window.__shell.calls.length = 0; });
