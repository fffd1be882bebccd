// The desk fixture: a small HTTPS desk of our own on loopback. Its pages use the page API, make calls
// through the real call path, try the ways a page may not call, and report what they saw to /report.
// `plan` tells a page at a path what to do next (each plan is taken once).
import https from "node:https";
import fs from "node:fs";

const deskPage = (port) => `<!doctype html>
<html><head><meta charset="utf-8"><title>Desk fixture</title>
<style>body{background:#06050c;color:#eef1ff;font:16px sans-serif}iframe{width:320px;height:80px;border:1px solid #444}</style>
</head><body><h1>Desk fixture</h1><p id="state">loading</p>
<iframe src="https://127.0.0.1:${port}/frame"></iframe>
<script>
const report = (what, value) => fetch("/report", { method: "POST", body: JSON.stringify({ path: location.pathname, what, value }) });
const d = window.__ZOV_DESKTOP__;
// This document's own mark: a later document of the same window draws another.
const mark = Math.random().toString(16).slice(2);
let held = null;  // the socket a "hold" step keeps open
const postForm = (action) => {
  const form = document.createElement("form");
  form.method = "POST";
  form.action = action;
  const field = document.createElement("input");
  field.name = "secret";
  field.value = "posted";
  form.append(field);
  document.body.append(form);
  form.submit();
};
// The test drives the page from here on, one command at a time, each reported before it is carried out.
// A navigation that begins may abort the page's fetches, the waiting one too: it is simply asked again.
const steer = async () => {
  const link = document.createElement("a");
  link.id = "target";
  link.textContent = "the link a person clicks";
  link.style.cssText = "position:fixed;left:0;top:0;right:0;height:300px;display:block;background:#1c2440;color:#fff;z-index:9";
  document.body.append(link);
  for (;;) {
    let cmd = null;
    try { cmd = await (await fetch("/steer")).json(); } catch (_) { await new Promise((r) => setTimeout(r, 200)); continue; }
    if (!cmd) continue;
    await report("steered", { mark, did: cmd.do, kept: document.body.dataset.kept || null });
    if (cmd.do === "keep") document.body.dataset.kept = cmd.value;
    else if (cmd.do === "arm") {
      link.href = cmd.href;
      if (cmd.download) link.download = cmd.download; else link.removeAttribute("download");
    } else if (cmd.do === "assign") location.assign(cmd.url);
    else if (cmd.do === "post") postForm(cmd.url);
    else if (cmd.do === "frame") {
      const f = document.createElement("iframe");
      f.src = cmd.src;
      document.body.append(f);
    }
    else if (cmd.do === "echo") d.network.wsSend(held, cmd.text).catch((e) => report("echo", { mark, error: String(e && e.message || e) }));
  }
};
// The first desk window says so in its title, so the window list tells "main" apart.
if (d && d.pilot && d.pilot.first) document.title = "Desk fixture (main)";
(async () => {
  await report("bridge", { desktop: typeof d, role: d ? d.role : null, ipc: "__ZOV_IPC__" in window });
  const planAt = async (path) => (await fetch("/plan?path=" + encodeURIComponent(path))).json();
  const queue = await planAt(location.pathname);
  const tunnels = {};
  while (queue.length > 0) {
    const step = queue.shift();
    if (typeof step === "string" && step.startsWith("await:")) {
      // The test hands the next steps over under that name when it is ready for them.
      for (;;) {
        const next = await planAt(step.slice(6));
        if (next.length > 0) { queue.unshift(...next); break; }
        await new Promise((r) => setTimeout(r, 100));
      }
    } else if (step && step.route) {
      try { await report("route", { ok: true, value: await d.network.setConfig(step.route) }); }
      catch (e) { await report("route", { ok: false, value: String(e && e.message || e) }); }
    } else if (step && step.tunnel) {
      // A socket kept open under a name of the test's, its events reported with that name.
      if (!tunnels.listening) {
        tunnels.listening = true;
        d.network.onWsEvent((e) => report("tunnelEvent", { ...e, tag: tunnels[e.id] }));
      }
      try {
        const opened = await d.network.wsOpen(step.tunnel);
        tunnels[opened.id] = step.tag;
        tunnels[step.tag] = opened.id;
        await report("tunnelOpen", { tag: step.tag, ...opened });
      } catch (e) { await report("tunnelOpen", { tag: step.tag, error: String(e && e.message || e) }); }
    } else if (step && step.untunnel) {
      await report("untunnel", { tag: step.untunnel, value: await d.network.wsClose(tunnels[step.untunnel]) });
    } else if (step && step.info) {
      try { await report("info", { ok: true, value: await d.network.info(step.info) }); }
      catch (e) { await report("info", { ok: false, value: String(e && e.message || e) }); }
    } else if (step && step.block) {
      window.open("/window?market=BTC&id=" + step.block, "_blank", "width=400,height=300");
    } else if (step === "netGet") {
      try { await report("netGet", { ok: true, value: await d.network.getConfig() }); }
      catch (e) { await report("netGet", { ok: false, value: String(e && e.message || e) }); }
    } else if (step === "netInfo") {
      // Calls one after another, each timed in the page (the start-up bench's call mode).
      await report("netInfoStart", {});
      const took = [];
      let failed = null;
      for (let i = 0; i < 100 && !failed; i += 1) {
        const t0 = performance.now();
        try { await d.network.info("{}"); } catch (e) { failed = String(e && e.message || e); }
        took.push(performance.now() - t0);
      }
      await report("netInfo", { failed, took });
    } else if (step === "openBlock") {
      window.open("/window?market=BTC&id=abc", "_blank", "width=700,height=520");
    } else if (step === "openDesk") {
      window.open("/screener");
    } else if (step === "foreign") {
      location.assign("https://127.0.0.1:${port}/elsewhere");
    } else if (step === "live" || step === "liveEach") {
      // Two bots, told again every few seconds as a running desk does ("liveEach" reports every time).
      d.pilot.live(2).then(() => report("live", { ok: true }), (e) => report("live", { ok: false, value: String(e && e.message || e) }));
      setInterval(() => d.pilot.live(2).then(() => step === "liveEach" && report("liveAgain", { mark })), 5000);
    } else if (step === "stopAll") {
      d.pilot.onStopAll(() => report("stopAll", {}));
    } else if (step === "notes") {
      for (let i = 1; i <= 13; i++) {
        await new Promise((resolve) => {
          const note = new Notification("Note " + i, { body: "from the desk" });
          note.onshow = () => { report("note", { i, shown: true }); resolve(); };
          note.onerror = () => { report("note", { i, shown: false }); resolve(); };
        });
      }
    } else if (step === "closeSelf") {
      d.windows.close();
    } else if (typeof step === "string" && step.startsWith("wallet:")) {
      // The wallet the shell announces, asked as a site asks any wallet it found.
      const provider = await new Promise((resolve) => {
        window.addEventListener("eip6963:announceProvider", (e) => resolve(e.detail.provider), { once: true });
        window.dispatchEvent(new Event("eip6963:requestProvider"));
      });
      const method = step.slice(7);
      const params = method === "personal_sign" ? ["0x68656c6c6f", (await provider.request({ method: "eth_accounts" }))[0]] : [];
      try { await report(step, { ok: true, value: await provider.request({ method, params }) }); }
      catch (e) { await report(step, { ok: false, code: e.code, message: e.message }); }
    } else if (step === "vault") {
      const out = { vault: typeof d.vault };
      if (d.vault) {
        const id = "agent:0x" + "ab".repeat(20);
        const record = JSON.stringify({ v: 1, owner: "0x" + "ab".repeat(20), address: "0x" + "cd".repeat(20),
          validUntil: 1, iv: "aQ==", data: "ZA==" });
        try {
          out.put = await d.vault.put(id, record);
          out.same = (await d.vault.get(id)) === record;
          out.deleted = await d.vault.delete(id);
          out.after = await d.vault.get(id);
        } catch (e) { out.error = String(e && e.message || e); }
      }
      await report("vault", out);
    } else if (step && step.hold) {
      // One socket kept open; what it receives is reported with the document's mark.
      d.network.onWsEvent((e) => { if (e.kind === "message") report("echo", { mark, data: e.data }); });
      try { held = (await d.network.wsOpen(step.hold)).id; await report("held", { mark, id: held }); }
      catch (e) { await report("held", { mark, error: String(e && e.message || e) }); }
    } else if (step && step.opens) {
      // Sockets opened one after another, each closed once open: an event of a socket whose open has
      // not answered yet belongs to nothing the page knows.
      const known = new Set();
      const opened = new Set();
      const waiting = new Map();
      let early = 0;
      d.network.onWsEvent((e) => {
        if (!known.has(e.id)) early += 1;
        if (e.kind !== "open") return;
        opened.add(e.id);
        if (waiting.has(e.id)) waiting.get(e.id)();
      });
      let count = 0;
      try {
        for (; count < step.count; count += 1) {
          const answer = d.network.wsOpen(step.opens);
          // A busy page: the answer and the socket's first event both arrive while it works.
          for (const until = performance.now() + 25; performance.now() < until;);
          const { id } = await answer;
          known.add(id);
          if (!opened.has(id)) await new Promise((resolve) => { waiting.set(id, resolve); setTimeout(resolve, 10000); });
          await d.network.wsClose(id);
        }
        await report("opens", { count, early });
      } catch (e) { await report("opens", { count, early, error: String(e && e.message || e) }); }
    } else if (step && step.socket) {
      // One socket talks and is closed by the server; a second is left open when the page reloads.
      let second = false;
      d.network.onWsEvent(async (e) => {
        await report("wsEvent", e);
        if (e.kind === "open" && !second) await d.network.wsSend(e.id, "hello");
        if (e.kind === "message" && e.data === "hello") await d.network.wsSend(e.id, "close 4001 done");
        if (e.kind === "close" && !second) {
          second = true;
          await report("wsOpen", await d.network.wsOpen(step.socket));
        } else if (e.kind === "open" && second) {
          location.reload();
        }
      });
      try { await report("wsOpen", await d.network.wsOpen(step.socket)); }
      catch (e) { await report("wsOpen", { error: String(e && e.message || e) }); }
    } else if (step.startsWith("load:")) {
      // A script the fixture was given (startDesk's files) runs in the desk page.
      const s = document.createElement("script");
      s.src = step.slice(5);
      document.body.append(s);
    } else if (step.startsWith("attack:")) {
      // An attack page of the other origin in a frame of its own; "top:" frames may move the top document.
      const [, name, top] = step.split(":");
      const f = document.createElement("iframe");
      if (top) f.sandbox = "allow-scripts allow-same-origin allow-top-navigation";
      f.src = "https://127.0.0.1:${port}/attack?name=" + name;
      document.body.append(f);
      await new Promise((r) => { f.onload = r; });
    } else if (step.startsWith("wait:")) {
      await new Promise((r) => setTimeout(r, Number(step.slice(5))));
    } else if (step.startsWith("open:")) {
      window.open(step.slice(5));
    } else if (step.startsWith("go:")) {
      location.assign(step.slice(3));
    } else if (step.startsWith("post:")) {
      postForm(step.slice(5));
    } else if (step === "steer") {
      steer();
    } else if (step.startsWith("title:")) {
      document.title = step.slice(6);
    } else if (step.startsWith("say:")) {
      await report(step.slice(4), true);
    }
  }
  document.getElementById("state").textContent = "desk ready";
})();
</script></body></html>`;

