import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../bridge/testing/fakeHost";
import {
  buildClipRecords,
  countCategories,
  groupCategoryLinks,
  insertClip,
  loadAllClips,
  openDatabase,
  runSchemaSteps,
  saveClip,
  selectCategoryNames,
  type ClipRecord,
} from ".";
import * as statements from "./statements";

const host = installFakeHost();

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}

async function freshDatabase() {
  await host().acceptSql();
  const db = await openDatabase();
  await runSchemaSteps(db);
  return db;
}

function columnsOf(table: string) {
  return host().rows(`PRAGMA table_info(${table})`).map((c) => c.name);
}

describe("statement texts", () => {
  it.each([
    ["CREATE_CATEGORIES_TABLE", ["CREATE TABLE IF NOT EXISTS categories (", "id INTEGER PRIMARY KEY AUTOINCREMENT,", "text TEXT NOT NULL UNIQUE"]],
    [
      "CREATE_CLIPS_TABLE",
      ["CREATE TABLE IF NOT EXISTS clips (", "id INTEGER PRIMARY KEY AUTOINCREMENT,", "text TEXT NOT NULL,", "url TEXT NOT NULL,", "time TEXT NOT NULL,", "classification TEXT,", "remark TEXT"],
    ],
    ["CREATE_CLIPCATEGORIES_TABLE", ["CREATE TABLE IF NOT EXISTS clipcategories (", "id INTEGER PRIMARY KEY AUTOINCREMENT,", "clipid INTEGER NOT NULL,", "category TEXT NOT NULL"]],
  ] as const)("%s has its first line, 12-space column lines and a 10-space closing line", (name, [first, ...columns]) => {
    const expected = [first, ...columns.map((c) => " ".repeat(12) + c), " ".repeat(10) + ");"].join("\n");
    expect(statements[name]).toBe(expected);
  });

  it("keeps the exact texts of the other statements", () => {
    expect(statements.BACKFILL_CLASSIFICATION).toBe(
      "UPDATE clips SET classification = COALESCE(classification, category, '未整理') WHERE classification IS NULL;",
    );
    expect(statements.UPDATE_CLIP).toBe(
      "UPDATE clips SET text = $1, classification = $2, remark = $3 WHERE id = $4 OR (text = $5 AND time = $6)",
    );
    expect(statements.INSERT_CLIP).toBe("INSERT INTO clips (text, url, time, classification, remark) VALUES ($1, $2, $3, $4, $5)");
    expect(statements.COUNT_CATEGORIES).toBe("SELECT COUNT(*) AS count FROM categories");
  });
});

describe("schema steps", () => {
  it("create the three tables on a new file, clips with category as its seventh column", async () => {
    await freshDatabase();
    expect(columnsOf("clips")).toEqual(["id", "text", "url", "time", "classification", "remark", "category"]);
    expect(columnsOf("categories")).toEqual(["id", "text"]);
    expect(columnsOf("clipcategories")).toEqual(["id", "clipid", "category"]);
    expect(host().rows("SELECT * FROM clips")).toEqual([]);
  });

  it("run in order, each addition on its own, and every failure of an addition is dropped", async () => {
    await freshDatabase();
    const db = await openDatabase();
    await runSchemaSteps(db);
    const executed = host().callsOf("plugin:sql|execute").map((a) => a.query);
    const oneStart = [
      statements.CREATE_CATEGORIES_TABLE,
      statements.CREATE_CLIPS_TABLE,
      statements.CREATE_CLIPCATEGORIES_TABLE,
      statements.ADD_CATEGORY_COLUMN,
      statements.ADD_CLASSIFICATION_COLUMN,
      statements.ADD_REMARK_COLUMN,
      statements.BACKFILL_CLASSIFICATION,
    ];
    expect(executed).toEqual([...oneStart, ...oneStart]);
  });

  it("migrate a legacy file: added columns, statuses back-filled from the legacy column", async () => {
    await host().acceptSql();
    host().file().run(`CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL, time TEXT NOT NULL, category TEXT);
      INSERT INTO clips (text, url, time, category) VALUES ('a', 'u', 't1', '整理済み'), ('b', 'u', 't2', NULL), ('c', 'u', 't3', 'その他');`);
    await runSchemaSteps(await openDatabase());
    expect(columnsOf("clips")).toEqual(["id", "text", "url", "time", "category", "classification", "remark"]);
    expect(host().rows("SELECT classification, remark FROM clips ORDER BY id")).toEqual([
      { classification: "整理済み", remark: null },
      { classification: "未整理", remark: null },
      { classification: "その他", remark: null },
    ]);
  });

  it("back-fill only the rows without a status, to the same end state as rewriting every row", async () => {
    await host().acceptSql();
    host().file().run(`CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL, time TEXT NOT NULL, classification TEXT, remark TEXT, category TEXT);
      INSERT INTO clips (text, url, time, classification, category) VALUES
        ('a', 'u', 't1', NULL, '整理済み'), ('b', 'u', 't2', NULL, NULL), ('c', 'u', 't3', '', 'x'),
        ('d', 'u', 't4', 'アーカイブ済み', NULL), ('e', 'u', 't5', 'その他', '整理済み');`);
    const db = await openDatabase();
    await runSchemaSteps(db);
    expect(host().rows("SELECT classification FROM clips ORDER BY id").map((r) => r.classification)).toEqual([
      "整理済み",
      "未整理",
      "",
      "アーカイブ済み",
      "その他",
    ]);
    await expect(db.execute(statements.BACKFILL_CLASSIFICATION)).resolves.toMatchObject({ rowsAffected: 0 });
  });

  it("end the start-up at a failing create or back-fill", async () => {
    await host().acceptSql();
    host().failSql((q) => q === statements.BACKFILL_CLASSIFICATION, "database is locked");
    await expect(runSchemaSteps(await openDatabase())).rejects.toBe("database is locked");
  });
});

