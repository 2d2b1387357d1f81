// The program's life as a person sees it: the hidden start, the tray icon and its menu, the
// window that closing only hides, clips that bring the window forward, and quitting.

import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import { App, startLine, stopLine } from "./lib/app.mjs";
import { holdPort, waitFor } from "./lib/harness.mjs";
import { postClip } from "./lib/intake.mjs";
import {
  chooseMenuItem,
  clickTrayIcon,
  dismissMenu,
  openMenu,
  requestClose,
} from "./lib/x11.mjs";

const kToggle = 1;
const kQuit = 2;

describe("window and tray", () => {
  let app;
  let heldPort;

  afterEach(async () => {
    await app?.stop();
    await heldPort?.release();
    app = undefined;
    heldPort = undefined;
  });

  async function openMenuWith(button) {
    await clickTrayIcon(await app.waitForTrayIcon(), button);
    return waitFor(() => openMenu(app.pid), { what: "the tray menu" });
  }

  async function waitForMenuClosed() {
    await waitFor(async () => (await openMenu(app.pid)) === null, { what: "the menu to close" });
  }

  test("starts with the window hidden, serving on 127.0.0.1:1234", async () => {
    app = await App.start();
    await app.waitForStdout(startLine(1234));
    assert.equal(await app.shownWindow(), null);
    assert.deepEqual(app.stdoutLines(), [startLine(1234)]);
  });

  test("with port 1234 held by another program, the tray and the window still come up", async () => {
    heldPort = await holdPort(1234);
    app = await App.start({ intakePortHeld: true });
    await app.waitForStderr(/127\.0\.0\.1:1234/, "the bind failure");
    await openMenuWith(1);
    await app.waitForShown();
    assert.ok(app.process.running);
  });

  test("a left click on the tray icon shows the window and opens the menu, and is no toggle", async () => {
    app = await App.start();
    await openMenuWith(1);
    const shown = await app.waitForFront();
    assert.equal(shown.name, "Snipfold");
    assert.deepEqual([shown.width, shown.height], [1000, 800]);
    await dismissMenu();
    await waitForMenuClosed();

    // Shown already: it stays shown, and the menu opens again.
    await openMenuWith(1);
    assert.notEqual(await app.shownWindow(), null);
    await dismissMenu();
  });

  test("a right click opens the menu only; toggle shows and hides the window", async () => {
    app = await App.start();
    await openMenuWith(3);
    assert.equal(await app.shownWindow(), null);

    await chooseMenuItem(kToggle);
    await app.waitForFront();
    await waitForMenuClosed();

    await openMenuWith(3);
    await chooseMenuItem(kToggle);
    await app.waitForHidden();
  });

  test("a clip brings the hidden window forward, and closing the window only hides it", async () => {
    app = await App.start();
    await app.waitForStdout(startLine(1234));
    assert.equal(await app.shownWindow(), null);

    assert.deepEqual(await postClip(1234), { status: 200, body: "OK" });
    const shown = await app.waitForFront();

    // The close request goes out through python-xlib, which reaches the display only through
    // the socket in /tmp/.X11-unix. While runs beside each other shared that folder, it could
    // land on another run's display, and the window here seemed to ignore it; run.sh now gives
    // the suite a folder of its own. (GTK also drops a close request while another window of the
    // same window group holds a grab, as the tray menu does; every window has a group of its
    // own, see the shell's AGrabHeldByAnotherWindowDoesNotSwallowTheCloseRequest.)
    await requestClose(shown);
    await app.waitForHidden();
    assert.ok(app.process.running);
    assert.ok(await app.trayIcon(), "the tray icon stays");

    assert.deepEqual(await postClip(1234), { status: 200, body: "OK" });
    await app.waitForFront();
  });

  test("quit ends the program with exit code 0 and no stop line", async () => {
    app = await App.start();
    await app.waitForStdout(startLine(1234));
    await openMenuWith(3);
    await chooseMenuItem(kQuit);
    assert.deepEqual(await app.waitForExit(), { code: 0, signal: null });
    assert.ok(!app.stdout.includes(stopLine), app.stdout);
  });
});