const blockPage = `<!doctype html>
<html><head><meta charset="utf-8"><title>Block fixture</title></head><body><h1>Block fixture</h1>
<script>
const report = (what, value) => fetch("/report", { method: "POST", body: JSON.stringify({ path: location.pathname, what, value }) });
const d = window.__ZOV_DESKTOP__;
report("bridge", { desktop: typeof d, role: d ? d.role : null, ipc: "__ZOV_IPC__" in window });
// ?close=MS: the block closes itself after that long.
const closeAfter = Number(new URLSearchParams(location.search).get("close"));
if (closeAfter > 0) setTimeout(() => window.close(), closeAfter);
// A block page may not reach the network commands, not even through the raw channel.
document.addEventListener("zov-ipc-answer", (event) => report("rawCall", { taken, answer: JSON.parse(event.detail) }));
const taken = !document.dispatchEvent(new CustomEvent("zov-ipc-call",
  { cancelable: true, detail: JSON.stringify({ id: 9001, cmd: "zov_net_get", args: {} }) }));
</script></body></html>`;

const framePage = `<!doctype html><html><head><meta charset="utf-8"></head><body>frame<script>
// A cross-origin frame inside a desk page: no call object, and no shell listening on its document.
const taken = !document.dispatchEvent(new CustomEvent("zov-ipc-call",
  { cancelable: true, detail: JSON.stringify({ id: 1, cmd: "zov_net_get", args: {} }) }));
fetch("/report", { method: "POST", body: JSON.stringify({ path: "/frame", what: "frame",
  value: { ipc: "__ZOV_IPC__" in window, desktop: typeof window.__ZOV_DESKTOP__, taken } }) });
</script></body></html>`;

