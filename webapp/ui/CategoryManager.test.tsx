import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../bridge/testing/fakeHost";
import { runSchemaSteps } from "../db";
import { openDatabase } from "../db/connection";
import * as statements from "../db/statements";
import CategoryManager from "./CategoryManager";

const host = installFakeHost();
afterEach(() => vi.restoreAllMocks());

async function renderManager(...names: string[]) {
  await host().acceptSql();
  await runSchemaSteps(await openDatabase());
  for (const name of names) host().file().run("INSERT INTO categories (text) VALUES ($1)", [name]);
  host().calls.length = 0;
  const onChanged = vi.fn();
  const onBack = vi.fn();
  render(<CategoryManager onBack={onBack} onChanged={onChanged} />);
  await idle();
  return { onChanged, onBack };
}

const idle = () => waitFor(() => expect(host().pending).toBe(0));
const stored = () => host().rows("SELECT text FROM categories ORDER BY id").map((r) => r.text);
const shown = () => [...document.querySelectorAll("[data-category-id]")].map((row) => row.querySelector("span, input")!);
const rowOf = (name: string) => screen.getByText(name).closest("[data-category-id]") as HTMLElement;
const mockAlert = () => vi.spyOn(window, "alert").mockImplementation(() => undefined);

async function add(name: string) {
  const input = screen.getByPlaceholderText("新しいカテゴリ名");
  await userEvent.clear(input);
  if (name) await userEvent.type(input, name);
  await userEvent.click(screen.getByRole("button", { name: "追加" }));
  await idle();
}

describe("list", () => {
  it("shows the names newest first, or the empty line", async () => {
    await renderManager("old", "new");
    expect(shown().map((e) => e.textContent)).toEqual(["new", "old"]);
    expect(host().callsOf("plugin:sql|select")).toEqual([{ db: "sqlite:clips.db", query: statements.SELECT_CATEGORIES, values: [] }]);
  });

  it("shows the empty line when the list cannot be read", async () => {
    await host().acceptSql();
    render(<CategoryManager onBack={vi.fn()} onChanged={vi.fn()} />);
    await idle();
    expect(screen.getByText("カテゴリはまだありません。")).toBeInTheDocument();
  });
});

describe("add", () => {
  it("stores the trimmed name, empties the input and reports one change", async () => {
    const { onChanged } = await renderManager();
    await add("\u3000仕事 ");
    expect(stored()).toEqual(["仕事"]);
    expect(screen.getByPlaceholderText("新しいカテゴリ名")).toHaveValue("");
    expect(onChanged).toHaveBeenCalledTimes(1);
    // The list, the insert and the reload each load the database afresh.
    expect(host().callsOf("plugin:sql|load")).toHaveLength(3);
  });

  it.each([
    ["\u3000 \t", "カテゴリ名を入力してください。"],
    ["\u3000Work ", "同じカテゴリが既に存在します。"],
  ])("refuses %j with %s, keeping the input", async (typed, message) => {
    const alert = mockAlert();
    const { onChanged } = await renderManager("Work");
    await add(typed);
    expect(alert).toHaveBeenCalledWith(message);
    expect(screen.getByPlaceholderText("新しいカテゴリ名")).toHaveValue(typed);
    expect(onChanged).not.toHaveBeenCalled();
    expect(host().callsOf("plugin:sql|execute")).toEqual([]);
  });

  it("takes names that differ only in case or width as different names", async () => {
    const alert = mockAlert();
    await renderManager("Work");
    await add("work");
    await add("Ｗｏｒｋ");
    expect(alert).not.toHaveBeenCalled();
    expect(stored()).toEqual(["Work", "work", "Ｗｏｒｋ"]);
  });

  it("twice in a row stores the name once; the second is refused by the table", async () => {
    const alert = mockAlert();
    const { onChanged } = await renderManager();
    await userEvent.type(screen.getByPlaceholderText("新しいカテゴリ名"), "twice");
    const button = screen.getByRole("button", { name: "追加" });
    button.click();
    button.click();
    await idle();
    expect(stored()).toEqual(["twice"]);
    expect(alert).toHaveBeenCalledWith("カテゴリ追加に失敗しました。");
    expect(onChanged).toHaveBeenCalledTimes(1);
  });
});

