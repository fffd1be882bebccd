// A WSS server for the socket tests, on 127.0.0.1.
//
//   node wss_server.mjs PORT KEY CERT
//
// Echoes every text message. A few texts steer it instead:
//   "headers"               answers with the handshake request's raw header lines, as JSON
//   "close <code> <reason>" closes with that code and reason; "close" closes without a code
//   "binary"                sends a binary message, then the text "after binary"
//   "raw <hex>"             writes those bytes to the connection as they are (frames of its own)
//   "raw-end <hex>"         the same, then ends the connection without a close frame
//   "raw-hold <hex>"        the same, then reads nothing more and answers nothing, holding the connection
//   "fragments <n> <bytes>" one text message of n frames, each of that many bytes of "a"
//   "armed <ms> <code>"     answers "armed", then closes with that code after that many milliseconds
//   "ping"                  sends a ping, then the text "pinged" once the pong came back
// Each connection's end is printed as one JSON line: {"closed": code}.
// Any other request is answered 200 with "{}".
// The path /subprotocol answers the handshake with a subprotocol that was never asked for.
import fs from 'node:fs';
import https from 'node:https';
import { WebSocketServer } from 'ws';

const [port, keyFile, certFile] = process.argv.slice(2);
// Plain requests (the exchange's info endpoint) are answered with an empty JSON object.
const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
  req.resume();
  req.on('end', () => { res.writeHead(200, { 'content-type': 'application/json' }); res.end('{}'); });
});
const wss = new WebSocketServer({ server, perMessageDeflate: false, maxPayload: 128 * 1024 * 1024 });

wss.on('headers', (headers, req) => {
  if (req.url === '/subprotocol') headers.push('Sec-WebSocket-Protocol: chat');
});

wss.on('connection', (ws, req) => {
  ws.on('close', (code) => console.log(JSON.stringify({ closed: code })));
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    const text = data.toString('utf8');
    const [word, ...rest] = text.split(' ');
    if (text === 'headers') {
      ws.send(JSON.stringify({ url: req.url, raw: req.rawHeaders }));
    } else if (word === 'close') {
      if (rest.length === 0) ws.close();
      else ws.close(Number(rest[0]), rest.slice(1).join(' '));
    } else if (text === 'binary') {
      ws.send(Buffer.from([1, 2, 3]), { binary: true });
      ws.send('after binary');
    } else if (word === 'raw' || word === 'raw-end') {
      ws._socket.write(Buffer.from(rest[0], 'hex'), () => {
        if (word === 'raw-end') ws._socket.end();
      });
    } else if (word === 'raw-hold') {
      ws._socket.removeAllListeners('data');
      ws._socket.pause();
      ws._socket.write(Buffer.from(rest[0], 'hex'));
    } else if (word === 'fragments') {
      const [count, bytes] = rest.map(Number);
      const payload = Buffer.alloc(bytes, 'a');
      for (let i = 0; i < count; i += 1) {
        const head = Buffer.alloc(10);
        head[0] = (i === count - 1 ? 0x80 : 0) | (i === 0 ? 0x1 : 0x0);
        head[1] = 127;
        head.writeBigUInt64BE(BigInt(bytes), 2);
        ws._socket.write(head);
        ws._socket.write(payload);
      }
    } else if (word === 'armed') {
      ws.send('armed');
      setTimeout(() => ws.close(Number(rest[1])), Number(rest[0]));
    } else if (text === 'ping') {
      ws.once('pong', () => ws.send('pinged'));
      ws.ping('p');
    } else {
      ws.send(text);
    }
  });
});

server.listen(Number(port), '127.0.0.1');