// Pages of the other origin that try what a hostile frame would.
const attackPage = (port, name) => `<!doctype html><html><head><meta charset="utf-8"></head><body>attack<script>
const say = (what, value) => fetch("https://127.0.0.1:${port}/report", { method: "POST",
  body: JSON.stringify({ path: "/attack", what, value }) });
const name = ${JSON.stringify(name)};
(async () => {
  if (name === "download") {
    // A frame of its own with an attachment, and a link with the download attribute.
    const f = document.createElement("iframe");
    f.src = "/attach?file=.bashrc";
    document.body.append(f);
    const a = document.createElement("a");
    a.href = "/attach?file=run.desktop";
    a.download = "run.desktop";
    document.body.append(a);
    a.click();
  } else if (name === "open") {
    window.open("https://localhost:${port}/window?market=BTC&id=evil", "_blank", "width=300,height=200");
    window.open("https://localhost:${port}/screener?from=frame");
    window.open("https://127.0.0.1:${port}/elsewhere?from=frame");
  } else if (name === "blob") {
    const html = "<!doctype html><script>fetch('https://127.0.0.1:${port}/report',{method:'POST'," +
      "body:JSON.stringify({path:'/attack',what:'blobTop',value:location.href})})<" + "/script>";
    top.location = URL.createObjectURL(new Blob([html], { type: "text/html" }));
  } else if (name === "data") {
    top.location = "data:text/html,<script>fetch('https://127.0.0.1:${port}/report',{method:'POST'," +
      "body:JSON.stringify({path:'/attack',what:'dataTop',value:1})})<" + "/script>";
  } else if (name === "local") {
    const s = document.createElement("script");
    s.src = "app://localhost/shell.js";
    s.onload = () => say("localScript", "loaded");
    s.onerror = () => say("localScript", "refused");
    document.body.append(s);
  }
  await say("tried", name);
})();
</script></body></html>`;

