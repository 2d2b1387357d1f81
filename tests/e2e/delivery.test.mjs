// What an answer "OK" promises: the clip is in clips.db. Through a page whose web process ends or
// that is reloaded, a program told to stop while clips arrive, a clips.db that cannot take clips
// for a while, and one that is replaced or deleted while the program runs.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { after, afterEach, describe, test } from "node:test";
import { promisify } from "node:util";

import { App, stopLine } from "./lib/app.mjs";
import { PageSession } from "./lib/driver.mjs";
import { accepts, delay } from "./lib/harness.mjs";
import { postClip } from "./lib/intake.mjs";
import {
  Page,
  clipsDb,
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
const source = (n) => `https://example.test/delivery/${n}`;
// Long enough for a clip that waits for the page to load again, or for a locked file's busy wait.
const patient = { timeout: 30000 };

const storedTexts = async () => (await queryDatabase("SELECT text FROM clips ORDER BY id")).map((r) => r.text);

const notice = (page) =>
  page.script(`return document.querySelector('[data-testid="storage-notice"]')?.textContent ?? null;`);

describe("a page whose web process ends", () => {
  let ctx = {};
  after(() => stopAll(ctx));

  test("is loaded again, and the clips posted meanwhile are stored once and answered OK", async () => {
    removeDatabase();
    ctx = await startShown();
    await ctx.page.until(async () => (await ctx.page.countLine()) === "0 件のクリップ", "the empty list");
    const [dead] = ctx.app.webProcesses();
    assert.ok(dead, "the page has a web process");
    process.kill(dead, "SIGKILL");

    const texts = ["after the crash 1", "after the crash 2", "after the crash 3"];
    const answers = await Promise.all(texts.map((text, i) => postClip(1234, { text, url: source(i) }, patient)));
    assert.deepEqual(answers, [ok, ok, ok]);
    assert.deepEqual((await storedTexts()).sort(), texts);
    assert.match(ctx.app.stderr, /the page's web process ended \(crashed\)/);
    const [alive] = ctx.app.webProcesses();
    assert.ok(alive && alive !== dead, "a new web process holds the page");

    // The new page lists them, from the file and from what it was handed.
    await ctx.page.close();
    ctx.page = new Page(ctx.app, await PageSession.attach(ctx.app));
    await ctx.page.until(async () => (await ctx.page.countLine()) === "3 件のクリップ", "the three clips listed");

    // The web process started after the intake holds none of its sockets: once the program
    // has ended, nothing takes connections on its port.
    assert.deepEqual(await ctx.app.stop(), { code: 0, signal: null });
    assert.equal(await accepts(1234), false);
  });
});

// Posts `clips` clips named `prefix` + n over `connections` connections at once, calling
// `afterOk(oks)` after each "OK"; answers the map text -> status (or the error's name).
async function burst({ prefix, clips, connections, afterOk = () => {} }) {
  const answers = new Map();
  let next = 0;
  let oks = 0;
  const poster = async () => {
    while (next < clips) {
      const n = next++;
      const text = `${prefix}${n}`;
      try {
        answers.set(text, (await postClip(1234, { text, url: source(n) }, patient)).status);
      } catch (error) {
        answers.set(text, error.name);
      }
      if (answers.get(text) === 200) await afterOk(++oks);
    }
  };
  await Promise.all(Array.from({ length: connections }, poster));
  return answers;
}

// What a burst's answers are worth against the rows clips.db holds once the program has ended.
async function assertOkIsOneRow(answers) {
  const stored = await storedTexts();
  const twice = stored.filter((text, i) => stored.indexOf(text) !== i);
  assert.deepEqual(twice, [], "clips stored twice");
  const storedSet = new Set(stored);
  const byStatus = (wanted) => [...answers].filter(([, status]) => status === wanted).map(([text]) => text);
  assert.deepEqual(byStatus(200).filter((text) => !storedSet.has(text)), [], "answered OK, not stored");
  assert.deepEqual(byStatus(503).filter((text) => storedSet.has(text)), [], "answered 503, stored");
  return byStatus;
}

describe("a page reloaded during a burst", () => {
  let ctx = {};
  after(() => stopAll(ctx));

  test('keeps the clips it had for the page loaded after it: no 500, one row per "OK"', async () => {
    removeDatabase();
    ctx = await startShown();
    const { page } = ctx;
    await page.until(async () => (await page.countLine()) === "0 件のクリップ", "the empty list");
    const reloads = [];
    const answers = await burst({
      prefix: "burst across a reload ",
      clips: 400,
      connections: 16,
      async afterOk(oks) {
        if (oks !== 100 && oks !== 250) return;
        // As the context menu's "Reload" does; the script returns before the page goes.
        reloads.push(page.script("setTimeout(() => location.reload(), 0); return true;"));
      },
    });
    assert.equal((await Promise.all(reloads)).length, 2);
    assert.deepEqual(await ctx.app.stop(), { code: 0, signal: null });

    const byStatus = await assertOkIsOneRow(answers);
    assert.deepEqual(byStatus(500), [], "answered 500");
    assert.ok(byStatus(200).length >= 250, JSON.stringify([...answers.values()]));
  });
});

describe("what the page leaves behind when its web process ends or stalls", () => {
  let ctx = {};
  afterEach(async () => {
    await stopAll(ctx);
    ctx = {};
  });

  test("a transaction the page opened dies with it: a clip posted afterwards is in clips.db once the program has ended", async () => {
    removeDatabase();
    ctx = await startShown();
    await ctx.page.until(async () => (await ctx.page.countLine()) === "0 件のクリップ", "the empty list");
    const { session } = ctx.page;
    assert.equal((await session.invoke("plugin:sql|load", { db: "sqlite:clips.db" })).ok, true);
    const begun = await session.invoke("plugin:sql|execute", { db: "sqlite:clips.db", query: "BEGIN IMMEDIATE", values: [] });
    assert.equal(begun.ok, true, JSON.stringify(begun));
    const [web] = ctx.app.webProcesses();
    process.kill(web, "SIGKILL");
    await ctx.page.close();
    ctx.page = undefined;

    assert.deepEqual(await postClip(1234, { text: "after the open transaction", url: source(1) }, patient), ok);
    // Other programs may write meanwhile: nothing holds the file's write lock.
    await writeDatabase("INSERT INTO clips (text, url, time) VALUES ('written from outside', 'u', 't');");
    assert.deepEqual(await ctx.app.stop(), { code: 0, signal: null });
    assert.deepEqual(await storedTexts(), ["after the open transaction", "written from outside"]);
  });

  test('a burst across a web-process kill stores exactly one row per "OK" and none for a 503', async () => {
    removeDatabase();
    ctx = await startShown();
    await ctx.page.until(async () => (await ctx.page.countLine()) === "0 件のクリップ", "the empty list");
    await ctx.page.close();
    ctx.page = undefined;

    const answers = new Map(); // text -> status, or the error's name when nothing came
    let next = 0;
    let killed = false;
    const clips = 400;
    const poster = async () => {
      while (next < clips) {
        const text = `burst across a kill ${next++}`;
        try {
          answers.set(text, (await postClip(1234, { text, url: source(next) }, patient)).status);
        } catch (error) {
          answers.set(text, error.name);
        }
        if (!killed && [...answers.values()].filter((a) => a === 200).length >= 100) {
          killed = true;
          process.kill(ctx.app.webProcesses()[0], "SIGKILL");
        }
      }
    };
    await Promise.all(Array.from({ length: 16 }, poster));
    assert.ok(killed);
    assert.deepEqual(await ctx.app.stop(), { code: 0, signal: null });
    // The events the dead page was running go to the next page; the line on its end says enough.
    assert.doesNotMatch(ctx.app.stderr, /delivering an event/);

    const stored = await storedTexts();
    const twice = stored.filter((text, i) => stored.indexOf(text) !== i);
    assert.deepEqual(twice, [], "clips stored twice");
    const storedSet = new Set(stored);
    const byStatus = (wanted) => [...answers].filter(([, status]) => status === wanted).map(([text]) => text);
    assert.deepEqual(byStatus(200).filter((text) => !storedSet.has(text)), [], "answered OK, not stored");
    assert.deepEqual(byStatus(503).filter((text) => storedSet.has(text)), [], "answered 503, stored");
    assert.ok(byStatus(200).length >= 100, JSON.stringify([...answers.values()]));
  });

  test("a page held still past the wait: every clip answered 503 stays out of clips.db once it runs again", async () => {
    removeDatabase();
    ctx = await startShown();
    await ctx.page.until(async () => (await ctx.page.countLine()) === "0 件のクリップ", "the empty list");
    const [web] = ctx.app.webProcesses();
    process.kill(web, "SIGSTOP");
    let answers;
    try {
      const texts = Array.from({ length: 8 }, (_, i) => `held still ${i}`);
      answers = await Promise.all(texts.map((text, i) => postClip(1234, { text, url: source(i) }, { timeout: 60000 })));
    } finally {
      process.kill(web, "SIGCONT");
    }
    for (const answer of answers) {
      assert.equal(answer.status, 503);
      assert.equal(answer.body, "Failed to deliver the clip: the window did not store the clip within 30 s");
    }
    // The page catches up on what it was handed before it is handed the next clip.
    assert.deepEqual(await postClip(1234, { text: "once it runs again", url: source(9) }, patient), ok);
    await ctx.page.until(async () => (await ctx.page.countLine()) === "1 件のクリップ", "only the clip answered OK listed");
    assert.deepEqual(await storedTexts(), ["once it runs again"]);
  });
});

describe("a program told to stop", () => {
  let ctx = {};
  after(() => stopAll(ctx));

  test("by SIGTERM during a burst stores every clip it answered OK and ends with 0, without a stop line", async () => {
    removeDatabase();
    ctx = await startShown();
    await ctx.page.until(async () => (await ctx.page.countLine()) === "0 件のクリップ", "the empty list");
    await ctx.page.close();
    ctx.page = undefined;

    const answered = new Map(); // text -> answer
    let next = 0;
    let signalled = false;
    const poster = async () => {
      for (;;) {
        const text = `burst clip ${next++}`;
        try {
          answered.set(text, await postClip(1234, { text, url: source(next) }, patient));
        } catch {
          return; // the program has gone
        }
        const oks = [...answered.values()].filter((a) => a.status === 200).length;
        if (!signalled && oks >= 100) {
          signalled = true;
          ctx.app.signal("SIGTERM");
        }
      }
    };
    await Promise.all(Array.from({ length: 8 }, poster));
    const exit = await ctx.app.waitForExit(15000);
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.ok(!ctx.app.stdout.includes(stopLine), "no stop line");

    const stored = new Set(await storedTexts());
    const oks = [...answered].filter(([, a]) => a.status === 200).map(([text]) => text);
    assert.ok(oks.length >= 100);
    assert.deepEqual(
      oks.filter((text) => !stored.has(text)),
      [],
      "clips answered OK but not stored",
    );
    // Whatever was not stored was told so.
    for (const [text, answer] of answered) {
      if (answer.status !== 200) {
        assert.equal(answer.status, 503, text);
        assert.equal(answer.body, "Failed to deliver the clip: the program is stopping");
      }
    }
  });

  for (const signal of ["SIGINT", "SIGHUP"]) {
    test(`by ${signal} waits for the clip it has taken to be stored, then ends with 0 without a stop line`, async () => {
      removeDatabase();
      const app = await App.start();
      ctx.app = app;
      assert.deepEqual(await postClip(1234, { text: `before ${signal}`, url: source(0) }, patient), ok);
      // The page is held still, so the next clip is taken but not stored yet.
      const [web] = app.webProcesses();
      process.kill(web, "SIGSTOP");
      try {
        const answer = postClip(1234, { text: `taken before ${signal}`, url: source(1) }, patient);
        await delay(300);
        app.signal(signal);
        await delay(500);
        assert.equal(app.process.running, true, "the program waits for the clip");
        assert.equal((await postClip(1234, { text: "too late", url: source(2) })).status, 503);
        process.kill(web, "SIGCONT");
        assert.deepEqual(await answer, ok);
      } finally {
        process.kill(web, "SIGCONT");
      }
      assert.deepEqual(await app.waitForExit(15000), { code: 0, signal: null });
      assert.ok(!app.stdout.includes(stopLine));
      assert.deepEqual(await storedTexts(), [`before ${signal}`, `taken before ${signal}`]);
    });
  }
});

// As another program would leave it; root is not stopped by modes, so it gets the immutable flag.
async function keepUnwritable(on) {
  if (process.getuid() !== 0) return chmodSync(clipsDb, on ? 0o444 : 0o644);
  await run("chattr", [on ? "+i" : "-i", clipsDb]);
}

// The page's tables, with the clips table as given, holding one clip.
const fileWithOneClip = (clipsColumns, extra = { columns: "", values: "" }) => `
  CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                      time TEXT NOT NULL, classification TEXT, remark TEXT${clipsColumns});
  CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL UNIQUE);
  CREATE TABLE clipcategories (id INTEGER PRIMARY KEY AUTOINCREMENT, clipid INTEGER NOT NULL,
                               category TEXT NOT NULL);
  INSERT INTO clips (text, url, time, classification, remark${extra.columns})
    VALUES ('kept from before', 'u', 't', '未整理', ''${extra.values});`;

const faults = [
  {
    name: "a clips.db that cannot be written",
    error: "attempt to write a readonly database",
    listed: 1,
    async prepare() {
      await writeDatabase(fileWithOneClip(""));
      await keepUnwritable(true);
    },
    clear: () => keepUnwritable(false),
  },
  {
    name: "a clips.db of garbage bytes",
    error: "file is not a database",
    listed: 0,
    async prepare() {
      mkdirSync(configDir, { recursive: true });
      writeFileSync(clipsDb, Buffer.alloc(8192, 0x5a));
    },
    clear: async () => removeDatabase(),
  },
  {
    name: "a clips.db locked by another program past the wait for it",
    error: "database is locked",
    listed: 0,
    async started() {
      this.lock = await lockDatabase();
    },
    clear() {
      return this.lock.release();
    },
  },
  {
    name: "a clips.db of a newer version with a column it cannot fill",
    error: "NOT NULL constraint failed: clips.origin",
    listed: 1,
    prepare: () =>
      writeDatabase(fileWithOneClip(", origin TEXT NOT NULL", { columns: ", origin", values: ", 'newer'" })),
    clear: () => writeDatabase("ALTER TABLE clips DROP COLUMN origin;"),
  },
];

describe("a clips.db that cannot take clips for a while", () => {
  let ctx = {};
  after(() => stopAll(ctx));

  for (const fault of faults) {
    test(`${fault.name}: error answers and the notice, then clips are stored again once it is cleared`, async (t) => {
      removeDatabase();
      try {
        await fault.prepare?.();
      } catch (error) {
        removeDatabase();
        return t.skip(`the fault cannot be made here: ${error.message}`);
      }
      let cleared = false;
      try {
        ctx = await startShown();
        const { page } = ctx;
        await page.until(async () => (await page.countLine()) === `${fault.listed} 件のクリップ`, "the start-up list");
        await fault.started?.();

        const refused = await postClip(1234, { text: "while it fails", url: source(1) }, patient);
        assert.equal(refused.status, 500);
        assert.ok(refused.body.startsWith("Failed to store the clip: "), refused.body);
        assert.ok(refused.body.includes(fault.error), refused.body);
        const shown = await page.until(async () => (await notice(page))?.includes(fault.error) && notice(page), "the notice");
        assert.ok(shown.includes("クリップを保存できませんでした（1 件）"), shown);
        assert.equal(await page.alertOpen(), false);

        await fault.clear();
        cleared = true;
        assert.deepEqual(await postClip(1234, { text: "once it is cleared", url: source(2) }, patient), ok);
        await page.until(async () => (await notice(page)) === null, "the notice to go");
        const stored = await storedTexts();
        assert.ok(stored.includes("once it is cleared"), JSON.stringify(stored));
        assert.ok(!stored.includes("while it fails"), JSON.stringify(stored));
      } finally {
        if (!cleared) await Promise.resolve(fault.clear()).catch(() => undefined);
        await stopAll(ctx);
        ctx = {};
      }
    });
  }
});

describe("a clips.db replaced or deleted while the program runs", () => {
  let ctx = {};
  after(() => stopAll(ctx));

  test('is given up for the file at the path: the next clips are answered "OK" and are its rows', async () => {
    removeDatabase();
    ctx = await startShown();
    const { page } = ctx;
    await page.until(async () => (await page.countLine()) === "0 件のクリップ", "the empty list");
    assert.deepEqual(await postClip(1234, { text: "before the restore", url: source(1) }, patient), ok);

    // A backup restore or a sync tool: a copy moved over the file.
    const copy = `${clipsDb}.restored`;
    copyFileSync(clipsDb, copy);
    renameSync(copy, clipsDb);
    assert.deepEqual(await postClip(1234, { text: "after the restore", url: source(2) }, patient), ok);
    assert.deepEqual(await postClip(1234, { text: "after the restore 2", url: source(3) }, patient), ok);
    assert.deepEqual(await storedTexts(), ["before the restore", "after the restore", "after the restore 2"]);

    // Deleted: the file is made again, with its tables.
    rmSync(clipsDb);
    assert.deepEqual(await postClip(1234, { text: "after the delete", url: source(4) }, patient), ok);
    assert.deepEqual(await postClip(1234, { text: "after the delete 2", url: source(5) }, patient), ok);
    assert.deepEqual(await storedTexts(), ["after the delete", "after the delete 2"]);
    await page.until(async () => (await notice(page)) === null, "no notice");
  });
});

describe("the editor while clips arrive", () => {
  let ctx = {};
  after(() => stopAll(ctx));

  test("keeps what was typed and saves the clip it was opened on", async () => {
    removeDatabase();
    ctx = await startShown();
    const { page } = ctx;
    assert.deepEqual(await postClip(1234, { text: "being edited", url: source(1) }, patient), ok);
    await page.until(async () => (await page.detail())?.text === "being edited", "the clip selected");
    await page.click("✏️ 編集");
    await page.until(() => page.dialogOpen("📝 編集データ"), "the editor");
    await page.type("#clip-editor-text", "typed by hand");
    await page.type("#clip-editor-remark", "a remark");

    assert.deepEqual(await postClip(1234, { text: "arrived meanwhile", url: source(2) }, patient), ok);
    await page.until(async () => (await page.detail())?.text === "arrived meanwhile", "the new clip selected behind the editor");
    assert.equal(await page.value("#clip-editor-text"), "typed by hand");
    assert.equal(await page.value("#clip-editor-remark"), "a remark");

    await page.click("保存");
    await page.until(async () => !(await page.dialogOpen("📝 編集データ")), "the editor to close");
    assert.deepEqual(await queryDatabase("SELECT id, text, remark FROM clips ORDER BY id"), [
      { id: 1, text: "typed by hand", remark: "a remark" },
      { id: 2, text: "arrived meanwhile", remark: "" },
    ]);
  });
});
