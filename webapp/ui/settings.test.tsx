import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../bridge/testing/fakeHost";
import { COUNT_CATEGORIES } from "../db/statements";
import AboutScreen from "./AboutScreen";
import { EXTENSION_HELP_URL } from "./links";
import { settle, startApp } from "./testing/startApp";

const host = installFakeHost();
afterEach(() => vi.restoreAllMocks());

const REMINDER =
  "⚠️ ポート番号を変更した場合は、ブラウザ拡張機能（プラグイン）の設定ポートも同時に変更してください。そうしないと、データを受信できなくなります。";

async function startWithCategories(...names: string[]) {
  await host().acceptSql();
  await startApp(host());
  for (const name of names) host().file().run("INSERT INTO categories (text) VALUES ($1)", [name]);
}

async function openSettings() {
  await userEvent.click(screen.getByRole("button", { name: "⚙️ 設定" }));
  await settle(host());
}

const tile = (title: string) => screen.getByText(title, { selector: "strong" }).closest("button")!;

describe("port dialog and savePort", () => {
  function typePort(text: string) {
    fireEvent.change(screen.getByLabelText("リッスンポート："), { target: { value: text } });
  }

  it.each([
    ["65535", 65535],
    ["1024", 1024],
    ["9527.5", 9527],
  ])("takes %j as port %d", async (typed, port) => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    await startWithCategories();
    host().on("change_port", (args) => `ポート番号を ${args.newPort} に変更しました`);
    await userEvent.click(screen.getByText("Port: 1234"));
    typePort(typed);
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "保存" }));
    await settle(host(), () => expect(alert).toHaveBeenCalled());
    expect(host().callsOf("change_port")).toEqual([{ newPort: port }]);
    expect(alert).toHaveBeenCalledWith(`ポート番号を ${port} に変更しました\n\n${REMINDER}`);
    expect(screen.getByText(`Port: ${port}`)).toBeInTheDocument();
    // The dialog stays open with the text as typed.
    expect(screen.getByLabelText("リッスンポート：")).toHaveValue(Number(typed));
  });

  it.each(["65536", "1023", "", "1e4", "-2000"])("refuses %j", async (typed) => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    await startWithCategories();
    await userEvent.click(screen.getByText("Port: 1234"));
    typePort(typed);
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "保存" }));
    expect(alert).toHaveBeenCalledWith("ポート指定が不正です (1024 - 65535)");
    expect(host().callsOf("change_port")).toEqual([]);
  });

  it("shows the host's refusal and changes nothing", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    await startWithCategories();
    host().on("change_port", () => {
      throw "Address already in use (os error 98)";
    });
    await userEvent.click(screen.getByText("Port: 1234"));
    typePort("2000");
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "保存" }));
    await settle(host(), () => expect(alert).toHaveBeenCalledWith("ポート変更失敗: Address already in use (os error 98)"));
    expect(screen.getByText("Port: 1234")).toBeInTheDocument();
  });

  it("keeps the typed text across cancel and reopening, while the pill and the tile keep the port", async () => {
    await startWithCategories();
    await openSettings();
    await userEvent.click(tile("Port設定"));
    expect(screen.getByLabelText("リッスンポート：")).toHaveValue(1234);
    typePort("4321");
    await userEvent.click(screen.getByRole("button", { name: "キャンセル" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByText("Port: 1234")).toBeInTheDocument();
    expect(screen.getByText("現在: 1234")).toBeInTheDocument();
    // The menu beneath is as it was.
    expect(screen.getByRole("heading", { name: "⚙️ 設定メニュー" })).toBeInTheDocument();
    await userEvent.click(screen.getByText("Port: 1234"));
    expect(screen.getByLabelText("リッスンポート：")).toHaveValue(4321);
  });

  it("after a change from the port tile shows the main view under the open dialog", async () => {
    vi.spyOn(window, "alert").mockImplementation(() => undefined);
    await startWithCategories();
    host().on("change_port", () => "ポート番号は変更されていません");
    await openSettings();
    await userEvent.click(tile("Port設定"));
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "保存" }));
    await settle(host(), () => expect(screen.queryByRole("heading", { name: "⚙️ 設定メニュー" })).not.toBeInTheDocument());
    await screen.findByText("0 件のクリップ");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });
});

