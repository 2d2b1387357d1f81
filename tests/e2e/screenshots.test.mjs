// Pictures of every screen of the window with a few stored clips, of a list longer than its
// pane before and after a save, and of long unbroken names and a smaller window, taken from the
// X server as a person would see them. Each run
// checks that the page draws; the pictures go to the scratch folder, or to the folder that
// SNIPFOLD_E2E_SCREENSHOTS names. The committed ones in screenshots/ come from
//   SNIPFOLD_E2E_SCREENSHOTS=$PWD/tests/e2e/screenshots tests/e2e/run.sh build/host/snipfold-e2e \
//     tests/e2e/screenshots.test.mjs

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { colourCount, differingPixels, removeDatabase, startShown, stopAll, writeDatabase } from "./lib/page.mjs";
import { longRemark, resize, writeLongNames } from "./lib/reach.mjs";

const clips = [
  ["Rust の所有権モデルは、コンパイル時にメモリ安全性を保証する。借用チェッカーが参照の有効期間を追跡する。", "https://example.test/rust/ownership", "12/14/2026, 8:12:40 PM", "整理済み", null],
  ["The quick brown fox jumps over the lazy dog.<br>A second line after a line-break tag, and a third sentence that is long enough to be cut off in its card.", "https://example.test/typography/pangrams", "12/15/2026, 9:03:11 AM", "未整理", ""],
  ["SQLite は単一ファイルのデータベースで、サーバーを必要としない。", "https://example.test/sqlite/intro", "12/15/2026, 6:47:02 PM", "アーカイブ済み", ""],
  ["差分プライバシーでは、クエリの結果にノイズを加えることで個人の寄与を隠す。\nε が小さいほど保護は強くなるが、結果の精度は下がる。", "https://example.test/papers/differential-privacy?section=2#noise", "12/16/2026, 10:21:37 AM", "未整理", "来週のゼミで紹介する\n図 3 を引用"],
];
const categories = ["仕事", "調査", "アイデア", "読書メモ"];
const links = [
  [1, "調査"],
  [4, "調査"],
  [4, "読書メモ"],
];

const quote = (value) => (value === null ? "NULL" : `'${value.replaceAll("'", "''")}'`);

async function writeClips() {
  removeDatabase();
  await writeDatabase(`
      CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL UNIQUE);
      CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                          time TEXT NOT NULL, classification TEXT, remark TEXT, category TEXT);
      CREATE TABLE clipcategories (id INTEGER PRIMARY KEY AUTOINCREMENT, clipid INTEGER NOT NULL,
                                   category TEXT NOT NULL);
      ${clips.map((c) => `INSERT INTO clips (text, url, time, classification, remark) VALUES (${c.map(quote).join(", ")});`).join("\n")}
      ${categories.map((name) => `INSERT INTO categories (text) VALUES (${quote(name)});`).join("\n")}
      ${links.map(([id, name]) => `INSERT INTO clipcategories (clipid, category) VALUES (${id}, ${quote(name)});`).join("\n")}
  `);
}

async function showMainView(page) {
  await page.until(async () => (await page.cards()).length === 2, "the 未整理 cards");
  await page.until(async () => (await page.detail())?.remark === "来週のゼミで紹介する\n図 3 を引用", "the detail card");
}

async function openEditor(page) {
  await page.click("✏️ 編集");
  await page.until(async () => (await page.suggestions("#category-options")).length === 4, "the suggestions");
}

// The pictures of the light scheme, to compare those under a dark preference with.
const light = {};

describe("pictures of the window", () => {
  let ctx = {};
  let page;

  before(async () => {
    await writeClips();
    ctx = await startShown();
    page = ctx.page;
  });
  after(() => stopAll(ctx));

  async function picture(name) {
    const file = await page.screenshot(name);
    // A page that does not draw leaves the window one flat colour.
    assert.ok((await colourCount(file)) > 200, `${file} shows the page`);
    light[name] = file;
  }

  test("the main view with the newest clip selected", async () => {
    await showMainView(page);
    await picture("main-view");
  });

  test("the clip editor", async () => {
    await openEditor(page);
    await picture("clip-editor");
    await page.click("キャンセル");
  });

  test("the settings menu and the port dialog over it", async () => {
    await page.click("⚙️ 設定");
    await page.until(async () => (await page.tileSubtitle("分類管理")) === "4 件のカテゴリ", "the category count");
    await picture("settings-menu");
    await page.clickTile("Port設定");
    await page.until(() => page.dialogOpen("⚙️ ポート設定"), "the port dialog");
    await picture("port-dialog");
    await page.click("キャンセル");
  });

  test("the category manager with one name being renamed", async () => {
    await page.clickTile("分類管理");
    await page.until(async () => (await page.categoryNames()).length === 4, "the categories");
    await page.clickOnCategory("アイデア", "編集");
    await picture("category-manager");
    await page.click("← メニューへ戻る");
  });

  test("the About screen", async () => {
    await page.clickTile("Snipfoldについて");
    await page.until(() => page.hasText("カスタムカテゴリ: 4"), "the category count");
    await picture("about-screen");
  });
});

