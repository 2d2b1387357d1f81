// The list pane and the detail card as the window lays them out: a list longer than its pane
// opens at its top and stays there unless the person scrolls it, cards keep their gaps after an
// edit, and a line longer than the detail card draws at a time keeps its one line.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { App, startLine } from "./lib/app.mjs";
import { PageSession } from "./lib/driver.mjs";
import { delay } from "./lib/harness.mjs";
import { postClip } from "./lib/intake.mjs";
import { Page, removeDatabase, showWindow, stopAll, writeDatabase } from "./lib/page.mjs";

const ok = { status: 200, body: "OK" };
const statuses = ["未整理", "整理済み", "アーカイブ済み"];
const stored = 39;

// Thirteen clips under each tab, every card two lines of text.
async function writeClips() {
  removeDatabase();
  await writeDatabase(`
    CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                        time TEXT NOT NULL, classification TEXT, remark TEXT, category TEXT);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${stored})
    INSERT INTO clips (text, url, time, classification, remark)
      SELECT 'クリップ ' || i || ' — a clip long enough to take two lines of its card in the list pane, and more',
             'https://example.test/article/' || i, '2026/1/1 10:00:' || printf('%02d', i),
             CASE i % 3 ${statuses.map((s, i) => `WHEN ${i} THEN '${s}'`).join(" ")} END, '' FROM n;
  `);
}

// The list pane as it stands: its scroll position and height, where the tab bar and the count
// line stand in it, and the drawn cards top to bottom with their boxes.
const paneState = (page) =>
  page.script(`
    let pane = document.querySelector('[role="tablist"]');
    while (getComputedStyle(pane).overflowY !== 'auto') pane = pane.parentElement;
    const top = pane.getBoundingClientRect().top + pane.clientTop;
    const place = (element) => {
      const box = element.getBoundingClientRect();
      return { top: box.top - top, bottom: box.bottom - top };
    };
    const count = [...pane.querySelectorAll('div')].find((d) => / 件のクリップ$/.test(d.textContent) && d.children.length === 0);
    return {
      scrollTop: pane.scrollTop,
      clientHeight: pane.clientHeight,
      scrollHeight: pane.scrollHeight,
      tabs: place(pane.querySelector('[role="tablist"]')),
      count: { text: count.textContent, ...place(count) },
      cards: [...pane.querySelectorAll('[data-testid="clip-card"]')]
        .map((card) => ({ text: card.querySelector('p').textContent, ...place(card) }))
        .sort((a, b) => a.top - b.top),
    };`);

// The page after it has drawn what it had to draw: two frames, twice, so that cards measured in
// one frame are placed in the next.
async function settled(page) {
  for (let i = 0; i < 2; i++) {
    await page.driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    await delay(100);
  }
  return paneState(page);
}

function assertAtTop(state, count, when) {
  assert.equal(state.count.text, `${count} 件のクリップ`, when);
  assert.equal(state.scrollTop, 0, `the pane is scrolled ${state.scrollTop} px ${when}`);
  assert.ok(state.tabs.top > 0 && state.count.bottom < state.clientHeight, `tab bar and count line in view ${when}`);
  assert.ok(state.scrollHeight > state.clientHeight, `the list is longer than its pane ${when}`);
}

function assertGaps(cards, when) {
  assert.ok(cards.length > 5, `${cards.length} cards drawn ${when}`);
  for (let i = 1; i < cards.length; i++) {
    const gap = cards[i].top - cards[i - 1].bottom;
    assert.ok(Math.abs(gap - 12) < 0.5, `${gap} px between "${cards[i - 1].text}" and "${cards[i].text}" ${when}`);
  }
}

