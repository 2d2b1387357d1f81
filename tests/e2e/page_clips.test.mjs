// Clips on their whole road: posted to the intake, shown in the window, stored in clips.db,
// edited in the editor, and back after a restart; and a clips.db of an earlier version.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { App } from "./lib/app.mjs";
import { PageSession } from "./lib/driver.mjs";
import { accepts, waitFor } from "./lib/harness.mjs";
import { postClip } from "./lib/intake.mjs";
import {
  Page,
  clipsDb,
  lockDatabase,
  queryDatabase,
  removeDatabase,
  showWindow,
  startShown,
  stopAll,
  storedClips,
  writeDatabase,
} from "./lib/page.mjs";

const ok = { status: 200, body: "OK" };
const source = (n) => `https://example.test/article/${n}`;

async function waitForCards(page, predicate, what) {
  return page.until(async () => {
    const cards = await page.cards();
    return predicate(cards) && cards;
  }, what);
}

const fileHash = () => createHash("sha256").update(readFileSync(clipsDb)).digest("hex");

describe("clips from the intake, in the window and in clips.db", () => {
  let ctx = {};

  before(removeDatabase);
  after(() => stopAll(ctx));

  test("clips posted in the first moments after start, before the page has loaded, are shown and stored", async () => {
    const starting = App.start();
    try {
      await waitFor(() => accepts(1234), { interval: 5, what: "the intake to listen" });
      assert.deepEqual(await postClip(1234, { text: "first early clip", url: source(1) }), ok);
      assert.deepEqual(await postClip(1234, { text: "second early clip", url: source(2) }), ok);
    } finally {
      ctx.app = await starting;
    }
    await showWindow(ctx.app);
    ctx.page = new Page(ctx.app, await PageSession.attach(ctx.app));

    const cards = await waitForCards(ctx.page, (c) => c.length === 2, "both early clips");
    assert.deepEqual(
      cards.map((c) => [c.text, c.current]),
      [
        ["second early clip", true],
        ["first early clip", false],
      ],
    );
    const stored = await storedClips();
    assert.deepEqual(
      stored.map(({ id, text, url, classification, remark, categories }) => ({ id, text, url, classification, remark, categories })),
      [
        { id: 1, text: "first early clip", url: source(1), classification: "未整理", remark: "", categories: [] },
        { id: 2, text: "second early clip", url: source(2), classification: "未整理", remark: "", categories: [] },
      ],
    );
    assert.deepEqual(stored.map((s) => s.time), [cards[1].time, cards[0].time]);
  });

  test("a clip posted while another tab shows is selected at once and put first under 未整理, with its id", async () => {
    const { page } = ctx;
    await page.clickTab("整理済み");
    await page.until(async () => (await page.hasText("データがありません。")), "the empty 整理済み tab");

    const text = "third clip <b>as plain text</b>\\nsecond line";
    assert.deepEqual(await postClip(1234, { text, url: source(3) }), ok);
    const detail = await page.until(async () => {
      const shown = await page.detail();
      return shown?.text === "third clip <b>as plain text</b>\nsecond line" && shown;
    }, "the new clip in the detail card");
    assert.equal(detail.url, source(3));
    assert.deepEqual(await page.cards(), [], "the 整理済み tab stays as it was");

    await page.clickTab("未整理");
    const cards = await waitForCards(ctx.page, (c) => c.length === 3, "three cards");
    assert.equal(cards[0].current, true);
    assert.equal(cards[0].badge, "未整理");
    assert.equal(await page.countLine(), "3 件のクリップ");
    const [row] = await queryDatabase("SELECT id, text, time FROM clips WHERE url = ?", [source(3)]);
    assert.deepEqual(row, { id: 3, text, time: cards[0].time });
    assert.equal(detail.time, `⏰ 登録時間：${row.time}`);
  });

  test("an edit with categories, status and remark is saved, shown and stored", async () => {
    const { page } = ctx;
    await page.clickCard("first early clip");
    await page.until(async () => (await page.detail())?.text === "first early clip", "the clip to be selected");
    await page.click("✏️ 編集");
    await page.until(() => page.dialogOpen("📝 編集データ"), "the editor");
    assert.equal(await page.value("#clip-editor-text"), "first early clip");

    await page.type("#clip-editor-text", "first clip, edited");
    await page.choose("#clip-editor-status", "整理済み");
    await page.type("#clip-editor-categories", " 調査，仕事, 調査 ,, ");
    await page.type("#clip-editor-remark", "　要確認\n二行目  ");
    await page.click("保存");
    await page.until(async () => !(await page.dialogOpen("📝 編集データ")), "the editor to close");

    assert.deepEqual(await page.detail(), {
      time: `⏰ 登録時間：${(await storedClips())[0].time}`,
      text: "first clip, edited",
      categories: ["調査", "仕事"],
      remark: "要確認\n二行目",
      url: source(1),
    });
    // It has left the 未整理 tab and is marked under 整理済み.
    assert.deepEqual((await page.cards()).map((c) => c.text), ["third clip <b>as plain text</b>\nsecond line", "second early clip"]);
    await page.clickTab("整理済み");
    assert.deepEqual(
      (await waitForCards(page, (c) => c.length === 1, "the 整理済み card")).map((c) => [c.text, c.badge, c.current]),
      [["first clip, edited", "整理済み", true]],
    );
    await page.clickTab("未整理");

    const [first, second] = await storedClips();
    assert.deepEqual(
      { text: first.text, classification: first.classification, remark: first.remark, categories: first.categories },
      { text: "first clip, edited", classification: "整理済み", remark: "要確認\n二行目", categories: ["調査", "仕事"] },
    );
    assert.deepEqual(
      { text: second.text, classification: second.classification, categories: second.categories },
      { text: "second early clip", classification: "未整理", categories: [] },
    );
  });

  test("a save while another process locks clips.db alerts, keeps the input and leaves the file as it was", async () => {
    const { page } = ctx;
    await page.clickCard("second early clip");
    await page.until(async () => (await page.detail())?.text === "second early clip", "the clip to be selected");
    const cardsBefore = await page.cards();
    const storedBefore = await storedClips();
    const hashBefore = fileHash();

    await page.click("✏️ 編集");
    await page.type("#clip-editor-text", "second clip, edited");
    await page.choose("#clip-editor-status", "アーカイブ済み");
    await page.type("#clip-editor-categories", "保留");
    await page.type("#clip-editor-remark", "not yet stored");
    const lock = await lockDatabase();
    let alert;
    try {
      await page.click("保存");
      alert = await page.acceptAlert(20000);
    } finally {
      await lock.release();
    }
    assert.match(alert, /^保存失敗しました: .*locked/);
    assert.equal(await page.dialogOpen("📝 編集データ"), true, "the editor stays open");
    assert.deepEqual(
      [
        await page.value("#clip-editor-text"),
        await page.value("#clip-editor-status"),
        await page.value("#clip-editor-categories"),
        await page.value("#clip-editor-remark"),
      ],
      ["second clip, edited", "アーカイブ済み", "保留", "not yet stored"],
    );
    assert.equal(fileHash(), hashBefore);
    assert.deepEqual(await storedClips(), storedBefore);

    // The same input saves once the file is free again.
    await page.click("保存");
    await page.until(async () => !(await page.dialogOpen("📝 編集データ")), "the editor to close");
    assert.deepEqual(
      (await page.cards()).map((c) => c.text),
      cardsBefore.map((c) => c.text).filter((t) => t !== "second early clip"),
    );
    const saved = (await storedClips()).find((clip) => clip.id === 2);
    assert.deepEqual(
      [saved.text, saved.classification, saved.categories, saved.remark],
      ["second clip, edited", "アーカイブ済み", ["保留"], "not yet stored"],
    );
  });

  test("after a restart the stored clips come back newest first, the newest selected", async () => {
    assert.deepEqual(await postClip(1234, { text: "fourth clip", url: source(4) }), ok);
    await waitFor(async () => (await storedClips()).length === 4, { what: "the fourth clip to be stored" });
    // Selected before the restart, but not the newest.
    await ctx.page.clickCard("third clip <b>as plain text</b>\nsecond line");
    await ctx.page.until(async () => (await ctx.page.detail())?.url === source(3), "the third clip selected");

    await stopAll(ctx);
    ctx = await startShown();
    const { page } = ctx;
    const cards = await waitForCards(page, (c) => c.length === 2, "the stored 未整理 clips");
    assert.deepEqual(
      cards.map((c) => [c.text, c.current]),
      [
        ["fourth clip", true],
        ["third clip <b>as plain text</b>\nsecond line", false],
      ],
    );
    assert.equal((await page.detail()).url, source(4));

    for (const [tab, text, categories, remark] of [
      ["整理済み", "first clip, edited", ["調査", "仕事"], "要確認\n二行目"],
      ["アーカイブ済み", "second clip, edited", ["保留"], "not yet stored"],
    ]) {
      await page.clickTab(tab);
      await waitForCards(page, (c) => c.length === 1 && !c[0].current, `the card under ${tab}`);
      await page.clickCard(text);
      const detail = await page.until(async () => {
        const shown = await page.detail();
        return shown?.text === text && shown;
      }, `${text} in the detail card`);
      assert.deepEqual([detail.categories, detail.remark], [categories, remark]);
    }
  });
});

