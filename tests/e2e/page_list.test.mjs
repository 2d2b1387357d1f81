// The list as a person reads it while clips keep arriving: scrolled down, what is being read
// stays where it is; and a clip clips.db refused is never listed as if it were stored.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { after, describe, test } from "node:test";
import { promisify } from "node:util";

import { delay } from "./lib/harness.mjs";
import { postClip } from "./lib/intake.mjs";
import {
  clipsDb,
  colourCount,
  configDir,
  lockDatabase,
  queryDatabase,
  removeDatabase,
  startShown,
  stopAll,
  writeDatabase,
} from "./lib/page.mjs";

const run = promisify(execFile);

const ok = { status: 200, body: "OK" };
const source = (n) => `https://example.test/list/${n}`;
// Long enough for a locked file's busy wait.
const patient = { timeout: 30000 };

// `total` clips under 未整理; every third card has a second line, so that cards differ in height.
function writeClips(total) {
  removeDatabase();
  return writeDatabase(`
    CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                        time TEXT NOT NULL, classification TEXT, remark TEXT);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${total})
    INSERT INTO clips (text, url, time, classification, remark)
      SELECT 'stored ' || i || CASE WHEN i % 3 = 0 THEN char(10) || 'second line' ELSE '' END,
             'https://example.test/article/' || i, '2026/1/1 10:00:00', '未整理', '' FROM n;
  `);
}

// The list pane: its scroll position, and the cards wholly in view with their tops in the
// window, by their first line.
const paneState = (page) =>
  page.script(`
    let pane = document.querySelector('[role="tablist"]');
    while (getComputedStyle(pane).overflowY !== 'auto') pane = pane.parentElement;
    const view = pane.getBoundingClientRect();
    const cards = [...pane.querySelectorAll('[data-testid="clip-card"]')]
      .map((card) => ({ text: card.querySelector('p').textContent.split('\\n')[0], box: card.getBoundingClientRect() }))
      .filter(({ box }) => box.top >= view.top && box.bottom <= view.bottom)
      .sort((a, b) => a.box.top - b.box.top);
    return { scrollTop: pane.scrollTop, cards: cards.map(({ text, box }) => ({ text, top: box.top })) };`);

const noticeText = (page) =>
  page.script(`return document.querySelector('[data-testid="storage-notice"]')?.textContent ?? null;`);

const scrollPane = (page, to) =>
  page.script(
    `let pane = document.querySelector('[role="tablist"]');
     while (getComputedStyle(pane).overflowY !== 'auto') pane = pane.parentElement;
     pane.scrollTop = arguments[0];`,
    to,
  );

// The pane once it has drawn and measured what arrived: two frames, twice.
async function settled(page) {
  for (let i = 0; i < 2; i++) {
    await page.driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    await delay(100);
  }
  return paneState(page);
}

function assertInPlace(before, now, when) {
  assert.ok(before.cards.length >= 3, `${before.cards.length} cards in view before ${when}`);
  assert.deepEqual(
    now.cards.map((card) => card.text),
    before.cards.map((card) => card.text),
    `the cards in view after ${when}`,
  );
  for (const [i, card] of now.cards.entries()) {
    const moved = card.top - before.cards[i].top;
    assert.ok(Math.abs(moved) <= 1, `"${card.text}" moved ${moved} px after ${when}`);
  }
}

for (const { total, scrollTo } of [
  { total: 40, scrollTo: 1500 },
  { total: 20000, scrollTo: 1000000 },
]) {
  describe(`a list of ${total} clips`, () => {
    let ctx = {};
    after(() => stopAll(ctx));

    test("scrolled down, keeps the cards being read in place while clips arrive; at its top, shows a new clip first", async () => {
      await writeClips(total);
      ctx = await startShown();
      const { page } = ctx;
      await page.until(async () => (await page.countLine()) === `${total} 件のクリップ`, "the stored clips");
      await scrollPane(page, scrollTo);
      const before = await settled(page);
      assert.ok(before.scrollTop > 0, "the pane is scrolled down");

      assert.deepEqual(await postClip(1234, { text: "arrived 1", url: source(1) }, patient), ok);
      await page.until(async () => (await page.detail())?.text === "arrived 1", "the new clip selected");
      await page.until(async () => (await page.countLine()) === `${total + 1} 件のクリップ`, "the new clip counted");
      assertInPlace(before, await settled(page), "one clip");

      const burst = Array.from({ length: 20 }, (_, i) => postClip(1234, { text: `burst ${i + 1}`, url: source(i + 2) }, patient));
      for (const answer of await Promise.all(burst)) assert.deepEqual(answer, ok);
      await page.until(async () => (await page.countLine()) === `${total + 21} 件のクリップ`, "the burst counted");
      assertInPlace(before, await settled(page), "a burst of 20");

      await scrollPane(page, 0);
      await settled(page);
      assert.deepEqual(await postClip(1234, { text: "arrived at the top", url: source(30) }, patient), ok);
      await page.until(async () => (await paneState(page)).cards[0]?.text === "arrived at the top", "the new card at the top");
      assert.equal((await paneState(page)).scrollTop, 0);
    });
  });
}