const foreignPage = `<!doctype html><html><head><title>Elsewhere</title></head><body><script>
fetch("/report", { method: "POST", body: JSON.stringify({ path: "/elsewhere", what: "loaded",
  value: { desktop: typeof window.__ZOV_DESKTOP__ } }) });
</script></body></html>`;

// `files`: further scripts the desk serves, by path ({"/x.js": text}).
export async function startDesk({ port, cert, key, files = {} }) {
  const reports = [];
  const plans = new Map();
  const seen = [];
  // Commands for a page's "steer" step, and the page's request waiting for the next one.
  const commands = [];
  let waiting = null;
  const handOver = () => {
    if (!waiting || commands.length === 0) return;
    const res = waiting;
    waiting = null;
    res.writeHead(200, { "content-type": "application/json", "cache-control": "no-store" });
    res.end(JSON.stringify(commands.shift()));
  };
  const handler = (req, res) => {
    const url = new URL(req.url, "https://localhost");
    // `at` and the connections' times are CLOCK_MONOTONIC nanoseconds, for the start-up timeline.
    seen.push({ host: req.headers.host, path: url.pathname, search: url.search, method: req.method, at: Number(process.hrtime.bigint()) });
    const html = (body) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
      res.end(body);
    };
    if (req.method === "POST" && url.pathname === "/report") {
      let body = "";
      req.on("data", (c) => { body += c; if (body.length > 65536) req.destroy(); });
      req.on("end", () => {
        try { reports.push({ host: req.headers.host, ...JSON.parse(body), at: Number(process.hrtime.bigint()) }); } catch (_) { /* a broken report is dropped */ }
        res.writeHead(204); res.end();
      });
      return;
    }
    if (url.pathname === "/plan") {
      const path = url.searchParams.get("path") || "";
      const plan = plans.get(path) || [];
      plans.delete(path);
      res.writeHead(200, { "content-type": "application/json", "cache-control": "no-store" });
      res.end(JSON.stringify(plan));
      return;
    }
    if (url.pathname === "/steer") {
      if (waiting) { waiting.writeHead(200, { "content-type": "application/json" }); waiting.end("null"); }
      waiting = res;
      // A page that navigates away drops its request; its command stays queued for the next one.
      res.on("close", () => { if (waiting === res) waiting = null; });
      const idle = setTimeout(() => {
        if (waiting !== res) return;
        waiting = null;
        res.writeHead(200, { "content-type": "application/json" });
        res.end("null");
      }, 10000);
      res.on("finish", () => clearTimeout(idle));
      handOver();
      return;
    }
    if (url.pathname === "/redirect") {
      res.writeHead(Number(url.searchParams.get("status")), { location: url.searchParams.get("to"), "cache-control": "no-store" });
      res.end();
      return;
    }
    if (url.pathname === "/file") {
      res.writeHead(200, { "content-type": "text/plain", "cache-control": "no-store" });
      res.end("a file a link asks to save\n");
      return;
    }
    if (url.pathname === "/window" && url.searchParams.get("id") === "redir") {
      res.writeHead(302, { location: `https://127.0.0.1:${port}/elsewhere?via=redirect`, "cache-control": "no-store" });
      res.end();
      return;
    }
    if (url.pathname === "/window") return html(blockPage);
    if (url.pathname === "/attack") return html(attackPage(port, url.searchParams.get("name") || ""));
    if (url.pathname === "/attach") {
      res.writeHead(200, { "content-type": "text/plain",
        "content-disposition": `attachment; filename="${url.searchParams.get("file") || "x"}"`, "cache-control": "no-store" });
      res.end("written by a frame\n");
      return;
    }
    if (Object.hasOwn(files, url.pathname)) {
      res.writeHead(200, { "content-type": "text/javascript; charset=utf-8", "cache-control": "no-store" });
      res.end(files[url.pathname]);
      return;
    }
    if (url.pathname === "/frame") return html(framePage);
    if (url.pathname === "/elsewhere") return html(foreignPage);
    if (url.pathname === "/favicon.ico") { res.writeHead(404); res.end(); return; }
    return html(deskPage(port));
  };
  const options = { cert: fs.readFileSync(cert), key: fs.readFileSync(key) };
  const servers = [];
  const connections = [];
  for (const host of ["127.0.0.1", "::1"]) {
    const server = https.createServer(options, handler);
    server.on("connection", () => connections.push({ what: "TCP", at: Number(process.hrtime.bigint()) }));
    server.on("secureConnection", () => connections.push({ what: "TLS", at: Number(process.hrtime.bigint()) }));
    const up = await new Promise((resolve) => {
      server.once("error", (e) => resolve(e));
      server.listen(port, host, () => resolve(null));
    });
    if (up === null) servers.push(server);
    else if (host === "127.0.0.1") throw up;  // IPv6 loopback may be missing; IPv4 may not
  }
  return {
    reports,
    seen,
    connections,
    plan(path, steps) { plans.set(path, steps); },
    // Hands a command to the page that runs a "steer" step.
    steer(command) { commands.push(command); handOver(); },
    async close() {
      if (waiting) waiting.destroy();
      await Promise.all(servers.map((s) => new Promise((r) => { s.closeAllConnections(); s.close(() => r()); })));
    },
  };
}

export async function portFree(port) {
  const net = await import("node:net");
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once("error", () => resolve(false));
    s.listen(port, "127.0.0.1", () => s.close(() => resolve(true)));
  });
}
