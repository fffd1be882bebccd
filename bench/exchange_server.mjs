// The benches' exchange on loopback: POST /info answers a small JSON body. A WebSocket that sends
// "stream <per second> <bytes>" gets numbered text messages at that rate until it closes; one that
// sends "flood <count> <bytes>" gets that many as fast as it takes them. Each message is
// "<n> <ms since the epoch when sent> <padding>".
//   node exchange_server.mjs PORT KEY CERT
import fs from "node:fs";
import https from "node:https";
import { createRequire } from "node:module";

const require = createRequire(new URL("../tests/package.json", import.meta.url));
const { WebSocketServer } = require("ws");

const [port, keyFile, certFile] = process.argv.slice(2);
const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
  req.resume();
  req.on("end", () => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end('{"mids":{"BTC":"1"}}');
  });
});
const wss = new WebSocketServer({ server, perMessageDeflate: false });
const tickMs = 20;

function flood(ws, count, size) {
  const pad = "z".repeat(Math.max(0, size - 24));
  let sent = 0;
  const more = () => {
    // A few hundred at a time, and only while the socket's buffer drains.
    for (let i = 0; i < 500 && sent < count; i += 1) ws.send(`${sent++} ${Date.now()} ${pad}`);
    if (sent < count && ws.readyState === ws.OPEN) setTimeout(more, ws.bufferedAmount > 1 << 20 ? 5 : 0);
  };
  more();
}

wss.on("connection", (ws) => {
  let timer = null;
  ws.on("message", (data) => {
    const [word, rate, size] = data.toString("utf8").split(" ");
    if (word === "flood") return flood(ws, Number(rate), Number(size));
    if (word !== "stream" || timer) return;
    const pad = "z".repeat(Math.max(0, Number(size) - 24));
    const perTick = Number(rate) * tickMs / 1000;
    let sent = 0;
    let owed = 0;
    timer = setInterval(() => {
      owed += perTick;
      for (; owed >= 1; owed -= 1) ws.send(`${sent++} ${Date.now()} ${pad}`);
    }, tickMs);
  });
  ws.on("close", () => clearInterval(timer));
  ws.on("error", () => clearInterval(timer));
});

server.listen(Number(port), "127.0.0.1");
