// Driving the real program from outside, as a person's desktop sees it: processes, X windows, files.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { portFree } from "./desk.mjs";

// Outside scripts/e2e-env.sh an end-to-end test is skipped, and so is one whose fixed port is taken; under
// CI neither may happen (the session has a network namespace of its own, so the port is always free).
const underCi = /^(1|true|yes)$/i.test(process.env.CI || "");
const inSession = () => Boolean(process.env.ZOV_E2E_BIN && process.env.ZOV_E2E_SANDBOX && process.env.DISPLAY);

// The `skip` option of a top-level end-to-end test.
export const sessionSkip = () => !underCi && !inSession() && "needs scripts/e2e-env.sh";

// At the start of a top-level end-to-end test: true when it may go on; otherwise it fails under CI and
// is skipped elsewhere.
export async function sessionReady(t, port) {
  let why = null;
  if (!inSession()) why = "not inside scripts/e2e-env.sh";
  else if (port && !(await portFree(port))) why = `port ${port} is taken`;
  if (!why) return true;
  if (underCi) assert.fail(`${why}: under CI the end-to-end test must run`);
  t.skip(why);
  return false;
}

export async function waitFor(what, pred, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await pred();
    if (got) return got;
    if (Date.now() > end) throw new Error("gave up waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Top-level windows as the window manager lists them: { id, title }.
export function windows() {
  let out;
  try { out = execFileSync("wmctrl", ["-l"], { encoding: "utf8" }); } catch (_) { return []; }
  return out.split("\n").filter(Boolean).map((line) => {
    const m = line.match(/^(0x[0-9a-f]+)\s+\S+\s+\S+\s?(.*)$/);
    return m ? { id: m[1], title: m[2] } : null;
  }).filter(Boolean);
}

export function closeWindow(id) { execFileSync("wmctrl", ["-i", "-c", id]); }

export function raiseWindow(id) { execFileSync("wmctrl", ["-i", "-a", id]); }

// A picture of one window (by its id from windows()), or of the whole screen.
export function screenshot(dir, name, windowId = "root") {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  execFileSync("import", ["-window", windowId, file]);
  return file;
}

// Starts the program (with these variables added to the environment); `done` resolves with its exit code.
export function launch(bin, args = [], env = {}) {
  const child = spawn(bin, args, { stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, ...env } });
  let stderr = "";
  child.stderr.on("data", (c) => { stderr += c; });
  const done = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ? signal : code)));
  return { child, done, stderr: () => stderr };
}

// Makes a recording program the desktop's default web browser; returns the file it writes to.
export function recordingBrowser(dir) {
  const log = path.join(dir, "browser.log");
  const script = path.join(dir, "browser.sh");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(process.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, "e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`);
  fs.writeFileSync(path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/http=e2e-browser.desktop\n");
  return () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
}

// What scripts/e2e-env.sh and the e2e CMake rules hand a test.
export function e2eSession() {
  const env = process.env;
  return {
    bin: env.ZOV_E2E_BIN,
    port: Number(env.ZOV_E2E_PORT || 47831),
    shots: env.ZOV_E2E_SHOTS || path.join(env.ZOV_E2E_SANDBOX || ".", "shots"),
    configDir: () => path.join(env.XDG_CONFIG_HOME, env.ZOV_E2E_APP_ID),
  };
}

// Windows by title, the desk fixture's "(main)" suffix included.
export const titled = (title) => windows().filter((w) => w.title === title || w.title.startsWith(title + " ("));