describe("pictures of a list longer than its pane", () => {
  let ctx = {};
  let page;

  before(async () => {
    removeDatabase();
    // Forty clips, fourteen of them under 未整理, the newest among them; cards of one or two lines.
    await writeDatabase(`
      CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                          time TEXT NOT NULL, classification TEXT, remark TEXT, category TEXT);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
      INSERT INTO clips (text, url, time, classification, remark)
        SELECT CASE WHEN i % 2 = 0 THEN '読書メモ ' || i || '：長い記事の一節を、二行に収まらないほどの長さで引用しておく。続きはリンク先で読む。'
                    ELSE 'Short clip number ' || i END,
               'https://example.test/notes/' || i, '12/' || (i % 28 + 1) || '/2026, 9:' || printf('%02d', i) || ':00 AM',
               CASE i % 3 WHEN 1 THEN '未整理' WHEN 2 THEN '整理済み' ELSE 'アーカイブ済み' END, '' FROM n;
    `);
    ctx = await startShown();
    page = ctx.page;
  });
  after(() => stopAll(ctx));

  test("before and after an edit of the newest clip is saved", async () => {
    await page.until(async () => (await page.cards())[0]?.current, "the newest card selected");
    assert.equal(await page.countLine(), "14 件のクリップ");
    const file = await page.screenshot("long-list");
    assert.ok((await colourCount(file)) > 200, `${file} shows the page`);

    await page.click("✏️ 編集");
    await page.until(() => page.dialogOpen("📝 編集データ"), "the editor");
    await page.type("#clip-editor-remark", "保存した備考");
    await page.click("保存");
    await page.until(async () => (await page.detail())?.remark === "保存した備考", "the saved remark");
    const saved = await page.screenshot("long-list-saved");
    assert.ok((await colourCount(saved)) > 200, `${saved} shows the page`);
  });

  test("in a window of 640 × 480", async () => {
    await resize(page, 640, 480);
    const file = await page.screenshot("long-list-640x480");
    assert.ok((await colourCount(file)) > 200, `${file} shows the page`);
    await resize(page, 1000, 800);
  });
});

describe("pictures of long unbroken names and of a smaller window", () => {
  let ctx = {};
  let page;

  before(async () => {
    await writeLongNames();
    ctx = await startShown();
    page = ctx.page;
  });
  after(() => stopAll(ctx));

  async function picture(name) {
    const file = await page.screenshot(name);
    assert.ok((await colourCount(file)) > 200, `${file} shows the page`);
  }

  test("the detail card with a long chip and remark", async () => {
    await page.until(async () => (await page.detail())?.remark === longRemark, "the detail card");
    await picture("detail-long-names");
  });

  test("the editor at 1000 × 600 and at 640 × 480", async () => {
    for (const [width, height] of [
      [1000, 600],
      [640, 480],
    ]) {
      await resize(page, width, height);
      await page.click("✏️ 編集");
      await page.until(() => page.dialogOpen("📝 編集データ"), "the editor");
      await picture(`clip-editor-${width}x${height}`);
      await page.click("キャンセル");
    }
    await resize(page, 1000, 800);
  });

  test("the category manager with thirteen categories, scrolled to its end", async () => {
    await page.click("⚙️ 設定");
    await page.clickTile("分類管理");
    await page.until(async () => (await page.categoryNames()).length === 13, "the categories");
    await page.script("const view = document.querySelector('.panel-view'); view.scrollTop = view.scrollHeight;");
    await picture("category-manager-long");
    await resize(page, 1000, 600);
    await page.script("const view = document.querySelector('.panel-view'); view.scrollTop = view.scrollHeight;");
    await picture("category-manager-long-1000x600");
    await resize(page, 1000, 800);
  });
});

describe("under a dark system preference", () => {
  let ctx = {};
  let page;

  before(async () => {
    await writeClips();
    process.env.GTK_THEME = "Adwaita:dark";
    try {
      ctx = await startShown();
    } finally {
      delete process.env.GTK_THEME;
    }
    page = ctx.page;
  });
  after(() => stopAll(ctx));

  test("the page keeps its one light scheme, form controls included", async () => {
    assert.equal(await page.script('return matchMedia("(prefers-color-scheme: dark)").matches;'), true);
    await showMainView(page);
    const main = await page.screenshot("main-view-dark", { keep: false });
    await openEditor(page);
    const editor = await page.screenshot("clip-editor-dark", { keep: false });
    assert.ok(light["main-view"] && light["clip-editor"], "the light pictures were taken");
    // Shadow edges may come out a shade apart from one start to the next; a control drawn in
    // the dark scheme changes thousands of pixels.
    for (const [dark, name] of [
      [main, "main-view"],
      [editor, "clip-editor"],
    ]) {
      const differing = await differingPixels(dark, light[name]);
      assert.ok(differing < 100, `${differing} pixels of ${name} differ under the dark preference`);
    }
  });
});
