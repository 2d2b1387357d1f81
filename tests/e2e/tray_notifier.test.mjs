// The tray on desktops with a StatusNotifierWatcher on the session bus (Wayland sessions, KDE,
// GNOME with its AppIndicator extension): the program's icon is a StatusNotifierItem, the host
// calls Activate on a left click and draws the exported menu itself. Without a watcher the
// XEmbed icon of window_and_tray.test.mjs is used; without either the program says so once.

import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import { App, startLine, stopLine } from "./lib/app.mjs";
import { busCall, clickMenuItem, itemPath, itemProperty, menuItems, Watcher } from "./lib/notifier.mjs";
import { waitFor } from "./lib/harness.mjs";
import { chooseMenuItem, openMenu } from "./lib/x11.mjs";

const noTrayLine = /tray icon cannot be shown/;

describe("tray as a StatusNotifierItem", () => {
  let app;
  let watcher;

  afterEach(async () => {
    await app?.stop();
    await watcher?.stop();
    app = undefined;
    watcher = undefined;
  });

  async function startWithWatcher() {
    watcher = await Watcher.start();
    app = await App.start({ ready: () => watcher.registered().length > 0 });
    return watcher.waitForItem();
  }

  test("registers with the watcher, without an XEmbed icon; Activate shows and focuses the window", async () => {
    const item = await startWithWatcher();
    assert.match(item, /^org\.kde\.StatusNotifierItem-\d+-\d+$/);
    assert.equal(await app.trayIcon(), null, "no XEmbed icon beside the item");
    assert.equal(await itemProperty(item, "Id"), "'com.ostrevane.snipfold'");
    assert.equal(await itemProperty(item, "Title"), "''", "no title: hosts show it as the tooltip");
    assert.equal(await itemProperty(item, "Status"), "'Active'");
    assert.equal(await itemProperty(item, "ToolTip"), "('', @a(iiay) [], '', '')");
    assert.match(await itemProperty(item, "IconPixmap"), /^\[\(16, 16, \[byte 0x[0-9a-f]{2}(, 0x[0-9a-f]{2}){1023}\]\)\]$/);
    await app.waitForStdout(startLine(1234));
    assert.equal(await app.shownWindow(), null);

    await busCall(item, itemPath, "org.kde.StatusNotifierItem.Activate", "0", "0");
    const shown = await app.waitForFront();
    assert.equal(shown.name, "Snipfold");
    // No toggle: a second Activate leaves it shown.
    await busCall(item, itemPath, "org.kde.StatusNotifierItem.Activate", "0", "0");
    await app.waitForFront();
    assert.doesNotMatch(app.stderr, noTrayLine);
  });

  test("a host that draws no exported menu gets the same menu from ContextMenu", async () => {
    const item = await startWithWatcher();
    await busCall(item, itemPath, "org.kde.StatusNotifierItem.ContextMenu", "0", "0");
    await waitFor(() => openMenu(app.pid), { what: "the tray menu" });
    assert.equal(await app.shownWindow(), null);
    await chooseMenuItem(1);
    await app.waitForFront();
  });

  test("the exported menu toggles the window, and quit ends the program with 0 and takes the item away", async () => {
    const item = await startWithWatcher();
    const menu = /^objectpath '(.+)'$/.exec(await itemProperty(item, "Menu"))[1];
    const items = await menuItems(item, menu);
    assert.deepEqual(items.map((entry) => entry.label), ["表示 / 非表示 ウィンドウ", "終了"]);
    const [toggle, quit] = items.map((entry) => entry.id);

    await clickMenuItem(item, menu, toggle);
    await app.waitForFront();
    await clickMenuItem(item, menu, toggle);
    await app.waitForHidden();

    await app.waitForStdout(startLine(1234));
    await clickMenuItem(item, menu, quit);
    assert.deepEqual(await app.waitForExit(), { code: 0, signal: null });
    assert.ok(!app.stdout.includes(stopLine), app.stdout);
    await waitFor(() => watcher.unregistered().includes(item), { what: "the item to leave the watcher" });
  });

  test("a watcher that goes away brings the XEmbed icon back, and one that comes gets the item again", async () => {
    await startWithWatcher();
    await watcher.stop();
    await app.waitForTrayIcon();

    watcher = await Watcher.start();
    await watcher.waitForItem();
    await waitFor(async () => (await app.trayIcon()) === null, { what: "the XEmbed icon to go" });
    assert.doesNotMatch(app.stderr, noTrayLine);
  });

  test("with neither a watcher nor an XEmbed tray, it says so once and runs on", async () => {
    // Screen 1 of the test display has no tray host.
    const display = `${process.env.DISPLAY.replace(/\.\d+$/, "")}.1`;
    app = await App.start({ env: { DISPLAY: display }, ready: (started) => noTrayLine.test(started.stderr) });
    await app.waitForStdout(startLine(1234));
    assert.equal(app.stderr.split("\n").filter((line) => noTrayLine.test(line)).length, 1, app.stderr);
    assert.ok(app.process.running);
  });
});