describe("rename", () => {
  it("follows its category across an add and a delete elsewhere, then renames it", async () => {
    const { onChanged } = await renderManager("a", "b", "c");
    await userEvent.click(within(rowOf("b")).getByRole("button", { name: "編集" }));
    const input = screen.getByLabelText("カテゴリ名");
    await userEvent.clear(input);
    await userEvent.type(input, "typed");
    await add("d");
    await userEvent.click(within(rowOf("c")).getByRole("button", { name: "削除" }));
    await idle();
    expect(shown().map((e) => (e.tagName === "INPUT" ? `[${(e as HTMLInputElement).value}]` : e.textContent))).toEqual(["d", "[typed]", "a"]);
    await userEvent.click(screen.getByRole("button", { name: "保存" }));
    await idle();
    expect(stored()).toEqual(["a", "typed", "d"]);
    expect(screen.queryByLabelText("カテゴリ名")).not.toBeInTheDocument();
    expect(onChanged).toHaveBeenCalledTimes(3);
  });

  it("writes an unchanged name again and reports a change", async () => {
    const { onChanged } = await renderManager("a");
    await userEvent.click(screen.getByRole("button", { name: "編集" }));
    await userEvent.click(screen.getByRole("button", { name: "保存" }));
    await idle();
    expect(host().callsOf("plugin:sql|execute").map((a) => [a.query, a.values])).toEqual([[statements.RENAME_CATEGORY, ["a", 1]]]);
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it.each([
    [" ", "カテゴリ名を入力してください。"],
    ["\u3000b", "同じカテゴリが既に存在します。"],
  ])("refuses %j with %s and keeps the edit open", async (typed, message) => {
    const alert = mockAlert();
    await renderManager("a", "b");
    await userEvent.click(within(rowOf("a")).getByRole("button", { name: "編集" }));
    const input = screen.getByLabelText("カテゴリ名");
    await userEvent.clear(input);
    await userEvent.type(input, typed);
    await userEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(alert).toHaveBeenCalledWith(message);
    expect(screen.getByLabelText("カテゴリ名")).toHaveValue(typed);
  });

  it("moves the edit to another row, dropping what was typed", async () => {
    await renderManager("a", "b");
    await userEvent.click(within(rowOf("a")).getByRole("button", { name: "編集" }));
    await userEvent.type(screen.getByLabelText("カテゴリ名"), "xyz");
    await userEvent.click(within(rowOf("b")).getByRole("button", { name: "編集" }));
    expect(screen.getAllByLabelText("カテゴリ名")).toHaveLength(1);
    expect(screen.getByLabelText("カテゴリ名")).toHaveValue("b");
    expect(screen.getByText("a")).toBeInTheDocument();
  });
});

describe("delete", () => {
  it("deletes one without asking, ends an edit on it, and leaves clips' names alone", async () => {
    const confirm = vi.spyOn(window, "confirm");
    const { onChanged } = await renderManager("a", "b");
    host().file().run("INSERT INTO clipcategories (clipid, category) VALUES (1, 'a')");
    await userEvent.click(within(rowOf("a")).getByRole("button", { name: "編集" }));
    await userEvent.click(within(screen.getByLabelText("カテゴリ名").closest("[data-category-id]") as HTMLElement).getByRole("button", { name: "削除" }));
    await idle();
    expect(stored()).toEqual(["b"]);
    expect(screen.queryByLabelText("カテゴリ名")).not.toBeInTheDocument();
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(confirm).not.toHaveBeenCalled();
    expect(host().rows("SELECT category FROM clipcategories")).toEqual([{ category: "a" }]);
  });

  it("deletes all, ends the edit, and new categories still sort newest", async () => {
    const { onChanged } = await renderManager("a", "b");
    await userEvent.click(within(rowOf("a")).getByRole("button", { name: "編集" }));
    await userEvent.click(screen.getByRole("button", { name: "全削除" }));
    await idle();
    expect(screen.getByText("カテゴリはまだありません。")).toBeInTheDocument();
    expect(onChanged).toHaveBeenCalledTimes(1);
    await add("c");
    expect(host().rows("SELECT id, text FROM categories")).toEqual([{ id: 3, text: "c" }]);
  });
});

describe("failures", () => {
  it.each([
    ["add", statements.INSERT_CATEGORY, "カテゴリ追加に失敗しました。"],
    ["delete", statements.DELETE_CATEGORY, "カテゴリ削除に失敗しました。"],
    ["rename", statements.RENAME_CATEGORY, "カテゴリ更新に失敗しました。"],
    ["delete all", statements.DELETE_ALL_CATEGORIES, "カテゴリ全削除に失敗しました。"],
  ])("of %s alerts without detail and reports no change", async (operation, statement, message) => {
    const alert = mockAlert();
    const { onChanged } = await renderManager("a");
    host().failSql((q) => q === statement, "database is locked");
    if (operation === "add") await add("b");
    if (operation === "delete") await userEvent.click(screen.getByRole("button", { name: "削除" }));
    if (operation === "rename") {
      await userEvent.click(screen.getByRole("button", { name: "編集" }));
      await userEvent.click(screen.getByRole("button", { name: "保存" }));
    }
    if (operation === "delete all") {
      await userEvent.click(screen.getByRole("button", { name: "編集" }));
      await userEvent.click(screen.getByRole("button", { name: "全削除" }));
    }
    await idle();
    expect(alert).toHaveBeenCalledWith(message);
    expect(onChanged).not.toHaveBeenCalled();
    expect(stored()).toEqual(["a"]);
    // A failed rename or delete-all keeps the edit open.
    if (operation === "rename" || operation === "delete all") expect(screen.getByLabelText("カテゴリ名")).toHaveValue("a");
    if (operation === "add") expect(screen.getByPlaceholderText("新しいカテゴリ名")).toHaveValue("b");
  });
});
