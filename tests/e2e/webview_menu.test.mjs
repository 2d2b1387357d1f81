// The webview's own parts as a person meets them in the window: the menu of a right click (on a
// clip's source link, and where the page shows nothing), the downloads it could start, and the
// page's alerts.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { scratchDir, waitFor } from "./lib/harness.mjs";
import { postClip } from "./lib/intake.mjs";
import { removeDatabase, startShown, stopAll, writeDatabase } from "./lib/page.mjs";
import { chooseMenuItem, dismissMenu, openMenu, pressReturnIn, shownDialog } from "./lib/x11.mjs";

const run = promisify(execFile);

// A web server of the test's own on loopback, that notes every request it is sent.
async function startServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(200, { "Content-Type": "application/x-sh" });
    response.end("#!/bin/sh\necho fetched\n");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { requests, port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

// Every file under the folders where the program or its webview might save one.
function filesUnder(...folders) {
  const found = [];
  const walk = (folder) => {
    let entries;
    try {
      entries = readdirSync(folder, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else found.push(full);
    }
  };
  folders.forEach(walk);
  return found;
}

const homeFolders = () =>
  [process.env.HOME, ...Object.entries(process.env).filter(([k]) => k.startsWith("XDG_") && k.endsWith("_HOME")).map(([, v]) => v)].filter(
    Boolean,
  );

describe("the webview's menu, downloads and alerts", () => {
  let ctx = {};
  let page;
  let server;
  let sourceUrl;

  before(async () => {
    server = await startServer();
    sourceUrl = `http://127.0.0.1:${server.port}/tool.sh`;
    removeDatabase();
    await writeDatabase(`
      CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                          time TEXT NOT NULL, classification TEXT, remark TEXT, category TEXT);
      INSERT INTO clips (text, url, time, classification, remark)
        VALUES ('a clip from a hostile page', '${sourceUrl}', '12/15/2026, 9:03:11 AM', '未整理', '');
    `);
    ctx = await startShown();
    page = ctx.page;
    await page.until(async () => (await page.detail())?.url === sourceUrl, "the clip's detail card");
    await page.script("window.menuEvents = 0; document.addEventListener('contextmenu', () => { window.menuEvents += 1; });");
  });
  after(async () => {
    await stopAll(ctx);
    await server?.close();
  });

  // The middle of the first element of `css`, on the screen.
  async function onScreen(css) {
    const window = await ctx.app.waitForShown();
    const box = await page.script(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];",
      css,
    );
    return [Math.round(window.x + box[0]), Math.round(window.y + box[1])];
  }

  async function rightClick([x, y]) {
    const seen = await page.script("return window.menuEvents;");
    await run("xdotool", ["mousemove", String(x), String(y), "click", "3"], { timeout: 5000 });
    await page.until(async () => (await page.script("return window.menuEvents;")) > seen, "the right click in the page");
  }

  // A picture of the whole screen, with the menu over the window, in the scratch folder or the one
  // SNIPFOLD_E2E_SCREENSHOTS names.
  async function screenPicture(name) {
    const file = path.join(process.env.SNIPFOLD_E2E_SCREENSHOTS || path.join(scratchDir, "screenshots"), `${name}.png`);
    await run("mkdir", ["-p", path.dirname(file)]);
    await run("import", ["-window", "root", `png:${file}`], { timeout: 15000 });
    return file;
  }

  test("the source link's menu has no open or download item, and its third item fetches and writes nothing", async () => {
    const before = new Set(filesUnder(...homeFolders()));
    const link = await onScreen('[data-testid="clip-detail"] a');
    await rightClick(link);
    const menu = await waitFor(() => openMenu(ctx.app.pid), { what: "the link's menu" });
    // The menu opens at the pointer. WebKit's own had four items and more; copying the link's
    // address is the one left.
    assert.ok(Math.abs(menu.x - link[0]) < 40 && Math.abs(menu.y - link[1]) < 40, JSON.stringify(menu));
    assert.ok(menu.height < 60, `one item, not ${menu.height} px of them`);
    await screenPicture("link-menu");
    await chooseMenuItem(3);
    await waitFor(async () => (await openMenu(ctx.app.pid)) === null, { what: "the menu to close" });

    // A clip that goes through the program and its page after the choice: whatever the item
    // had started would have reached the server by then.
    assert.deepEqual(await postClip(1234, { text: "after the menu", url: "https://example.test/after" }), {
      status: 200,
      body: "OK",
    });
    await page.until(async () => (await page.detail())?.text === "after the menu", "the next clip");
    assert.deepEqual(server.requests, []);
    const written = filesUnder(...homeFolders()).filter((file) => !before.has(file) && /tool\.sh|\.download$/.test(file));
    assert.deepEqual(written, []);
  });

  test("where the page shows nothing, a right click opens no menu", async () => {
    const window = await ctx.app.waitForShown();
    // Below the list, in the detail pane's empty part: nothing to copy, nothing to edit.
    await rightClick([window.x + window.width - 40, window.y + window.height - 40]);
    // A menu for that click would come before the next one's and take its click.
    const link = await onScreen('[data-testid="clip-detail"] a');
    await rightClick(link);
    const menu = await waitFor(() => openMenu(ctx.app.pid), { what: "the link's menu" });
    assert.ok(Math.abs(menu.x - link[0]) < 40 && Math.abs(menu.y - link[1]) < 40, JSON.stringify(menu));
    await dismissMenu();
    await waitFor(async () => (await openMenu(ctx.app.pid)) === null, { what: "the menu to close" });
  });

  test("an alert is a dialog titled with the window's title, whose button lets the page go on", async () => {
    await page.clickPortPill();
    await page.until(() => page.dialogOpen("⚙️ ポート設定"), "the port dialog");
    await page.type("#port-dialog-input", "80");
    await page.click("保存");
    const dialog = await waitFor(() => shownDialog(ctx.app.pid), { what: "the alert's dialog" });
    const main = await ctx.app.waitForShown();
    assert.equal(dialog.name, main.name);
    assert.equal(dialog.name, "Snipfold");
    await screenPicture("alert");
    // Its button has the dialog's keyboard focus: Return presses it.
    await pressReturnIn(dialog);
    await waitFor(async () => (await shownDialog(ctx.app.pid)) === null, { what: "the dialog to close" });
    assert.equal(await page.alertOpen(), false);
    await page.click("キャンセル");
  });
});
