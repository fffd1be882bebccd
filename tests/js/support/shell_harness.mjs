// Serves the start page the way the runtime does (with its production policy)
// beside a stand-in desk, and drives it in headless Chromium.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
export { launchBrowser } from "./browser.mjs";

const sourceDir = process.env.ZOV_SOURCE_DIR;
if (!sourceDir) throw new Error("ZOV_SOURCE_DIR is not set");
export const shellDir = path.join(sourceDir, "shell");

export const shellFile = (name) => readFileSync(path.join(shellDir, name));

export const scriptHash = () =>
  `'sha256-${createHash("sha256").update(shellFile("shell.js")).digest("base64")}'`;

// The production policy text, with the page's script hash after 'self'.
export const productionPolicy = (deskOrigin) =>
  [
    "default-src 'self'",
    `script-src 'self' ${scriptHash()}`,
    "style-src 'self'",
    "img-src 'self' data:",
    "font-src 'self'",
    `connect-src ${deskOrigin}`,
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join("; ");

const listen = (server, port = 0) =>
  new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      server.off("error", reject);
      resolve(server.address().port);
    });
  });

const closeServer = (server, sockets) =>
  new Promise((resolve) => {
    for (const s of sockets) s.destroy();
    server.close(() => resolve());
  });

const trackSockets = (server) => {
  const sockets = new Set();
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  return sockets;
};

// A port that was free a moment ago and has nothing listening on it now.
export const freePort = async () => {
  const server = http.createServer();
  const port = await listen(server);
  await new Promise((r) => server.close(r));
  return port;
};

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };

export async function serveShell({ deskOrigin }) {
  const policy = productionPolicy(deskOrigin);
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, "http://x").pathname.slice(1);
    if (!["index.html", "shell.js", "shell.css"].includes(name)) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "content-type": TYPES[path.extname(name)], "cache-control": "no-store" };
    if (name.endsWith(".html")) headers["content-security-policy"] = policy;
    res.writeHead(200, headers).end(shellFile(name));
  });
  const sockets = trackSockets(server);
  const port = await listen(server);
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    policy,
    // The start address travels form-urlencoded, as the shell writes it.
    url: (start) =>
      start === undefined
        ? `${origin}/index.html`
        : `${origin}/index.html?${new URLSearchParams({ start })}`,
    close: () => closeServer(server, sockets),
  };
}

// A stand-in desk. mode: "answer" (200), "error" (500), "silent" (never answers).
export async function startDesk({ mode = "answer", port = 0 } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const navigate = req.headers["sec-fetch-mode"] === "navigate";
    requests.push({ path: req.url, navigate, headers: req.headers });
    if (req.url.startsWith("/sentinel")) {
      res.writeHead(204).end();
      return;
    }
    if (mode === "silent") return;
    const status = mode === "error" ? 500 : 200;
    res.writeHead(status, { "content-type": "text/html" }).end("<!doctype html><title>Desk</title><p>desk");
  });
  const sockets = trackSockets(server);
  const bound = await listen(server, port);
  const origin = `http://127.0.0.1:${bound}`;
  return {
    origin,
    port: bound,
    start: `${origin}/desk?desktop=1`,
    requests,
    probes: () => requests.filter((r) => r.path.startsWith("/desk") && !r.navigate),
    navigations: () => requests.filter((r) => r.path.startsWith("/desk") && r.navigate),
    close: () => closeServer(server, sockets),
  };
}

// A page with a paused fake clock, that reports policy violations and every
// change of the start page's state to the test.
export async function openPage(browser, { reducedMotion = "no-preference", viewport } = {}) {
  const context = await browser.newContext({ reducedMotion, viewport: viewport ?? { width: 900, height: 640 } });
  const violations = [];
  const states = [];
  await context.exposeBinding("__zovTestReport", ({ frame }, kind, value) => {
    if (kind === "violation") violations.push({ ...value, url: frame.url() });
    else states.push(value);
  });
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__zovTestReport("violation", { directive: e.effectiveDirective, blocked: e.blockedURI }),
    );
    new MutationObserver((records) => {
      for (const r of records) window.__zovTestReport("state", r.target.getAttribute("data-state"));
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-state"] });
  });
  await context.clock.install({ time: 0 });
  await context.clock.pauseAt(1000);
  // Everything here is local: a step that takes seconds has failed.
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  const fetches = [];
  page.on("request", (r) => {
    if (r.resourceType() === "fetch") fetches.push(r.url());
  });
  return { context, page, violations, states, fetches };
}

export const stateOf = (page) => page.locator(".page").getAttribute("data-state");

// Polls without the page's clock, which the test holds still.
export async function until(check, what) {
  for (let i = 0; i < 500; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// Every fetch the page issued before this call has reached the browser's
// network log once the sentinel has.
export async function settle(page, desk, fetches) {
  const tag = `/sentinel?${Math.random().toString(36).slice(2)}`;
  await page.evaluate((u) => fetch(u, { mode: "no-cors" }).catch(() => {}), desk.origin + tag);
  await until(() => fetches.some((u) => u.endsWith(tag)), "the sentinel fetch");
  return fetches.filter((u) => !u.includes("/sentinel"));
}
