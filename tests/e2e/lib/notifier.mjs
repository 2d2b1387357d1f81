// The StatusNotifierItem side of the tray: the tests' own watcher on the private session bus
// (tests/support/sni_watcher.py), and calls of the item and its exported menu through gdbus.

import { execFile } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { ChildProcess, waitFor } from "./harness.mjs";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const watcherScript = path.resolve(here, "../../support/sni_watcher.py");

export const itemPath = "/StatusNotifierItem";

// A watcher that owns org.kde.StatusNotifierWatcher once `start()` has answered.
export class Watcher {
  static async start() {
    const watcher = new Watcher(new ChildProcess("/usr/bin/python3", [watcherScript], { name: "sni-watcher" }));
    await waitFor(() => watcher.process.stdout.includes("ready\n") || !watcher.process.running, {
      what: "the watcher to own its name",
    });
    if (!watcher.process.running) throw new Error(`the watcher ended: ${watcher.process.stderr}`);
    return watcher;
  }

  constructor(process) {
    this.process = process;
  }

  // The bus names of the items registered so far, and of those gone again.
  registered() {
    return [...this.process.stdout.matchAll(/^registered (\S+)$/gm)].map((m) => m[1]);
  }

  unregistered() {
    return [...this.process.stdout.matchAll(/^unregistered (\S+)$/gm)].map((m) => m[1]);
  }

  // Waits for the first item to register; answers its bus name.
  waitForItem() {
    return waitFor(() => this.registered()[0], { what: "an item to register with the watcher" });
  }

  stop() {
    return this.process.stop();
  }
}

// One method call on the session bus; answers gdbus's text of the reply. gdbus writes it in the
// locale's character set, which under the C locale turns every character beyond ASCII into "?".
export async function busCall(name, objectPath, method, ...args) {
  const { stdout } = await run(
    "gdbus",
    ["call", "--session", "--dest", name, "--object-path", objectPath, "--method", method, "--", ...args],
    { timeout: 5000, env: { ...process.env, LC_ALL: "C.UTF-8" } },
  );
  return stdout.trim();
}

// The item's properties as gdbus prints their values, e.g. "'Active'" or "objectpath '/x'".
export async function itemProperty(name, property) {
  const reply = await busCall(name, itemPath, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", property);
  return /^\(<(.*)>,\)$/s.exec(reply)[1];
}

// The exported menu's top-level items: [{ id, label }] in their order.
export async function menuItems(name, menuPath) {
  const layout = await busCall(name, menuPath, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
  return [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)].map(([, id, properties]) => ({
    id: Number(id),
    label: /'label': <'([^']*)'>/.exec(properties)?.[1],
  }));
}

export function clickMenuItem(name, menuPath, id) {
  return busCall(name, menuPath, "com.canonical.dbusmenu.Event", String(id), "clicked", "<0>", "0");
}