describe("a list longer than its pane", () => {
  let ctx = {};

  before(writeClips);
  after(() => stopAll(ctx));

  test("opens at its top, with the tab bar and the count line in view, hidden and when shown", async () => {
    ctx.app = await App.start();
    await ctx.app.waitForStdout(startLine(1234));
    ctx.page = new Page(ctx.app, await PageSession.attach(ctx.app));
    const { page } = ctx;
    await page.until(async () => (await page.cards())[0]?.current, "the newest card selected");
    const hidden = await paneState(page);
    assert.equal(hidden.scrollTop, 0, `the hidden pane is scrolled ${hidden.scrollTop} px`);

    await showWindow(ctx.app);
    await page.until(async () => (await paneState(page)).clientHeight > 0, "the pane laid out");
    const shown = await settled(page);
    assertAtTop(shown, 13, "once shown");
    assert.equal(shown.cards[0].text.startsWith(`クリップ ${stored} `), true, shown.cards[0].text);
    assertGaps(shown.cards, "once shown");
  });

  test("stays at its top after a reload, a burst of clips and a switch of tabs", async () => {
    const { page } = ctx;
    await page.script("location.reload();");
    await page.until(async () => (await page.cards())[0]?.current, "the reloaded list");
    assertAtTop(await settled(page), 13, "after a reload");

    const burst = await Promise.all(
      [1, 2, 3, 4, 5].map((n) => postClip(1234, { text: `burst clip ${n}`, url: `https://example.test/burst/${n}` })),
    );
    assert.deepEqual(burst, Array(5).fill(ok));
    await page.until(async () => (await page.countLine()) === "18 件のクリップ", "the burst in the list");
    assertAtTop(await settled(page), 18, "after a burst of clips");

    await page.clickTab("整理済み");
    assertAtTop(await settled(page), 13, "under 整理済み");
    await page.clickTab("未整理");
    assertAtTop(await settled(page), 18, "back under 未整理");
  });

  test("keeps its cards 12 px apart after saved edits", async () => {
    const { page } = ctx;
    for (const [what, edit] of [
      ["a remark", () => page.type("#clip-editor-remark", "a remark only")],
      ["a status", () => page.choose("#clip-editor-status", "アーカイブ済み")],
    ]) {
      // The second card, in view below the first.
      const target = (await page.cards())[1].text;
      await page.clickCard(target);
      await page.until(async () => (await page.detail())?.text === target, "the clip selected");
      assertGaps((await settled(page)).cards, `before saving ${what}`);
      await page.click("✏️ 編集");
      await page.until(() => page.dialogOpen("📝 編集データ"), "the editor");
      await edit();
      await page.click("保存");
      await page.until(async () => !(await page.dialogOpen("📝 編集データ")), "the editor to close");
      const after = await settled(page);
      assertGaps(after.cards, `after saving ${what}`);
      assert.equal(after.scrollTop, 0);
    }
    assert.equal(await page.countLine(), "17 件のクリップ");
  });
});

describe("a line longer than the detail card draws at a time", () => {
  let ctx = {};

  before(removeDatabase);
  after(() => stopAll(ctx));

  test("keeps its one line, words whole, alone and between other lines", async () => {
    const app = await App.start();
    ctx.app = app;
    await app.waitForStdout(startLine(1234));
    await showWindow(app);
    ctx.page = new Page(app, await PageSession.attach(app));
    const { page } = ctx;

    let line = "";
    for (let n = 1; line.length < 40000; n++) line += `w${n} `;
    line = line.slice(0, 40000);
    // The lines before it fill most of the first piece drawn, which ends after the last of them.
    const head = Array.from({ length: 500 }, (_, i) => `line ${i + 1} before the long one`).join("\n");
    for (const text of [line, `${head}\n${line}\nafter it\n\nand a last line`]) {
      assert.deepEqual(await postClip(1234, { text, url: "https://example.test/long" }), ok);
      await page.until(async () => (await page.detail())?.text === text, "the whole clip in the detail card");
      const rendered = await page.script(
        'return document.querySelector(\'[data-testid="clip-detail-text"]\').innerText;',
      );
      // WebKit's innerText ends a text drawn in several blocks with a line break after the last
      // block, which nothing on screen stands for.
      const lines = rendered.split("\n");
      if (text !== line && lines.at(-1) === "") lines.pop();
      assert.deepEqual(lines, text.split("\n"));
    }
  });
});
