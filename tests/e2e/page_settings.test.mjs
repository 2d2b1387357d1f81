// The settings as a person uses them in the window: the port dialog and what it does to the
// intake, the category manager and the editor's suggestions, the About screen, and the help tile.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { accepts, freePort, holdPort, openedUrlsFile, waitFor } from "./lib/harness.mjs";
import { postClip } from "./lib/intake.mjs";
import { portReminder, queryDatabase, removeDatabase, startShown, stopAll } from "./lib/page.mjs";

const ok = { status: 200, body: "OK" };

// The address the help tile opens, as the page's source sets it.
const helpUrl = /EXTENSION_HELP_URL = "([^"]+)"/.exec(
  readFileSync(new URL("../../webapp/ui/links.ts", import.meta.url), "utf8"),
)[1];

describe("settings in the window", () => {
  let ctx = {};
  let page;
  let port = 1234;

  before(async () => {
    removeDatabase();
    ctx = await startShown();
    page = ctx.page;
    assert.deepEqual(await postClip(1234, { text: "a clip to sort", url: "https://example.test/sort" }), ok);
    await page.until(async () => (await page.detail())?.text === "a clip to sort", "the clip");
  });
  after(() => stopAll(ctx));

  async function openSettings() {
    await page.click("⚙️ 設定");
    await page.until(() => page.hasText("⚙️ 設定メニュー"), "the settings menu");
  }

  async function closeSettings() {
    await page.click("← 戻る");
    await page.until(async () => (await page.cards()).length > 0, "the main view");
  }

  async function tileSubtitle(title, expected) {
    await page.until(async () => (await page.tileSubtitle(title)) === expected, `the tile ${title} to read ${expected}`);
  }

  async function assertClipArrivesOn(intakePort, text) {
    assert.deepEqual(await postClip(intakePort, { text, url: "https://example.test/port" }), ok);
    await page.until(async () => (await page.detail())?.text === text, `${text} in the detail card`);
  }

  test("the port dialog moves the intake; the pill, the port tile and the reminder follow", async () => {
    await openSettings();
    await tileSubtitle("Port設定", "現在: 1234");
    await page.clickTile("Port設定");
    await page.until(() => page.dialogOpen("⚙️ ポート設定"), "the port dialog");
    assert.equal(await page.value("#port-dialog-input"), "1234");

    const newPort = await freePort();
    await page.type("#port-dialog-input", String(newPort));
    await page.click("保存");
    assert.equal(await page.acceptAlert(), `ポート番号を ${newPort} に変更しました\n\n${portReminder}`);

    // Back on the main view, with the dialog still open as typed.
    await page.until(async () => !(await page.hasText("⚙️ 設定メニュー")), "the settings view to go");
    assert.equal(await page.dialogOpen("⚙️ ポート設定"), true);
    assert.equal(await page.value("#port-dialog-input"), String(newPort));
    assert.equal(await page.portPill(), `Port: ${newPort}`);
    await page.click("キャンセル");
    await page.until(async () => !(await page.dialogOpen("⚙️ ポート設定")), "the dialog to close");

    await assertClipArrivesOn(newPort, "a clip on the new port");
    assert.equal(await accepts(1234), false, "the old port still accepts");
    port = newPort;

    await openSettings();
    await tileSubtitle("Port設定", `現在: ${newPort}`);
    await closeSettings();
  });

  test("a port that another program holds: the failure with its reason, and clips still arrive on the old port", async () => {
    const heldPort = await freePort();
    const held = await holdPort(heldPort);
    try {
      await page.clickPortPill();
      await page.until(() => page.dialogOpen("⚙️ ポート設定"), "the port dialog");
      await page.type("#port-dialog-input", String(heldPort));
      await page.click("保存");
      const alert = await page.acceptAlert();
      assert.ok(alert.startsWith("ポート変更失敗: "), alert);
      assert.match(alert.slice("ポート変更失敗: ".length), new RegExp(`\\b${heldPort}\\b`));

      assert.equal(await page.portPill(), `Port: ${port}`);
      assert.equal(await page.dialogOpen("⚙️ ポート設定"), true);
      await page.click("キャンセル");
      await assertClipArrivesOn(port, "a clip on the old port");
    } finally {
      await held.release();
    }
  });

  test("categories kept in the manager are the editor suggestions and the tile count; clips keep their names", async () => {
    await openSettings();
    await tileSubtitle("分類管理", "0 件のカテゴリ");
    await page.clickTile("分類管理");
    await page.until(() => page.hasText("カテゴリはまだありません。"), "the empty category list");

    const names = async (expected) =>
      page.until(
        async () => JSON.stringify(await page.categoryNames()) === JSON.stringify(expected),
        `the categories ${expected}`,
      );
    const newName = 'input[placeholder="新しいカテゴリ名"]';
    for (const [typed, listed] of [
      ["仕事", ["仕事"]],
      ["\u3000調査 ", ["調査", "仕事"]],
      ["旧名", ["旧名", "調査", "仕事"]],
    ]) {
      await page.type(newName, typed);
      await page.click("追加");
      await names(listed);
      assert.equal(await page.value(newName), "");
    }
    await page.click("← メニューへ戻る");
    await tileSubtitle("分類管理", "3 件のカテゴリ");
    await closeSettings();

    await page.click("✏️ 編集");
    await page.until(
      async () => JSON.stringify(await page.suggestions("#category-options")) === '["旧名","調査","仕事"]',
      "the suggestions",
    );
    await page.type("#clip-editor-categories", "旧名, 調査");
    await page.click("保存");
    await page.until(async () => !(await page.dialogOpen("📝 編集データ")), "the editor to close");
    const clipText = (await page.detail()).text;

    await openSettings();
    await page.clickTile("分類管理");
    await names(["旧名", "調査", "仕事"]);
    await page.clickOnCategory("旧名", "編集");
    await page.type('[data-category-id] input[aria-label="カテゴリ名"]', "新名");
    await page.click("保存");
    await names(["新名", "調査", "仕事"]);
    await page.clickOnCategory("仕事", "削除");
    await names(["新名", "調査"]);
    await page.click("← メニューへ戻る");
    await tileSubtitle("分類管理", "2 件のカテゴリ");
    await closeSettings();

    // The clip is shown with the names it was given, and the editor offers the list as it is now.
    await page.clickCard(clipText);
    await page.until(async () => (await page.detail())?.text === clipText, "the edited clip");
    assert.deepEqual((await page.detail()).categories, ["旧名", "調査"]);
    await page.click("✏️ 編集");
    await page.until(
      async () => JSON.stringify(await page.suggestions("#category-options")) === '["新名","調査"]',
      "the suggestions after the changes",
    );
    assert.equal(await page.value("#clip-editor-categories"), "旧名, 調査");
    await page.click("キャンセル");

    assert.deepEqual(
      (await queryDatabase("SELECT text FROM categories ORDER BY id DESC")).map((r) => r.text),
      ["新名", "調査"],
    );
    assert.deepEqual(
      (await queryDatabase("SELECT category FROM clipcategories ORDER BY id")).map((r) => r.category),
      ["旧名", "調査"],
    );
  });

  test("the About screen shows the port and the category count", async () => {
    await openSettings();
    await page.clickTile("Snipfoldについて");
    const diagnostics = await page.until(async () => {
      const text = await page.script('return document.querySelector("pre")?.textContent ?? null;');
      return text?.includes("カスタムカテゴリ: 2") && text;
    }, "the diagnostics with the count");
    const lines = diagnostics.split("\n");
    assert.deepEqual(lines.slice(0, 4), ["アプリ名: Snipfold", "バージョン: 1.0.0", `現在のポート: ${port}`, "カスタムカテゴリ: 2"]);
    assert.equal(lines.length, 6);
    assert.match(lines[4], /^UA: \S/);
    assert.match(lines[5], /^Language: \S/);
    const body = await page.bodyText();
    for (const line of ["Quick capture for web clips.", "Version: 1.0.0", `Current Port: ${port}`]) {
      assert.ok(body.includes(line), line);
    }
    await page.click("← メニューへ戻る");
    await closeSettings();
  });

  test("the help tile hands its address to the default handler", async () => {
    assert.match(helpUrl, /^https:\/\//);
    await openSettings();
    await page.clickTile("プラグイン追加");
    await waitFor(() => readFileSync(openedUrlsFile, "utf8").split("\n").includes(helpUrl), {
      what: "the default handler to receive the help address",
    });
    assert.equal(await page.alertOpen(), false, "no failure is reported");
    await closeSettings();
  });
});
