import { describe, expect, it, vi } from "vitest";
import { invoke, listen, openUrl, SqlDatabase } from ".";
import { rowsFromAnswer } from "./sql";
import { installFakeHost } from "./testing/fakeHost";

const host = installFakeHost();

describe("invoke", () => {
  it("hands the arguments to the page runtime and defaults to an empty object", async () => {
    host().on("cmd", () => 7);
    await expect(invoke("cmd", { newPort: 1500, nested: { a: [1] } })).resolves.toBe(7);
    await invoke("cmd");
    expect(host().callsOf("cmd")).toEqual([{ newPort: 1500, nested: { a: [1] } }, {}]);
  });

  it("hands the error value on unchanged", async () => {
    host().on("cmd", () => {
      throw "Command cmd not allowed by ACL";
    });
    await expect(invoke("cmd")).rejects.toBe("Command cmd not allowed by ACL");
  });
});

describe("listen", () => {
  it("subscribes with target Any, delivers events, and on unsubscribe drops the handler before unlistening", async () => {
    host().acceptEvents();
    const handler = vi.fn();
    const unlisten = await listen("new-clip", handler);
    const [subscription] = host().callsOf("plugin:event|listen");
    expect(subscription).toEqual({ event: "new-clip", target: { kind: "Any" }, handler: expect.any(Number) });

    host().emit("new-clip", { text: "a", url: "u" });
    expect(handler).toHaveBeenCalledWith({ event: "new-clip", id: 1, payload: { text: "a", url: "u" } });

    // The unlisten answer is held back: an event emitted meanwhile must not arrive.
    let release!: () => void;
    host().on("plugin:event|unlisten", () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const done = unlisten();
    await vi.waitFor(() => expect(host().callsOf("plugin:event|unlisten")).toEqual([{ event: "new-clip", eventId: 1 }]));
    host().emit("new-clip", { text: "b", url: "u" });
    release();
    await done;
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("drops the handler's registration when the subscription fails", async () => {
    host().on("plugin:event|listen", () => {
      throw "refused";
    });
    const unregister = vi.spyOn(host().runtime, "unregisterCallback");
    await expect(listen("new-clip", vi.fn())).rejects.toBe("refused");
    expect(unregister).toHaveBeenCalledTimes(1);
  });
});

describe("SqlDatabase", () => {
  it("loads, executes and selects through the SQL bridge with the answered identifier", async () => {
    await host().acceptSql();
    const db = await SqlDatabase.load("sqlite:clips.db");
    expect(db.path).toBe("sqlite:clips.db");
    await db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
    await expect(db.execute("INSERT INTO t (v) VALUES ($1)", ["x"])).resolves.toEqual({ rowsAffected: 1, lastInsertId: 1 });
    await expect(db.execute("INSERT INTO t (v) VALUES ($1)", [null])).resolves.toEqual({ rowsAffected: 1, lastInsertId: 2 });
    // A second load of the same string gives a handle that reaches the same file.
    const again = await SqlDatabase.load("sqlite:clips.db");
    await expect(again.select("SELECT id, v FROM t WHERE id >= $1", [1])).resolves.toEqual([
      { id: 1, v: "x" },
      { id: 2, v: null },
    ]);
    expect(host().callsOf("plugin:sql|select")).toEqual([
      { db: "sqlite:clips.db", query: "SELECT id, v FROM t WHERE id >= $1", values: [1] },
    ]);
    await db.select("SELECT 1");
    expect(host().callsOf("plugin:sql|select")[1].values).toEqual([]);
  });

  it("turns the host's columns and rows into the row objects a select gave before", () => {
    const long = "長い😀".repeat(300_000);
    const answer = {
      columns: ["id", "text", "url", "remark", "__proto__", "id"],
      rows: [
        [2, long, "", null, "p", 20],
        [1, "𠮷😀\u0000\n", "u", "", null, 10],
      ],
    };
    // What JSON.parse made of the same rows sent as objects.
    const before = JSON.parse(
      JSON.stringify([
        { id: 20, text: long, url: "", remark: null, ["__proto__"]: "p" },
        { id: 10, text: "𠮷😀\u0000\n", url: "u", remark: "", ["__proto__"]: null },
      ]),
    );
    const rows = rowsFromAnswer<Record<string, unknown>>(answer);
    expect(rows).toEqual(before);
    expect(rows.map((row) => Object.keys(row))).toEqual(before.map((row: object) => Object.keys(row)));
    expect(Object.getPrototypeOf(rows[0])).toBe(Object.prototype);
    expect(rowsFromAnswer({ columns: ["n"], rows: [] })).toEqual([]);
  });

  it("get makes no call, and close names the identifier", async () => {
    host().on("plugin:sql|close", () => null);
    const db = SqlDatabase.get("sqlite:other.db");
    expect(host().calls).toEqual([]);
    await db.close();
    await db.close("sqlite:third.db");
    expect(host().callsOf("plugin:sql|close")).toEqual([{ db: "sqlite:other.db" }, { db: "sqlite:third.db" }]);
  });

  it("hands a failing statement's error text on", async () => {
    await host().acceptSql();
    const db = await SqlDatabase.load("sqlite:clips.db");
    await expect(db.select("SELECT * FROM missing")).rejects.toMatch(/no such table: missing/);
  });
});

describe("openUrl", () => {
  it("names only the address", async () => {
    host().on("plugin:opener|open_url", () => null);
    await openUrl("https://example.org/");
    expect(host().callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.org/" }]);
  });
});