describe("loading clips", () => {
  it("groups links in one pass in arrival order, repeats kept", () => {
    const links = groupCategoryLinks([
      { clipid: 2, category: "b" },
      { clipid: 1, category: "a" },
      { clipid: 2, category: "a" },
      { clipid: 2, category: "b" },
    ]);
    expect([...links]).toEqual([
      [2, ["b", "a", "b"]],
      [1, ["a"]],
    ]);
  });

  it("builds records: empty or NULL status reads as 未整理, NULL remark stays null, orphan links ignored", () => {
    const records = buildClipRecords(
      [
        { id: 3, text: "t3", url: "u3", time: "x3", classification: "", remark: null },
        { id: 2, text: "t2", url: "u2", time: "x2", classification: null, remark: "r" },
        { id: 1, text: "t1", url: "u1", time: "x1", classification: "アーカイブ済み", remark: "" },
      ],
      new Map([
        [1, ["n"]],
        [9, ["orphan"]],
      ]),
    );
    expect(records).toEqual([
      { id: 3, text: "t3", url: "u3", time: "x3", classification: "未整理", categories: [], remark: null },
      { id: 2, text: "t2", url: "u2", time: "x2", classification: "未整理", categories: [], remark: "r" },
      { id: 1, text: "t1", url: "u1", time: "x1", classification: "アーカイブ済み", categories: ["n"], remark: "" },
    ]);
  });

  it("reads stored clips newest first with their names in stored order", async () => {
    const db = await freshDatabase();
    expect(await insertClip(db, { text: "first", url: "u", time: "t1" })).toBe(1);
    expect(await insertClip(db, { text: "second", url: "u", time: "t2" })).toBe(2);
    host().file().run("INSERT INTO clipcategories (clipid, category) VALUES (1, 'z'), (2, 'x'), (1, 'a')");
    const clips = await loadAllClips(db);
    expect(clips.map((c) => [c.id, c.text, c.classification, c.categories, c.remark])).toEqual([
      [2, "second", "未整理", ["x"], ""],
      [1, "first", "未整理", ["z", "a"], ""],
    ]);
  });
});