describe("a clip refused while clips.db is locked", () => {
  let ctx = {};
  after(() => stopAll(ctx));

  test("is not listed nor counted, the notice counts it, and posted again it shows once", async () => {
    await writeClips(3);
    ctx = await startShown();
    const { page } = ctx;
    await page.until(async () => (await page.countLine()) === "3 件のクリップ", "the stored clips");

    const lock = await lockDatabase();
    let refused;
    try {
      refused = await postClip(1234, { text: "refused first", url: source(1) }, patient);
    } finally {
      await lock.release();
    }
    assert.equal(refused.status, 500);
    const notice = await page.until(() => noticeText(page), "the notice");
    assert.ok(notice.includes("⚠️ クリップを保存できませんでした（1 件）"), notice);
    assert.ok(notice.includes("database is locked"), notice);
    assert.equal(await page.countLine(), "3 件のクリップ");
    assert.ok(!(await page.cards()).some((card) => card.text === "refused first"));

    assert.deepEqual(await postClip(1234, { text: "refused first", url: source(1) }, patient), ok);
    await page.until(async () => (await page.countLine()) === "4 件のクリップ", "the clip counted once");
    await page.until(async () => (await page.detail())?.text === "refused first", "the clip selected");
    const cards = await page.cards();
    assert.deepEqual(
      cards.filter((card) => card.text === "refused first").map((card) => card.current),
      [true],
    );
    assert.equal(await page.script(`return document.querySelector('[data-testid="storage-notice"]');`), null);
    assert.deepEqual(await queryDatabase("SELECT count(*) AS n FROM clips WHERE text = 'refused first'"), [{ n: 1 }]);
  });
});

// Pictures of the notice over a list scrolled down, in the window's own size and in a small one.
describe("pictures of the storage notice", () => {
  let ctx = {};
  after(() => stopAll(ctx));

  async function picture(page, name) {
    const file = await page.screenshot(name);
    assert.ok((await colourCount(file)) > 200, `${file} shows the page`);
  }

  async function resize(app, width, height) {
    const window = await app.waitForShown();
    await run("xdotool", ["windowsize", String(window.id), String(width), String(height)], { timeout: 5000 });
    await app.waitForShown();
  }

  test("a clip refused while clips.db is locked, in 1000 × 800 and 1000 × 600", async () => {
    await writeClips(40);
    ctx = await startShown();
    const { app, page } = ctx;
    await page.until(async () => (await page.countLine()) === "40 件のクリップ", "the stored clips");
    await scrollPane(page, 900);
    const lock = await lockDatabase();
    try {
      assert.equal((await postClip(1234, { text: "refused", url: source(1) }, patient)).status, 500);
    } finally {
      await lock.release();
    }
    await page.until(() => noticeText(page), "the notice");
    await picture(page, "notice-refused");
    await resize(app, 1000, 600);
    await picture(page, "notice-refused-small");
    await stopAll(ctx);
    ctx = {};
  });

  test("a clips.db that is no database at start, in 1000 × 600", async () => {
    removeDatabase();
    mkdirSync(configDir, { recursive: true });
    writeFileSync(clipsDb, Buffer.alloc(8192, 0x5a));
    ctx = await startShown();
    const { app, page } = ctx;
    const notice = await page.until(() => noticeText(page), "the notice");
    assert.ok(notice.startsWith("⚠️ クリップを読み込めず、保存もできません"), notice);
    assert.ok(notice.endsWith("file is not a database"), notice);
    await resize(app, 1000, 600);
    await picture(page, "notice-unreadable-small");
    removeDatabase();
  });
});
