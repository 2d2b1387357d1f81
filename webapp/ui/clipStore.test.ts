import { waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../bridge/testing/fakeHost";
import type { ClipRecord } from "../db";
import { ClipStore } from "./clipStore";

const host = installFakeHost();

describe("the clip store", () => {
  it("selects the current record of a card drawn before an edit, and a clip never stored as given", async () => {
    await host().acceptSql();
    host().file().run(`CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
        time TEXT NOT NULL, classification TEXT, remark TEXT);
      INSERT INTO clips (text, url, time, classification, remark) VALUES ('as it was', 'u', 't1', '未整理', '');`);
    const store = new ClipStore();
    const changes: unknown[] = [];
    store.subscribe(() => changes.push(store.getState()));
    store.start(Promise.resolve());
    await waitFor(() => expect(store.getState().selectedClip?.text).toBe("as it was"));
    const drawn = store.getState().clips.all.at(0);

    await store.save(drawn, { ...drawn, text: "as saved", remark: "new remark" });
    const saved = store.getState().selectedClip;
    store.select(null);
    store.select(drawn);
    expect(store.getState().selectedClip).toBe(saved);
    expect(saved).toMatchObject({ id: 1, text: "as saved", remark: "new remark" });

    const unstored: ClipRecord = { text: "unstored", url: "", time: "t2", classification: "未整理", categories: [], remark: "" };
    store.select(unstored);
    expect(store.getState().selectedClip).toBe(unstored);
    // Each change gave a new state; selecting the clip already selected gives none.
    const count = changes.length;
    store.select(unstored);
    expect(changes).toHaveLength(count);
    expect(new Set(changes).size).toBe(count);
  });

  it("tells why a save cannot run: a file that still cannot be opened, a save of the same clip running", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await host().acceptSql();
    let shut = true;
    host().wrap("plugin:sql|load", (load) => (args) => {
      if (shut) throw "unable to open database file";
      return load(args);
    });
    const store = new ClipStore();
    store.start(Promise.resolve());
    await waitFor(() => expect(store.getState().listLoad).toBe("failed"));
    const clip: ClipRecord = { id: 1, text: "t", url: "u", time: "t1", classification: "未整理", categories: [], remark: "" };
    await expect(store.save(clip, clip)).rejects.toBe("unable to open database file");

    shut = false;
    host().file().run(`CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
        time TEXT NOT NULL, classification TEXT, remark TEXT);`);
    const first = store.save(clip, clip);
    await expect(store.save(clip, clip)).rejects.toThrow("このクリップは保存中です。");
    await first;
  });
});