describe("settings menu", () => {
  it("shows the four tiles in order with the port and a freshly loaded count", async () => {
    await startWithCategories("a", "b");
    const loadsBefore = host().callsOf("plugin:sql|load").length;
    await openSettings();
    const tiles = within(screen.getByText("プラグイン追加").closest("div")!).getAllByRole("button");
    expect(tiles.map((t) => t.textContent)).toEqual([
      "プラグイン追加ブラウザ拡張機能（プラグイン）の追加方法は、公式ドキュメントをご参照ください。",
      "Port設定現在: 1234",
      "分類管理2 件のカテゴリ",
      "Snipfoldについてアプリ情報",
    ]);
    expect(host().callsOf("plugin:sql|load")).toHaveLength(loadsBefore + 1);
    expect(host().callsOf("plugin:sql|select").at(-1)?.query).toBe(COUNT_CATEGORIES);
    expect(screen.getByText("メニューから設定項目を選択してください。")).toBeInTheDocument();
  });

  it("shows 0 categories when the count cannot be read", async () => {
    await startWithCategories("a");
    host().failSql((q) => q === COUNT_CATEGORIES, "database is locked");
    await openSettings();
    expect(screen.getByText("0 件のカテゴリ")).toBeInTheDocument();
  });

  it("counts again on return from the category manager, and the header button leaves a sub-screen in place", async () => {
    await startWithCategories();
    await openSettings();
    await userEvent.click(tile("分類管理"));
    await settle(host());
    await userEvent.type(screen.getByPlaceholderText("新しいカテゴリ名"), "new");
    await userEvent.click(screen.getByRole("button", { name: "追加" }));
    await settle(host(), () => expect(screen.getByText("new")).toBeInTheDocument());
    await userEvent.click(screen.getByRole("button", { name: "⚙️ 設定" }));
    expect(screen.getByRole("heading", { name: "分類管理" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "← メニューへ戻る" }));
    await settle(host(), () => expect(screen.getByText("1 件のカテゴリ")).toBeInTheDocument());
  });

  it("goes back to the main view, which starts on the first tab again", async () => {
    await startWithCategories();
    await userEvent.click(screen.getByRole("tab", { name: "整理済み" }));
    await openSettings();
    await userEvent.click(screen.getByRole("button", { name: "← 戻る" }));
    expect(screen.getByRole("tab", { name: "未整理" })).toHaveAttribute("aria-selected", "true");
  });

  it("opens the extension help page, and reports a failure on the console and then by alert", async () => {
    const order: string[] = [];
    vi.spyOn(console, "error").mockImplementation((...args) => void order.push(`console ${args.join(" ")}`));
    vi.spyOn(window, "alert").mockImplementation((text) => void order.push(`alert ${text}`));
    await startWithCategories();
    host().on("plugin:opener|open_url", () => null);
    await openSettings();
    await userEvent.click(tile("プラグイン追加"));
    await settle(host());
    expect(host().callsOf("plugin:opener|open_url")).toEqual([{ url: EXTENSION_HELP_URL }]);
    expect(EXTENSION_HELP_URL).toMatch(/^https:\/\//);
    expect(order).toEqual([]);

    host().on("plugin:opener|open_url", () => {
      throw "Not allowed to open url";
    });
    await userEvent.click(tile("プラグイン追加"));
    await settle(host(), () => expect(order).toHaveLength(2));
    expect(order).toEqual([
      "console 打开浏览器失败: Not allowed to open url",
      "alert マイページを開けませんでした。アプリを再起動して再試行してください。",
    ]);
  });
});

describe("about screen", () => {
  function renderAbout(port = 1234) {
    const onBack = vi.fn();
    render(<AboutScreen onBack={onBack} currentPort={port} />);
    return onBack;
  }

  it("shows version 1.0.0, the port, and six diagnostics lines with the loaded count", async () => {
    await host().acceptSql();
    host().file().run("CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL UNIQUE); INSERT INTO categories (text) VALUES ('a'), ('b'), ('c')");
    const onBack = renderAbout(9527);
    expect(screen.getByRole("heading", { name: "Snipfoldについて" })).toBeInTheDocument();
    expect(screen.getByText("Version: 1.0.0")).toBeInTheDocument();
    expect(screen.getByText("Current Port: 9527")).toBeInTheDocument();
    expect(screen.getByText("Quick capture for web clips.")).toBeInTheDocument();
    const diagnostics = () => document.querySelector("pre")!.textContent;
    await waitFor(() => expect(diagnostics()).toContain("カスタムカテゴリ: 3"));
    expect(diagnostics()).toBe(
      ["アプリ名: Snipfold", "バージョン: 1.0.0", "現在のポート: 9527", "カスタムカテゴリ: 3", `UA: ${navigator.userAgent}`, `Language: ${navigator.language}`].join("\n"),
    );
    expect(host().callsOf("plugin:sql|select")).toHaveLength(1);
    await userEvent.click(screen.getByRole("button", { name: "← メニューへ戻る" }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("copies the text shown, with count 0 when it cannot be read, and alerts the outcome", async () => {
    await host().acceptSql();
    host().failSql(() => true, "no such table: categories");
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    renderAbout();
    await userEvent.click(screen.getByRole("button", { name: "診断情報をコピー" }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("診断情報をコピーしました。"));
    const copied: string = writeText.mock.calls[0][0];
    expect(copied.split("\n")).toHaveLength(6);
    expect(copied).toContain("カスタムカテゴリ: 0");
    expect(copied.endsWith("\n")).toBe(false);

    writeText.mockRejectedValue(new DOMException("denied", "NotAllowedError"));
    await userEvent.click(screen.getByRole("button", { name: "診断情報をコピー" }));
    await waitFor(() => expect(alert).toHaveBeenLastCalledWith("コピーに失敗しました。"));
  });
});
