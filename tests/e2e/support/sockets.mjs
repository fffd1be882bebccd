// The socket peers of an end-to-end run: the WSS fixture as the exchange's API host and tinyproxy as the
// person's HTTP proxy, with network.json pointing the shell at it.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { portFree } from "./desk.mjs";
import { waitFor } from "./desktop.mjs";

export const peers = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "peers");

export function child(argv, onLine = () => {}) {
  const proc = spawn(argv[0], argv.slice(1), { stdio: ["ignore", "pipe", "ignore"] });
  let rest = "";
  proc.stdout.on("data", (chunk) => {
    rest += chunk;
    const lines = rest.split("\n");
    rest = lines.pop();
    lines.filter(Boolean).forEach(onLine);
  });
  return proc;
}

// Starts both peers and writes network.json into configDir. `closed` lists the close code of every
// connection the WSS server saw end; `proxyLog` is tinyproxy's log file.
export async function startSocketPeers({ sandbox, configDir, wsPort, proxyPort, key, cert }) {
  for (const p of [wsPort, proxyPort]) if (!(await portFree(p))) throw new Error(`port ${p} is taken`);
  const closed = [];
  const server = child(["node", path.join(peers, "wss_server.mjs"), String(wsPort), key, cert],
    (line) => closed.push(JSON.parse(line).closed));
  const conf = path.join(sandbox, "tinyproxy.conf");
  const proxyLog = path.join(sandbox, "tinyproxy.log");
  fs.writeFileSync(conf, `Port ${proxyPort}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 100\n` +
    `DisableViaHeader Yes\nLogFile "${proxyLog}"\n`);
  const proxy = child(["tinyproxy", "-d", "-c", conf]);
  const stop = () => { server.kill(); proxy.kill(); };
  try {
    await waitFor("the peers", async () => !(await portFree(wsPort)) && !(await portFree(proxyPort)));
  } catch (e) {
    stop();
    throw e;
  }
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(path.join(configDir, "network.json"), JSON.stringify({ mode: "http", host: "127.0.0.1", port: proxyPort }));
  return { closed, proxyLog, stop };
}
