import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../bridge/testing/fakeHost";
import { BACKFILL_CLASSIFICATION, INSERT_CLIP, SELECT_ALL_CLIPS, UPDATE_CLIP } from "../db/statements";
import { renderApp, settle, startApp } from "./testing/startApp";

const host = installFakeHost();
const NOW = new Date(2026, 0, 2, 3, 4, 5);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function seedClips() {
  host().file().run(`CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
      time TEXT NOT NULL, classification TEXT, remark TEXT);
    CREATE TABLE clipcategories (id INTEGER PRIMARY KEY AUTOINCREMENT, clipid INTEGER NOT NULL, category TEXT NOT NULL);
    INSERT INTO clips (text, url, time, classification, remark) VALUES
      ('older clip', 'https://a.example/', 't1', '整理済み', ''),
      ('newest clip', 'https://b.example/', 't2', NULL, 'note');
    INSERT INTO clipcategories (clipid, category) VALUES (2, 'work'), (2, 'idea');`);
}

const detailText = () => screen.getByText("⏰ 登録時間：", { exact: false });
const clipRows = () => host().rows("SELECT id, text, url, time, classification, remark FROM clips ORDER BY id");

describe("start-up", () => {
  it("on a new file shows the host's port, an empty list and no selection", async () => {
    await host().acceptSql();
    await startApp(host());
    expect(screen.getByText("Port: 1234")).toBeInTheDocument();
    await screen.findByText("0 件のクリップ");
    expect(screen.getByText("データがありません。")).toBeInTheDocument();
    expect(screen.getByText("左側のリストから項目を選択してください")).toBeInTheDocument();
    expect(host().rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")).toEqual([
      { name: "categories" },
      { name: "clipcategories" },
      { name: "clips" },
    ]);
    // The header: tile, title, tagline and settings button.
    expect(screen.getByText("📥")).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 1, name: "Snipfold" })).toBeInTheDocument();
    expect(screen.getByText("Quick capture for web clips")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "⚙️ 設定" })).toBeInTheDocument();
  });

  it("with stored clips lists them newest first and selects the newest", async () => {
    await host().acceptSql();
    seedClips();
    await startApp(host());
    await screen.findByText("1 件のクリップ");
    expect(detailText()).toHaveTextContent("⏰ 登録時間：t2");
    expect(screen.getByText("work")).toBeInTheDocument();
    expect(screen.getByText("idea")).toBeInTheDocument();
    expect(screen.getByText("note")).toBeInTheDocument();
  });

  it("keeps port 9527 when the port is not answered, and still opens the database", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await host().acceptSql();
    host().on("get_current_port", () => {
      throw "Command get_current_port not found";
    });
    await startApp(host());
    expect(consoleError).toHaveBeenCalledWith("🚨 ポート取得失敗:", "Command get_current_port not found");
    expect(screen.getByText("Port: 9527")).toBeInTheDocument();
    expect(host().callsOf("plugin:sql|load")).toHaveLength(1);
  });

  it.each([
    ["been answered", (port: ReturnType<typeof deferred<number>>) => port.resolve(1234)],
    ["failed", (port: ReturnType<typeof deferred<number>>) => port.reject("Command get_current_port not found")],
  ])("opens the database only once the port's question has %s", async (_, end) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await host().acceptSql();
    seedClips();
    const port = deferred<number>();
    host().on("get_current_port", () => port.promise);
    renderApp(host());
    await waitFor(() => expect(host().callsOf("get_current_port")).toHaveLength(1));
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 50)));
    expect(host().calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith("plugin:sql"))).toEqual([]);

    end(port);
    await settle(host(), () => expect(detailText()).toHaveTextContent("⏰ 登録時間：t2"));
    const commands = host().calls.map((call) => call.cmd);
    expect(commands.indexOf("plugin:sql|load")).toBeGreaterThan(commands.indexOf("get_current_port"));
    expect(host().callsOf("plugin:sql|load")).toHaveLength(1);
  });

  it("reports a failed load on the console and keeps the list as it was", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await host().acceptSql();
    host().failSql((q) => q === SELECT_ALL_CLIPS, "database disk image is malformed");
    renderApp(host());
    await waitFor(() =>
      expect(consoleError).toHaveBeenCalledWith("🚨 データベース取り込み失敗しました:", "database disk image is malformed"),
    );
    await screen.findByText("0 件のクリップ");
  });

  it("lists the stored clips when a schema step cannot write the file, and says that clips cannot be stored", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await host().acceptSql();
    seedClips();
    host().failSql((q) => q === BACKFILL_CLASSIFICATION, "attempt to write a readonly database");
    await startApp(host());
    await screen.findByText("1 件のクリップ");
    expect(detailText()).toHaveTextContent("⏰ 登録時間：t2");
    expect(consoleError).toHaveBeenCalledWith("🚨 データベース取り込み失敗しました:", "attempt to write a readonly database");
    expect(screen.getByRole("status")).toHaveTextContent(/^⚠️ 新しいクリップを保存できませんattempt to write a readonly database$/);
  });

  it.each([
    {
      trouble: "a file that cannot be opened",
      setUp: () =>
        host().on("plugin:sql|load", () => {
          throw "unable to open database file";
        }),
      notice: ["⚠️ クリップを読み込めず、保存もできません", "unable to open database file"],
    },
    {
      trouble: "a full disk: no table could be made, so none can be read",
      setUp: () =>
        host()
          .failSql((q) => q.startsWith("CREATE TABLE"), "database or disk is full")
          .failSql((q) => q === SELECT_ALL_CLIPS, "no such table: clips"),
      notice: [
        "⚠️ 保存済みのクリップを読み込めませんでした",
        "no such table: clips",
        "⚠️ 新しいクリップを保存できません",
        "database or disk is full",
      ],
    },
  ])("says what does not work with $trouble, with the database's message", async ({ setUp, notice }) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await host().acceptSql();
    setUp();
    renderApp(host());
    const parts = () => [...document.querySelectorAll(".storage-notice-heading, .storage-notice-detail")];
    await waitFor(() => expect(parts().map((part) => part.textContent)).toEqual(notice));
    // What could not be read is not said to be empty.
    expect(screen.getByText("0 件のクリップ")).toBeInTheDocument();
    expect(screen.queryByText("データがありません。")).not.toBeInTheDocument();
  });

  it("says nothing of the list's size until the stored clips have been read", async () => {
    await host().acceptSql();
    seedClips();
    const held = deferred();
    host().wrap("plugin:sql|select", (select) => async (args) => {
      if (args.query === SELECT_ALL_CLIPS) await held.promise;
      return select(args);
    });
    renderApp(host());
    await waitFor(() => expect(host().callsOf("plugin:sql|select")).toHaveLength(1));
    expect(screen.getByText("読み込み中…")).toBeInTheDocument();
    expect(screen.queryByText(/件のクリップ/)).not.toBeInTheDocument();
    expect(screen.queryByText("データがありません。")).not.toBeInTheDocument();
    held.resolve();
    await screen.findByText("1 件のクリップ");
    expect(screen.queryByText("読み込み中…")).not.toBeInTheDocument();
  });
});