describe("a clips.db of an earlier version, without classification and remark", () => {
  let ctx = {};

  before(async () => {
    removeDatabase();
    await writeDatabase(`
      CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                          time TEXT NOT NULL, category TEXT);
      CREATE TABLE clipcategories (id INTEGER PRIMARY KEY AUTOINCREMENT, clipid INTEGER NOT NULL,
                                   category TEXT NOT NULL);
      INSERT INTO clips (text, url, time, category) VALUES
        ('sorted long ago', '${source(10)}', '2025/1/2 10:00:00', '整理済み'),
        ('never sorted', '${source(11)}', '2025/1/3 11:00:00', NULL);
      INSERT INTO clipcategories (clipid, category) VALUES (1, '古い分類');
    `);
  });
  after(() => stopAll(ctx));

  test("is migrated at start: its clips are shown under their statuses and new clips are stored", async () => {
    ctx = await startShown();
    const { page } = ctx;
    const cards = await waitForCards(page, (c) => c.length === 1, "the legacy clip under 未整理");
    assert.deepEqual(cards.map((c) => [c.text, c.time, c.current]), [["never sorted", "2025/1/3 11:00:00", true]]);
    assert.deepEqual((await page.detail()).remark, null);

    await page.clickTab("整理済み");
    await waitForCards(page, (c) => c.length === 1, "the legacy clip under 整理済み");
    await page.clickCard("sorted long ago");
    await page.until(async () => (await page.detail())?.text === "sorted long ago", "the sorted clip");
    assert.deepEqual((await page.detail()).categories, ["古い分類"]);

    const columns = (await queryDatabase("PRAGMA table_info(clips)")).map((c) => c.name);
    assert.deepEqual(columns, ["id", "text", "url", "time", "category", "classification", "remark"]);
    assert.deepEqual(
      (await storedClips()).map((c) => [c.id, c.classification, c.remark]),
      [
        [1, "整理済み", null],
        [2, "未整理", null],
      ],
    );
    assert.deepEqual(
      (await queryDatabase("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = 'categories'")).length,
      1,
    );

    assert.deepEqual(await postClip(1234, { text: "after the migration", url: source(12) }), ok);
    await page.until(async () => (await page.detail())?.text === "after the migration", "the new clip");
    const stored = await waitFor(async () => (await storedClips()).find((c) => c.id === 3), { what: "the new row" });
    assert.deepEqual([stored.text, stored.classification, stored.remark], ["after the migration", "未整理", ""]);
  });
});