describe("saving a clip", () => {
  const stored = (over: Partial<ClipRecord> = {}): ClipRecord => ({
    id: 1, text: "same", url: "u", time: "t", classification: "整理済み", categories: [], remark: "", ...over,
  });

  it("writes only the row with the id and rewrites its links trimmed, without empties or repeats", async () => {
    const db = await freshDatabase();
    await insertClip(db, { text: "same", url: "u", time: "t" });
    await insertClip(db, { text: "same", url: "u", time: "t" });
    await saveClip(db, stored({ text: "edited", categories: [" b ", "a", "", "b", "\u3000a"], remark: "note" }));
    await saveClip(db, stored({ text: "edited", categories: ["c", "b"], remark: "note" }));
    expect(host().rows("SELECT id, text, classification, remark FROM clips ORDER BY id")).toEqual([
      { id: 1, text: "edited", classification: "整理済み", remark: "note" },
      { id: 2, text: "same", classification: "未整理", remark: "" },
    ]);
    expect(host().rows("SELECT clipid, category FROM clipcategories ORDER BY id")).toEqual([
      { clipid: 1, category: "c" },
      { clipid: 1, category: "b" },
    ]);
  });

  it("matches a clip without id by text and time and writes no links", async () => {
    const db = await freshDatabase();
    await saveClip(db, stored({ id: undefined, classification: "", categories: ["a"] }));
    const update = host().callsOf("plugin:sql|execute").find((a) => a.query === statements.UPDATE_CLIP);
    expect(update?.values).toEqual(["same", "未整理", "", null, "same", "t"]);
    expect(host().callsOf("plugin:sql|execute").some((a) => a.query === statements.INSERT_CLIP_CATEGORY)).toBe(false);
  });

  it("is all or nothing: a failure half-way leaves the old clip with its old links", async () => {
    const db = await freshDatabase();
    await insertClip(db, { text: "old", url: "u", time: "t" });
    await saveClip(db, stored({ text: "old", categories: ["keep1", "keep2"] }));
    let inserted = 0;
    host().failSql((q) => q === statements.INSERT_CLIP_CATEGORY && ++inserted === 2, "database is locked");
    await expect(saveClip(db, stored({ text: "new", categories: ["n1", "n2"] }))).rejects.toBe("database is locked");
    expect(host().rows("SELECT text FROM clips")).toEqual([{ text: "old" }]);
    expect(host().rows("SELECT category FROM clipcategories ORDER BY id")).toEqual([{ category: "keep1" }, { category: "keep2" }]);
    // The connection is usable afterwards: no transaction was left open.
    await insertClip(db, { text: "later", url: "u", time: "t2" });
    expect(host().rows("SELECT COUNT(*) AS n FROM clips")).toEqual([{ n: 2 }]);
  });

  it("lets no other statement on the same file into its transaction", async () => {
    const db = await freshDatabase();
    await insertClip(db, { text: "old", url: "u", time: "t" });
    const { promise: held, resolve: release } = deferred();
    host().wrap("plugin:sql|execute", (execute) => async (args) => {
      if (args.query === statements.DELETE_CLIP_CATEGORIES) await held;
      if (args.query === statements.INSERT_CLIP_CATEGORY) throw "disk I/O error";
      return execute(args);
    });
    const save = saveClip(db, stored({ text: "new", categories: ["n"] }));
    // A clip arriving and another screen's fresh handle, both while the save waits.
    const other = await openDatabase();
    const arriving = insertClip(db, { text: "arrived", url: "u", time: "t2" });
    const counting = countCategories(other);
    release();
    await expect(save).rejects.toBe("disk I/O error");
    await expect(arriving).resolves.toBe(2);
    await expect(counting).resolves.toBe(0);
    expect(host().rows("SELECT id, text FROM clips ORDER BY id")).toEqual([
      { id: 1, text: "old" },
      { id: 2, text: "arrived" },
    ]);
  });
});

describe("statement gate", () => {
  it("sends statements on their own without waiting, and a transaction only after they have answered", async () => {
    const db = await freshDatabase();
    await insertClip(db, { text: "old", url: "u", time: "t" });
    const held = deferred();
    host().wrap("plugin:sql|select", (select) => async (args) => {
      await held.promise;
      return select(args);
    });
    const sent = () => host().calls.slice(-3).map((c) => String(c.args.query));
    const first = countCategories(db);
    const second = selectCategoryNames(db);
    const save = saveClip(db, { id: 1, text: "new", url: "u", time: "t", classification: "", categories: [], remark: "" });
    await vi.waitFor(() => expect(sent()).toContain(statements.SELECT_CATEGORY_NAMES));
    expect(sent()).not.toContain(statements.BEGIN_TRANSACTION);
    held.resolve();
    await Promise.all([first, second, save]);
    expect(host().rows("SELECT text FROM clips")).toEqual([{ text: "new" }]);
  });
});

describe("categories", () => {
  it("counts as a number and lists names newest first", async () => {
    const db = await freshDatabase();
    expect(await countCategories(db)).toBe(0);
    host().file().run("INSERT INTO categories (text) VALUES ('a'), ('b')");
    expect(await countCategories(db)).toBe(2);
    expect(await selectCategoryNames(db)).toEqual(["b", "a"]);
  });
});