describe("a received clip's delivery", () => {
  it("is inserted under its number, a failed insert is reported with its error, and a clip handed over twice is stored once", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await host().acceptSql();
    host().on("report_clip", () => null);
    await startApp(host());
    act(() => host().emit("new-clip", { text: "stored", url: "u", delivery: 5 }));
    await settle(host(), () => expect(clipRows().map((r) => r.text)).toEqual(["stored"]));
    expect(host().callsOf("plugin:sql|execute").filter((a) => a.query === INSERT_CLIP).map((a) => a.delivery)).toEqual([5]);
    // The host learns of the commit from its database, not from the page.
    expect(host().callsOf("report_clip")).toEqual([]);

    host().failSql((q) => q === INSERT_CLIP, "attempt to write a readonly database");
    act(() => host().emit("new-clip", { text: "refused", url: "u", delivery: 6 }));
    await settle(host(), () => expect(host().callsOf("report_clip")).toEqual([{ delivery: 6, error: "attempt to write a readonly database" }]));

    act(() => host().emit("new-clip", { text: "stored", url: "u", delivery: 5 }));
    await settle(host());
    expect(host().callsOf("report_clip")).toHaveLength(1);
    expect(clipRows().map((r) => r.text)).toEqual(["stored"]);
    // The refused clip is not listed: only the stored one is.
    await screen.findByText("1 件のクリップ");
    expect(screen.queryByText("refused")).not.toBeInTheDocument();
  });

  it("whose sender the host has answered already is neither stored nor shown", async () => {
    await host().acceptSql();
    await startApp(host());
    host().answerWithoutPage(7);
    act(() => host().emit("new-clip", { text: "answered without the page", url: "u", delivery: 7 }));
    await settle(host(), () => expect(host().callsOf("plugin:sql|execute").some((a) => a.delivery === 7)).toBe(true));
    act(() => host().emit("new-clip", { text: "still awaited", url: "u", delivery: 8 }));
    await settle(host(), () => expect(clipRows().map((r) => r.text)).toEqual(["still awaited"]));
    await screen.findByText("1 件のクリップ");
    expect(screen.queryByText("answered without the page")).not.toBeInTheDocument();
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
  });
});

