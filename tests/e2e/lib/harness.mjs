// What every end-to-end test shares: the environment the runner prepared, deadline-bounded
// waiting, free loopback ports, and the record of started processes that the runner ends
// should a test leave one behind.

import { spawn } from "node:child_process";
import { writeFileSync, rmSync } from "node:fs";
import net from "node:net";
import { after } from "node:test";
import path from "node:path";

export const appPath = requiredEnv("SNIPFOLD_E2E_APP");
export const pidsDir = requiredEnv("SNIPFOLD_E2E_PIDS");
export const scratchDir = requiredEnv("SNIPFOLD_E2E_SCRATCH");
export const openedUrlsFile = requiredEnv("SNIPFOLD_E2E_OPENED");

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the suite through run.sh`);
  return value;
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Answers `promise`'s value, or null once `ms` have passed; the timer keeps nothing alive.
function within(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms, null).unref())]);
}

// Polls `predicate` until it returns a truthy value, which it answers, or fails after `timeout`.
export async function waitFor(predicate, { timeout = 15000, interval = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await predicate();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      const reason = lastError ? `: ${lastError.message ?? lastError}` : "";
      throw new Error(`timed out waiting for ${what}${reason}`);
    }
    await delay(interval);
  }
}

// A loopback port that nothing listens on at the moment of asking.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Holds a loopback port as another program would; `release()` lets it go.
export async function holdPort(port) {
  const server = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen({ port, host: "127.0.0.1", exclusive: true }, resolve);
  });
  return { release: () => new Promise((resolve) => server.close(resolve)) };
}

// Answers whether a TCP connection to 127.0.0.1:`port` is accepted.
export function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: "127.0.0.1" });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

const live = new Set();

// Whatever a failed test left running ends with its test file, so that the file can finish.
after(() => Promise.all([...live].map((process) => process.stop())));

// A child process that is recorded by pid until it has ended, with its output kept as text.
export class ChildProcess {
  constructor(command, args, { env = {}, name = path.basename(command) } = {}) {
    this.name = name;
    this.stdout = "";
    this.stderr = "";
    this.exit = null;
    this.child = spawn(command, args, {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.child.stdout.setEncoding("utf8").on("data", (chunk) => (this.stdout += chunk));
    this.child.stderr.setEncoding("utf8").on("data", (chunk) => (this.stderr += chunk));
    this.pidFile = path.join(pidsDir, `proc-${this.child.pid}`);
    writeFileSync(this.pidFile, String(this.child.pid));
    live.add(this);
    this.exited = new Promise((resolve) => {
      this.child.once("exit", (code, signal) => {
        this.exit = { code, signal };
        rmSync(this.pidFile, { force: true });
        // Kept beside the runner's own logs for a look after a failure (SNIPFOLD_E2E_KEEP=1).
        const log = path.join(scratchDir, `${this.name}-${this.child.pid}`);
        writeFileSync(`${log}.stdout`, this.stdout);
        writeFileSync(`${log}.stderr`, this.stderr);
        live.delete(this);
        resolve(this.exit);
      });
    });
  }

  get pid() {
    return this.child.pid;
  }

  get running() {
    return this.exit === null;
  }

  // Waits for the process to end by itself; fails after `timeout`.
  async waitForExit(timeout = 10000) {
    const ended = await within(this.exited, timeout);
    if (!ended) throw new Error(`${this.name} (pid ${this.pid}) did not exit within ${timeout} ms`);
    return ended;
  }

  // Ends the process: SIGTERM, then SIGKILL if it is still there after a grace period.
  async stop(grace = 3000) {
    if (!this.running) return this.exit;
    this.child.kill("SIGTERM");
    const ended = await within(this.exited, grace);
    if (ended) return ended;
    this.child.kill("SIGKILL");
    return this.exited;
  }
}
