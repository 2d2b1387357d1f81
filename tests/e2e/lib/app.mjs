// The program under test, started fresh for each test that needs one, with its remote
// inspector on a free loopback port so that WebKitWebDriver can attach to its webview.

import { readFileSync, readdirSync } from "node:fs";

import { ChildProcess, accepts, appPath, freePort, waitFor } from "./harness.mjs";
import { focusedWindowId, shownWindows, trayIcon } from "./x11.mjs";

export const startLine = (port) => `HTTP サーバーが起動しました: http://127.0.0.1:${port}`;
export const stopLine = "HTTP サーバーは安全にシャットダウンされました";

export class App {
  // Starts the automation-enabled build, or the program at `executable`. Unless told that
  // port 1234 is taken on purpose, first makes sure that no other program serves it. Answers
  // once `ready(app)` holds: by default, once its XEmbed tray icon is in the tray.
  static async start({ executable = appPath, intakePortHeld = false, env = {}, ready } = {}) {
    if (!intakePortHeld && (await accepts(1234))) {
      throw new Error("another program listens on 127.0.0.1:1234; the program under test needs it");
    }
    const inspectorPort = await freePort();
    const process = new ChildProcess(executable, [], {
      env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`, ...env },
      name: "snipfold-e2e",
    });
    const app = new App(process, inspectorPort);
    // Ready once its tray icon is in the tray: setup has run by then.
    await waitFor(async () => !process.running || (await (ready ?? ((started) => started.trayIcon()))(app)), {
      what: ready ? "the program to be ready" : "the tray icon",
    });
    if (!process.running) {
      throw new Error(`the program ended at start: ${JSON.stringify(process.exit)}\n${process.stderr}`);
    }
    return app;
  }

  constructor(process, inspectorPort) {
    this.process = process;
    this.inspectorPort = inspectorPort;
  }

  get pid() {
    return this.process.pid;
  }

  get stdout() {
    return this.process.stdout;
  }

  get stderr() {
    return this.process.stderr;
  }

  stdoutLines() {
    return this.process.stdout.split("\n").filter(Boolean);
  }

  waitForStdout(text, what = JSON.stringify(text)) {
    return waitFor(() => this.process.stdout.includes(text), { what: `${what} on standard output` });
  }

  waitForStderr(pattern, what = String(pattern)) {
    return waitFor(() => pattern.test(this.process.stderr), { what: `${what} on standard error` });
  }

  // The tray icon once the tray host has embedded it and given it its size (it is embedded at
  // 1 × 1 first); null before.
  async trayIcon() {
    const icon = await trayIcon(this.pid);
    return icon && icon.width > 1 && icon.height > 1 ? icon : null;
  }

  waitForTrayIcon() {
    return waitFor(() => this.trayIcon(), { what: "the tray icon" });
  }

  // The window `main` when it is shown, null while it is hidden.
  async shownWindow() {
    const windows = await shownWindows(this.pid);
    if (windows.length > 1) throw new Error(`more than one window shown: ${JSON.stringify(windows)}`);
    return windows[0] ?? null;
  }

  waitForShown() {
    return waitFor(() => this.shownWindow(), { what: "the window to be shown" });
  }

  // Waits for the window `main` to be shown with the keyboard focus; answers it.
  async waitForFront() {
    const shown = await this.waitForShown();
    await waitFor(async () => (await focusedWindowId()) === shown.id, {
      what: "the window to have the focus",
    });
    return shown;
  }

  async waitForHidden() {
    await waitFor(async () => (await this.shownWindow()) === null, { what: "the window to be hidden" });
  }

  waitForExit(timeout) {
    return this.process.waitForExit(timeout);
  }

  stop() {
    return this.process.stop();
  }

  // Sends `signal` to the program itself.
  signal(signal) {
    this.process.child.kill(signal);
  }

  // The pids of the program's WebKit web processes (its page), among all its descendants.
  webProcesses() {
    const parents = new Map();
    const names = new Map();
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        // "pid (comm) state ppid …"; the name may hold spaces and parentheses.
        const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
        const close = stat.lastIndexOf(")");
        names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
        parents.set(Number(entry), Number(stat.slice(close + 2).split(" ")[1]));
      } catch {
        // The process ended while the list was read.
      }
    }
    const isDescendant = (pid) => {
      for (let p = parents.get(pid); p; p = parents.get(p)) if (p === this.pid) return true;
      return false;
    };
    return [...names].filter(([pid, name]) => name.startsWith("WebKitWebProces") && isDescendant(pid)).map(([pid]) => pid);
  }
}