describe("the storage notice", () => {
  it("tells a burst of clips that cannot be stored once and lists none of them, asks nothing, and goes once a clip is stored", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    await host().acceptSql();
    host().on("report_clip", () => null);
    await startApp(host());
    let locked = true;
    host().failSql((q) => locked && q === INSERT_CLIP, "database is locked");
    act(() => {
      for (const n of [1, 2, 3]) host().emit("new-clip", { text: `clip ${n}`, url: "u", delivery: n });
    });
    await settle(host(), () => expect(host().callsOf("report_clip")).toHaveLength(3));
    const [notice, ...more] = screen.getAllByRole("status");
    expect(more).toEqual([]);
    expect(notice).toHaveTextContent("⚠️ クリップを保存できませんでした（3 件）");
    expect(notice).toHaveTextContent("database is locked");
    expect(alert).not.toHaveBeenCalled();
    expect(screen.getByText("0 件のクリップ")).toBeInTheDocument();
    expect(screen.queryByText(/^clip \d$/)).not.toBeInTheDocument();
    expect(screen.getByText("左側のリストから項目を選択してください")).toBeInTheDocument();

    // Sent again once the file takes clips: each is listed once.
    locked = false;
    act(() => {
      for (const n of [1, 2, 3]) host().emit("new-clip", { text: `clip ${n}`, url: "u", delivery: 10 + n });
    });
    await settle(host(), () => expect(screen.queryByRole("status")).not.toBeInTheDocument());
    expect(clipRows().map((r) => r.text)).toEqual(["clip 1", "clip 2", "clip 3"]);
    await screen.findByText("3 件のクリップ");
    expect(screen.getAllByText(/^clip \d$/, { selector: "p" }).map((e) => e.textContent)).toEqual(["clip 3", "clip 2", "clip 1"]);
    expect(document.querySelector("[aria-current]")).toHaveTextContent("clip 3");
  });

  it.each([
    { trouble: "cannot be opened", error: "unable to open database file", shut: "plugin:sql|load" },
    { trouble: "is locked", error: "database is locked", shut: "plugin:sql|select" },
  ])("while clips.db $trouble at start; a clip that opens it later lists the clips stored in it", async ({ error, shut: cmd }) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await host().acceptSql();
    seedClips();
    host().on("report_clip", () => null);
    let shut = true;
    host().wrap(cmd, (next) => (args) => {
      if (shut) throw error;
      return next(args);
    });
    if (cmd === "plugin:sql|select") host().failSql(() => shut, error);
    renderApp(host());
    const notice = await screen.findByRole("status");
    expect(notice).toHaveTextContent("⚠️ クリップを読み込めず、保存もできません");
    expect(notice).toHaveTextContent(error);

    act(() => host().emit("new-clip", { text: "while shut", url: "u", delivery: 1 }));
    await settle(host(), () => expect(host().callsOf("report_clip")).toEqual([{ delivery: 1, error }]));
    expect(screen.getByRole("status")).toHaveTextContent("（1 件）");
    expect(screen.getByText("0 件のクリップ")).toBeInTheDocument();

    shut = false;
    act(() => host().emit("new-clip", { text: "opened again", url: "u", delivery: 2 }));
    await settle(host(), () => expect(clipRows().map((r) => r.text)).toEqual(["older clip", "newest clip", "opened again"]));
    expect(host().callsOf("report_clip")).toHaveLength(1);
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
    await screen.findByText("2 件のクリップ");
    expect(screen.getAllByText(/opened again|newest clip/, { selector: "p" }).map((e) => e.textContent)).toEqual([
      "opened again",
      "newest clip",
    ]);
    expect(document.querySelector("[aria-current]")).toHaveTextContent("opened again");
  });
});

