// Debian's Chromium through playwright-core, shared by the bridge and start-page tests.
import { accessSync, constants } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

export function findChromium() {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    if (!dir) continue;
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("chromium is not on PATH");
}

// Quiet: no background traffic that could reach a loopback server under test.
export const launchBrowser = () =>
  chromium.launch({
    executablePath: findChromium(),
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
