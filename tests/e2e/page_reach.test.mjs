// Every control within reach, as a person uses the window: the category manager scrolls to its
// last row however many there are and however long a name, a detail card with long unbroken
// names stays inside its pane, the dialogs keep their buttons in view in a small window, and
// while a dialog is open the keyboard stays in it and comes back to its opener afterwards.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { differingPixels, removeDatabase, startShown, stopAll, storedClips, writeDatabase } from "./lib/page.mjs";
import { longChip, longRemark, reachable, resize, wheel, writeLongNames } from "./lib/reach.mjs";

// What has the keyboard focus: whether it is in the open dialog, and its id or its text.
const focused = (page) =>
  page.script(`
    const element = document.activeElement;
    return { inDialog: element?.closest('[role="dialog"]') != null, name: element?.id || element?.textContent?.trim() || element?.tagName };`);

async function pressTab(page, { back = false } = {}) {
  const keys = page.driver.actions();
  if (back) keys.keyDown(Key.SHIFT);
  keys.sendKeys(Key.TAB);
  if (back) keys.keyUp(Key.SHIFT);
  await keys.perform();
}

describe("every control within reach", () => {
  let ctx = {};
  let page;
  let categoryCount;

  before(async () => {
    categoryCount = await writeLongNames();
    ctx = await startShown();
    page = ctx.page;
    await page.until(async () => (await page.detail())?.remark === longRemark, "the detail card");
  });
  after(() => stopAll(ctx));
  // A test that failed with a dialog open leaves the next one its window.
  afterEach(async () => {
    if (await page.script('return document.querySelector(\'[role="dialog"]\') !== null;')) await page.click("キャンセル");
  });

  test("a detail card with a long unbroken chip and remark stays inside its pane", async () => {
    const boxes = await page.script(`
      const card = document.querySelector('[data-testid="clip-detail"]');
      const pane = card.parentElement;
      const box = (element) => { const { left, right } = element.getBoundingClientRect(); return { left, right }; };
      return {
        pane: { ...box(pane), scrollWidth: pane.scrollWidth, clientWidth: pane.clientWidth },
        card: { ...box(card), scrollWidth: card.scrollWidth, clientWidth: card.clientWidth },
        inner: [...card.querySelectorAll('[data-testid="clip-detail-category"], [data-testid="clip-detail-remark"]')].map(box),
      };`);
    assert.equal(boxes.pane.scrollWidth, boxes.pane.clientWidth, "the pane has nothing to scroll sideways");
    assert.equal(boxes.card.scrollWidth, boxes.card.clientWidth, "the card has nothing cut at its side");
    assert.ok(boxes.card.left >= boxes.pane.left && boxes.card.right <= boxes.pane.right, "the card within its pane");
    assert.equal(boxes.inner.length, 3, "both chips and the remark");
    for (const inner of boxes.inner) {
      assert.ok(inner.left >= boxes.card.left && inner.right <= boxes.card.right, `${JSON.stringify(inner)} within the card`);
    }
    assert.deepEqual((await page.detail()).categories, ["調査", longChip], "the names whole");
  });

  test("with the editor open, Tab goes round its controls only; キャンセル gives the focus back to ✏️ 編集", async () => {
    await page.click("✏️ 編集");
    await page.until(() => page.dialogOpen("📝 編集データ"), "the editor");
    assert.equal((await focused(page)).inDialog, false, "no control took the focus by itself");

    const order = ["clip-editor-text", "clip-editor-status", "clip-editor-categories", "clip-editor-remark", "キャンセル", "保存"];
    for (let i = 0; i < 8; i++) {
      await pressTab(page);
      assert.deepEqual(await focused(page), { inDialog: true, name: order[i % order.length] }, `after Tab ${i + 1}`);
    }
    await pressTab(page, { back: true });
    await pressTab(page, { back: true });
    assert.deepEqual(await focused(page), { inDialog: true, name: "保存" }, "Shift+Tab goes round backwards");
    // No key closes it.
    await page.driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.ok(await page.dialogOpen("📝 編集データ"), "Escape leaves it open");

    await page.click("キャンセル");
    await page.until(async () => !(await page.dialogOpen("📝 編集データ")), "the editor to close");
    await page.until(async () => (await focused(page)).name === "✏️ 編集", "the focus on ✏️ 編集");
  });

  test("the port dialog holds the focus too, and gives it back to its tile", async () => {
    await page.click("⚙️ 設定");
    await page.clickTile("Port設定");
    await page.until(() => page.dialogOpen("⚙️ ポート設定"), "the port dialog");
    for (const name of ["port-dialog-input", "キャンセル", "保存", "port-dialog-input"]) {
      await pressTab(page);
      assert.deepEqual(await focused(page), { inDialog: true, name }, "Tab in the port dialog");
    }
    await page.click("キャンセル");
    await page.until(async () => (await focused(page)).name?.startsWith("Port設定"), "the focus on the port tile");
    await page.click("← 戻る");
  });

  // The heading and both buttons of each dialog in view and clickable; in the smallest window
  // its body scrolls to its last field.
  for (const [width, height] of [
    [1000, 600],
    [640, 480],
  ]) {
    test(`at ${width} × ${height} both dialogs keep their heading and buttons in view`, async () => {
      await resize(page, width, height);
      try {
        await page.click("✏️ 編集");
        await page.until(() => page.dialogOpen("📝 編集データ"), "the editor");
        for (const text of ["キャンセル", "保存"]) assert.ok(await reachable(page, await page.button(text)), `${text} within reach`);
        assert.ok(await reachable(page, await page.field("#clip-editor-heading")), "the heading in view");
        const remark = await page.field("#clip-editor-remark");
        await page.script("arguments[0].scrollIntoView({ block: 'nearest' });", remark);
        assert.ok(await reachable(page, remark), "the last field can be scrolled to");
        await page.type("#clip-editor-remark", `${width} × ${height} で保存`);
        await page.click("保存");
        await page.until(async () => !(await page.dialogOpen("📝 編集データ")), "the editor to close after 保存");
        assert.equal((await storedClips())[0].remark, `${width} × ${height} で保存`);

        await page.click("⚙️ 設定");
        await page.clickTile("Port設定");
        await page.until(() => page.dialogOpen("⚙️ ポート設定"), "the port dialog");
        for (const text of ["キャンセル", "保存"]) assert.ok(await reachable(page, await page.button(text)), `${text} within reach`);
        await page.click("キャンセル");
        await page.click("← 戻る");
      } finally {
        await resize(page, 1000, 800);
      }
    });
  }

  test("a view scrolled just before a dialog opens draws no scrollbar over the dialog", async () => {
    await page.click("⚙️ 設定");
    await page.clickTile("分類管理");
    await page.until(async () => (await page.categoryNames()).length === categoryCount, "the categories");
    const list = await page.driver.findElement({ css: ".category-list" });
    const scrolled = () => page.script("return document.querySelector('.panel-view').scrollTop;");
    await wheel(page, list, 2);
    let previous = -1;
    await page.until(async () => {
      const now = await scrolled();
      const stopped = now > 0 && now === previous;
      previous = now;
      return stopped;
    }, "the view to scroll and stop");
    await page.clickPortPill();
    await page.until(() => page.dialogOpen("⚙️ ポート設定"), "the port dialog");
    const first = await page.screenshot("reach-under-dialog-0", { keep: false });
    const taken = Date.now();
    // The webview hides a scrollbar by itself a moment after its last use, with no event to wait
    // for: the window is taken again until it has stood still for two seconds.
    let last = first;
    let still = taken;
    for (let i = 1; Date.now() - still < 2000; i++) {
      assert.ok(Date.now() - taken < 15000, "the window settles");
      const next = await page.screenshot(`reach-under-dialog-${i}`, { keep: false });
      if ((await differingPixels(next, last)) > 0) still = Date.now();
      last = next;
    }
    const differing = await differingPixels(first, last);
    assert.ok(differing < 20, `${differing} pixels changed over the dialog while it stood open`);
    const before = await scrolled();
    await page.click("キャンセル");
    assert.equal(await scrolled(), before, "the view keeps where it was scrolled to");
  });

  test("the category manager scrolls to every row, and every 削除 can be clicked", async () => {
    await page.until(async () => (await page.categoryNames()).length === categoryCount, "the categories");
    const list = await page.driver.findElement({ css: ".category-list" });
    const sideways = await page.script("return arguments[0].scrollWidth - arguments[0].clientWidth;", list);
    assert.equal(sideways, 0, "no row is wider than the list");

    // The lowest row first, each one reached with the mouse wheel.
    for (let left = categoryCount; left > 0; left--) {
      const rows = await page.driver.findElements({ css: "[data-category-id]" });
      assert.equal(rows.length, left);
      const last = rows[left - 1];
      const remove = await last.findElement({ xpath: './/button[normalize-space(.)="削除"]' });
      const edit = await last.findElement({ xpath: './/button[normalize-space(.)="編集"]' });
      await page.until(async () => {
        if (await reachable(page, remove)) return true;
        await wheel(page, list, 3);
        return false;
      }, `削除 of row ${left} in reach`);
      assert.ok(await reachable(page, edit), `編集 of row ${left} in reach`);
      await remove.click();
      await page.until(async () => (await page.categoryNames()).length === left - 1, `row ${left} deleted`);
    }
    assert.ok(await page.hasText("カテゴリはまだありません。"));
  });
});