describe("a received clip", () => {
  it("is stored with the local date-and-time text, put first and selected", async () => {
    await host().acceptSql();
    seedClips();
    await startApp(host());
    act(() => host().emit("new-clip", { text: "fresh", url: "https://c.example/" }));
    const time = NOW.toLocaleString();
    await settle(host(), () => expect(detailText()).toHaveTextContent(`⏰ 登録時間：${time}`));
    expect(clipRows().at(-1)).toEqual({ id: 3, text: "fresh", url: "https://c.example/", time, classification: "未整理", remark: "" });
    await screen.findByText("2 件のクリップ");
    const first = screen.getAllByText(/fresh|newest clip/)[0];
    expect(first).toHaveTextContent("fresh");
  });

  it("before the database is ready waits for the schema and is stored, not lost from the list", async () => {
    await host().acceptSql();
    const port = deferred<number>();
    host().on("get_current_port", () => port.promise);
    renderApp(host());
    await waitFor(() => expect(host().listenerCount("new-clip")).toBe(1));
    act(() => host().emit("new-clip", { text: "early", url: "u" }));
    port.resolve(1234);
    await settle(host(), () => expect(screen.getByText("1 件のクリップ")).toBeInTheDocument());
    expect(clipRows()).toEqual([{ id: 1, text: "early", url: "u", time: NOW.toLocaleString(), classification: "未整理", remark: "" }]);
    expect(detailText()).toHaveTextContent(NOW.toLocaleString());
  });

  it("while the start-up load runs stays in front of the loaded clips", async () => {
    await host().acceptSql();
    seedClips();
    const held = deferred();
    host().wrap("plugin:sql|select", (select) => async (args) => {
      if (args.query === SELECT_ALL_CLIPS) await held.promise;
      return select(args);
    });
    renderApp(host());
    await waitFor(() => expect(host().callsOf("plugin:sql|select")).toHaveLength(1));
    act(() => host().emit("new-clip", { text: "meanwhile", url: "u" }));
    held.resolve();
    await settle(host(), () => expect(host().callsOf("plugin:sql|execute").some((a) => a.query === INSERT_CLIP)).toBe(true));
    await screen.findByText("2 件のクリップ");
    expect(screen.getAllByText(/meanwhile|newest clip/).map((e) => e.textContent)[0]).toBe("meanwhile");
    expect(detailText()).toHaveTextContent(NOW.toLocaleString());
    expect(clipRows().map((r) => r.id)).toEqual([1, 2, 3]);
  });

  it("whose insert fails is logged and not listed", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await host().acceptSql();
    await startApp(host());
    host().failSql((q) => q === INSERT_CLIP, "database is locked");
    act(() => host().emit("new-clip", { text: "unstored", url: "u" }));
    await waitFor(() => expect(consoleError).toHaveBeenCalledWith("🚨 データベース書き込み失敗:", "database is locked"));
    await settle(host());
    expect(screen.getByText("0 件のクリップ")).toBeInTheDocument();
    expect(screen.queryByText("unstored")).not.toBeInTheDocument();
    expect(clipRows()).toEqual([]);
  });
});

describe("the subscription", () => {
  it("is removed when App unmounts, also when the answer comes after the unmount", async () => {
    await host().acceptSql();
    const answer = deferred<number>();
    host().acceptEvents();
    host().wrap("plugin:event|listen", (listen) => async (args) => {
      await answer.promise;
      return listen(args);
    });
    const view = renderApp(host());
    view.unmount();
    answer.resolve(0);
    await waitFor(() => expect(host().callsOf("plugin:event|unlisten")).toHaveLength(1));
    expect(host().listenerCount("new-clip")).toBe(0);
    await settle(host());

    const again = await startApp(host());
    again.unmount();
    await waitFor(() => expect(host().listenerCount("new-clip")).toBe(0));
    await settle(host());
  });
});

