// A small HTTPS server for the network tests, on 127.0.0.1.
//
//   node https_server.mjs PORT KEY CERT [DEFAULT_STATUS] [DEFAULT_HEADERS_DELAY_MS] [DEFAULT_BODY_DELAY_MS]
//
// Every request is answered by default with the status given and a JSON echo of what arrived:
// {method, path, headers, body, remotePort}. A JSON request body may steer the answer:
//   status        the status to answer with
//   headersDelay  milliseconds before the status and headers are sent
//   bodyDelay     milliseconds between the headers and the body
//   bodyHex       the reply body as raw bytes (hex), instead of the echo
//   reply         the reply body as text, instead of the echo
//   barrier       hold the answer until this many barrier requests are waiting at once
import fs from 'node:fs';
import https from 'node:https';

const [port, keyFile, certFile, defaultStatus = '200', defaultHeadersDelay = '0', defaultBodyDelay = '0'] =
  process.argv.slice(2);
const waiting = [];

function steer(text) {
  if (!text.startsWith('{')) return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function answer(req, res, text, steering) {
  const status = Number(steering.status ?? defaultStatus);
  let payload;
  if (typeof steering.bodyHex === 'string') payload = Buffer.from(steering.bodyHex, 'hex');
  else if (typeof steering.reply === 'string') payload = Buffer.from(steering.reply, 'utf8');
  else {
    payload = Buffer.from(JSON.stringify({
      method: req.method, path: req.url, headers: req.headers, body: text, remotePort: req.socket.remotePort,
    }));
  }
  setTimeout(() => {
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': payload.length });
    const bodyDelay = Number(steering.bodyDelay ?? defaultBodyDelay);
    if (bodyDelay > 0) {
      res.flushHeaders();
      setTimeout(() => res.end(payload), bodyDelay);
    } else {
      res.end(payload);
    }
  }, Number(steering.headersDelay ?? defaultHeadersDelay));
}

const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const text = Buffer.concat(chunks).toString('utf8');
    const steering = steer(text);
    if (Number.isInteger(steering.barrier) && steering.barrier > 1) {
      waiting.push(() => answer(req, res, text, steering));
      if (waiting.length >= steering.barrier) waiting.splice(0).forEach((go) => go());
      return;
    }
    answer(req, res, text, steering);
  });
});
server.keepAliveTimeout = 30000;
server.listen(Number(port), '127.0.0.1');
process.on('SIGTERM', () => process.exit(0));