describe("a long list in a window that changes its size", () => {
  let ctx = {};
  let page;

  before(async () => {
    removeDatabase();
    // Cards of one line and of two, under two tabs.
    await writeDatabase(`
      CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                          time TEXT NOT NULL, classification TEXT, remark TEXT, category TEXT);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
      INSERT INTO clips (text, url, time, classification, remark)
        SELECT CASE WHEN i % 3 = 0 THEN 'clip ' || i
                    ELSE 'クリップ ' || i || ' — a clip long enough to take two lines of its card in the list pane' END,
               'https://example.test/article/' || i, '2026/1/1 10:00:' || printf('%02d', i),
               CASE i % 2 WHEN 0 THEN '未整理' ELSE '整理済み' END, '' FROM n;
    `);
    ctx = await startShown();
    page = ctx.page;
    await page.until(async () => (await page.cards()).length > 5, "the cards");
  });
  after(() => stopAll(ctx));

  test("is laid out anew without the webview reporting a loop of size changes", async () => {
    await page.script("window.reported = []; addEventListener('error', (event) => window.reported.push(event.message));");
    const pane = await page.driver.findElement({ css: ".clip-list-pane" });
    for (const [width, height] of [
      [700, 500],
      [1000, 600],
      [640, 480],
      [1000, 800],
    ]) {
      await resize(page, width, height);
      await wheel(page, pane, 4);
      await page.clickTab("整理済み");
      await page.clickTab("未整理");
    }
    // Two frames, for what the last change left to report.
    await page.driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    assert.deepEqual(await page.script("return window.reported;"), []);
  });
});