describe("saving an edit", () => {
  async function openEditor() {
    await userEvent.click(screen.getByRole("button", { name: "✏️ 編集" }));
    return screen.getByRole("dialog");
  }

  it("stores text, status, names and remark, keeps the clip's place, selects it and closes the editor", async () => {
    await host().acceptSql();
    seedClips();
    await startApp(host());
    const dialog = await openEditor();
    await settle(host());
    const text = within(dialog).getByLabelText("内容：");
    await userEvent.clear(text);
    await userEvent.type(text, "edited text");
    await userEvent.selectOptions(within(dialog).getByLabelText("ステータス："), "整理済み");
    const names = within(dialog).getByLabelText("分類（複数可）：");
    await userEvent.clear(names);
    await userEvent.type(names, "b, a，b");
    await userEvent.type(within(dialog).getByLabelText("備考："), " more ");
    await userEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await settle(host(), () => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());

    expect(clipRows()[1]).toMatchObject({ id: 2, text: "edited text", classification: "整理済み", remark: "note more" });
    expect(host().rows("SELECT clipid, category FROM clipcategories ORDER BY id")).toEqual([
      { clipid: 2, category: "b" },
      { clipid: 2, category: "a" },
    ]);
    // Now under 整理済み, where it stands first, ahead of the older clip.
    await userEvent.click(screen.getByRole("tab", { name: "整理済み" }));
    expect(screen.getAllByText(/edited text|older clip/).map((e) => e.textContent)).toEqual(["edited text", "older clip", "edited text"]);
    expect(screen.getByText("note more")).toBeInTheDocument();
  });

  it("keeps the clip it was opened on and what was typed while a clip arrives", async () => {
    await host().acceptSql();
    seedClips();
    await startApp(host());
    const dialog = await openEditor();
    await settle(host());
    const text = within(dialog).getByLabelText("内容：");
    await userEvent.clear(text);
    await userEvent.type(text, "typed while a clip arrives");

    act(() => host().emit("new-clip", { text: "arrived", url: "u", delivery: 1 }));
    await settle(host(), () => expect(clipRows().map((r) => r.text)).toContain("arrived"));
    expect(within(dialog).getByLabelText("内容：")).toHaveValue("typed while a clip arrives");
    expect(detailText()).toHaveTextContent(NOW.toLocaleString());

    await userEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await settle(host(), () => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(clipRows().map((r) => [r.id, r.text])).toEqual([
      [1, "older clip"],
      [2, "typed while a clip arrives"],
      [3, "arrived"],
    ]);
    expect(detailText()).toHaveTextContent("⏰ 登録時間：t2");
  });

  it("that fails alerts, keeps the editor's input and the list, and leaves the file as it was", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    await host().acceptSql();
    seedClips();
    await startApp(host());
    const dialog = await openEditor();
    await settle(host());
    const names = within(dialog).getByLabelText("分類（複数可）：");
    await userEvent.clear(names);
    await userEvent.type(names, "x");
    host().failSql((q) => q === "COMMIT", "database is locked");
    await userEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await settle(host(), () => expect(alert).toHaveBeenCalledWith("保存失敗しました: database is locked"));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(within(dialog).getByLabelText("分類（複数可）：")).toHaveValue("x");
    expect(within(dialog).getByRole("button", { name: "保存" })).toBeEnabled();
    expect(screen.getByText("work")).toBeInTheDocument();
    expect(host().rows("SELECT category FROM clipcategories ORDER BY id")).toEqual([{ category: "work" }, { category: "idea" }]);
  });

  it("cannot be started again while it runs: 保存 is disabled until it has answered", async () => {
    await host().acceptSql();
    seedClips();
    await startApp(host());
    const dialog = await openEditor();
    await settle(host());
    const held = deferred();
    host().wrap("plugin:sql|execute", (execute) => async (args) => {
      if (args.query === UPDATE_CLIP) await held.promise;
      return execute(args);
    });
    const save = within(dialog).getByRole("button", { name: "保存" });
    fireEvent.click(save);
    await waitFor(() => expect(save).toBeDisabled());
    fireEvent.click(save);
    held.resolve();
    await settle(host(), () => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(host().callsOf("plugin:sql|execute").filter((a) => a.query === UPDATE_CLIP)).toHaveLength(1);
    expect(host().rows("SELECT category FROM clipcategories ORDER BY id")).toEqual([{ category: "work" }, { category: "idea" }]);
  });
});
