// The soak bench's desk page, loaded by bench/soak.mjs through the desk fixture with `SOAK` set before
// it: sockets streaming numbered messages through the shell on the route in force (or the page's own
// WebSockets, to tell the page's share of memory from the shell's), info requests, notes, leases and
// live reports, block windows opening and closing, and a route switch now and then. It counts what
// arrived, what was lost and any socket event that came before its open's answer, and reports the
// counts every few seconds.
/* global SOAK */
(() => {
  const d = window.__ZOV_DESKTOP__;
  const report = (what, value) =>
    fetch("/report", { method: "POST", body: JSON.stringify({ path: "/soak", what, value }) }).catch(() => {});
  const n = {
    messages: 0, lost: 0, early: 0, opens: 0, openFailed: 0, closes: 0, switches: 0,
    infoOk: 0, infoFailed: 0, notes: 0, leases: 0, blocks: 0, errors: [],
  };
  const note = (e) => { if (n.errors.length < 20) n.errors.push(String((e && e.message) || e)); };
  const sockets = new Map();  // shell socket id, or a page WebSocket -> { next: the number expected next }
  const answered = new Set();
  const earlyOpen = new Set();
  let route = 0;

  const start = (key, send) => {
    if (sockets.has(key)) send(`stream ${SOAK.rate} ${SOAK.size}`);
  };
  const got = (key, data) => {
    const s = sockets.get(key);
    if (!s) return;
    const seq = parseInt(data, 10);
    if (seq > s.next) n.lost += seq - s.next;
    s.next = seq + 1;
    n.messages += 1;
  };

  const shellSend = (id) => (text) => d.network.wsSend(id, text).catch(note);
  d.network.onWsEvent((e) => {
    if (!answered.has(e.id)) {
      // The page keys its sockets by the open's answer: an event before it would belong to nothing.
      n.early += 1;
      if (e.kind === "open") earlyOpen.add(e.id);
      return;
    }
    if (e.kind === "open") start(e.id, shellSend(e.id));
    else if (e.kind === "message") got(e.id, e.data);
    else if (e.kind === "close" && sockets.delete(e.id)) {
      n.closes += 1;
      openOne();
    }
  });

  async function openOne() {
    if (SOAK.pageSockets) {
      const ws = new WebSocket(SOAK.url);
      sockets.set(ws, { next: 0 });
      ws.onopen = () => start(ws, (text) => ws.send(text));
      ws.onmessage = (e) => got(ws, e.data);
      ws.onclose = () => { if (sockets.delete(ws)) { n.closes += 1; openOne(); } };
      n.opens += 1;
      return;
    }
    try {
      const r = await d.network.wsOpen(SOAK.url);
      if (!r) throw new Error("the route carries no socket");
      answered.add(r.id);
      sockets.set(r.id, { next: 0 });
      n.opens += 1;
      if (earlyOpen.delete(r.id)) start(r.id, shellSend(r.id));
    } catch (e) {
      n.openFailed += 1;
      note(e);
    }
  }

  async function switchRoute() {
    route = (route + 1) % SOAK.routes.length;
    // The shell ends its sockets without a word when the route changes; the page's own are closed here.
    for (const key of sockets.keys()) if (typeof key === "object") key.close();
    sockets.clear();
    try { await d.network.setConfig(SOAK.routes[route]); } catch (e) { note(e); }
    n.switches += 1;
    for (let i = 0; i < SOAK.sockets; i += 1) await openOne();
  }

  const every = (part, ms, fn) => { if (!SOAK.without.includes(part)) setInterval(fn, ms); };

  (async () => {
    try { await d.network.setConfig(SOAK.routes[0]); } catch (e) { note(e); }
    for (let i = 0; i < SOAK.sockets; i += 1) await openOne();
    every("switches", SOAK.switchMs, switchRoute);
  })();

  every("info", 1000 / SOAK.infoPerSecond, () => {
    d.network.info('{"type":"allMids"}').then(
      (r) => { if (r && r.status === 200) n.infoOk += 1; else n.infoFailed += 1; },
      (e) => { n.infoFailed += 1; note(e); });
  });

  let notes = 0;
  every("notes", SOAK.noteMs, () => {
    notes += 1;
    const shown = new Notification(`Soak ${notes}`, { body: "from the soak bench" });
    shown.onshow = () => { n.notes += 1; };
  });

  const account = "0x" + "5a".repeat(20);
  every("leases", SOAK.leaseMs, async () => {
    try {
      await d.pilot.lease(account);
      await d.pilot.release(account);
      n.leases += 1;
    } catch (e) { note(e); }
  });
  every("leases", 5000, () => d.pilot.live(2).catch(note));

  every("blocks", SOAK.blockEveryMs, () => {
    const k = n.blocks % SOAK.blocks;
    window.open(`/window?market=BTC&id=soak${k}&close=${SOAK.blockLifeMs}`, "_blank", "width=420,height=300");
    n.blocks += 1;
  });

  setInterval(() => report("soak", { ...n, open: sockets.size }), 5000);
})();