describe("a long list", () => {
  const total = 5000;
  let ctx = {};

  before(async () => {
    removeDatabase();
    // Every third clip has a second line, so the cards differ in height.
    await writeDatabase(`
      CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                          time TEXT NOT NULL, classification TEXT, remark TEXT, category TEXT);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${total})
      INSERT INTO clips (text, url, time)
        SELECT 'clip ' || i || CASE WHEN i % 3 = 0 THEN char(10) || 'second line' ELSE '' END,
               'https://example.test/article/' || i, '2026/1/1 10:00:00' FROM n;
    `);
  });
  after(() => stopAll(ctx));

  // The drawn cards with their places in the list pane, top to bottom.
  const layout = (page) =>
    page.script(`
      const cards = [...document.querySelectorAll('[data-testid="clip-card"]')];
      let pane = cards[0]?.parentElement;
      while (pane && pane.scrollHeight <= pane.clientHeight) pane = pane.parentElement;
      const box = pane?.getBoundingClientRect();
      return {
        pane: box && { top: box.top, bottom: box.bottom, scrollTop: pane.scrollTop, scrollHeight: pane.scrollHeight },
        cards: cards
          .map((card) => ({ text: card.querySelector('p').textContent, ...card.getBoundingClientRect().toJSON() }))
          .sort((a, b) => a.top - b.top),
      };`);

  const scrollPane = (page, to) =>
    page.script(`
      let pane = document.querySelector('[data-testid="clip-card"]').parentElement;
      while (pane.scrollHeight <= pane.clientHeight) pane = pane.parentElement;
      pane.scrollTop = arguments[0] === 'end' ? pane.scrollHeight : arguments[0];`, to);

  function assertNoOverlap(cards) {
    for (let i = 1; i < cards.length; i++) {
      assert.ok(cards[i].top >= cards[i - 1].bottom, `${cards[i].text} overlaps ${cards[i - 1].text}`);
    }
  }

  test("counts every clip but draws only the cards near the view, each in its own place", async () => {
    ctx = await startShown();
    const { page } = ctx;
    await page.until(async () => (await page.countLine()) === `${total} 件のクリップ`, "the count of the long list");
    const first = await page.until(async () => {
      const cards = await page.cards();
      return cards[0]?.current && cards;
    }, "the newest card selected");
    assert.equal(first[0].text, `clip ${total}`);
    assert.ok(first.length < 100, `${first.length} cards drawn`);
    assertNoOverlap((await layout(page)).cards);
  });

  test("scrolled to its end, it shows the oldest clip, which can be selected", async () => {
    const { page } = ctx;
    // Cards are measured as they are drawn, so the end moves a little until all near it are.
    const atEnd = await page.until(async () => {
      await scrollPane(page, "end");
      const shown = await layout(page);
      const oldest = shown.cards.find((card) => card.text === "clip 1");
      return oldest && oldest.bottom <= shown.pane.bottom + 1 && shown;
    }, "the oldest card at the end of the list");
    assertNoOverlap(atEnd.cards);
    assert.ok(atEnd.cards.length < 100, `${atEnd.cards.length} cards drawn`);

    await page.clickCard("clip 1");
    await page.until(async () => (await page.detail())?.url === "https://example.test/article/1", "the oldest clip selected");
    const cards = await page.cards();
    assert.deepEqual(cards.filter((card) => card.current).map((card) => card.text), ["clip 1"]);

    await scrollPane(page, 0);
    await page.until(async () => (await page.cards())[0]?.text === `clip ${total}`, "the newest card again at the top");
  });
});
