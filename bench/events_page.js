// The events bench's desk page, loaded by bench/events.mjs through the desk fixture with `EVENTS` set
// before it: one socket through the shell and a flood of small messages from the server, then a second
// socket with a steady stream below that rate, and calls to the shell one after another while the
// stream arrives. It reports how many flood events reached its listener, how fast and whether in order,
// and for the stream how late its events were (the server's clock against the page's, both in whole
// milliseconds) and how long the calls took meanwhile.
/* global EVENTS */
(async () => {
  const d = window.__ZOV_DESKTOP__;
  const report = (what, value) => fetch("/report", { method: "POST", body: JSON.stringify({ path: "/events", what, value }) });
  const sockets = new Map();  // id -> what to do with its events
  d.network.onWsEvent((e) => {
    const s = sockets.get(e.id);
    if (!s) return;
    if (e.kind === "open") d.network.wsSend(e.id, s.ask);
    else if (e.kind === "message") s.on(e.data);
  });
  const open = async (ask, on) => {
    const { id } = await d.network.wsOpen(EVENTS.url);
    sockets.set(id, { ask, on });
    return id;
  };
  const limit = (ms) => new Promise((r) => setTimeout(r, ms));
  await d.network.setConfig(EVENTS.route);

  let count = 0;
  let inOrder = true;
  let first = 0;
  let last = 0;
  let flooded;
  const floodDone = new Promise((r) => { flooded = r; });
  await open(`flood ${EVENTS.count} ${EVENTS.size}`, (data) => {
    if (Number(data.split(" ")[0]) !== count) inOrder = false;
    if (count === 0) first = performance.now();
    count += 1;
    last = performance.now();
    if (count === EVENTS.count) flooded();
  });
  await Promise.race([floodDone, limit(EVENTS.limitMs)]);

  const late = [];
  let streamed = 0;
  let streamOrder = true;
  await open(`stream ${EVENTS.rate} ${EVENTS.size}`, (data) => {
    const [seq, sent] = data.split(" ");
    if (Number(seq) !== streamed) streamOrder = false;
    streamed += 1;
    if (streamed % 10 === 0) late.push(Date.now() - Number(sent));
  });
  // The main thread keeps answering while the stream pours in.
  const calls = [];
  const until = performance.now() + EVENTS.streamMs;
  while (performance.now() < until) {
    const t0 = performance.now();
    await d.network.getConfig();
    if (streamed > 0) calls.push(performance.now() - t0);
  }
  await report("events", { count, inOrder, seconds: (last - first) / 1000, streamed, streamOrder, late, calls });
})();
