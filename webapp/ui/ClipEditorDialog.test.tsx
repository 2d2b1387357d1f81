import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../bridge/testing/fakeHost";
import { STATUS_OPTIONS, type ClipRecord } from "../db";
import { SELECT_CATEGORY_NAMES } from "../db/statements";
import ClipEditorDialog from "./ClipEditorDialog";

const host = installFakeHost();
afterEach(() => vi.restoreAllMocks());

const stored: ClipRecord = {
  id: 7, text: "clip text", url: "https://example.org/", time: "t", classification: "整理済み", categories: ["a", "b"], remark: "r",
};

async function withCategories(...names: string[]) {
  await host().acceptSql();
  host().file().run("CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL UNIQUE)");
  for (const name of names) host().file().run("INSERT INTO categories (text) VALUES ($1)", [name]);
}

function renderEditor(clip: ClipRecord | null = stored, isOpen = true) {
  const onSave = vi.fn();
  const onClose = vi.fn();
  const view = render(<ClipEditorDialog isOpen={isOpen} onClose={onClose} clip={clip} onSave={onSave} />);
  const rerender = (next: ClipRecord | null, open = isOpen) =>
    view.rerender(<ClipEditorDialog isOpen={open} onClose={onClose} clip={next} onSave={onSave} />);
  return { onSave, onClose, rerender };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const suggestions = () => [...document.querySelectorAll("#category-options option")].map((o) => (o as HTMLOptionElement).value);

function setField(label: string, value: string) {
  fireEvent.change(field(label), { target: { value } });
}

describe("filling the fields", () => {
  it("takes the clip's values, names joined by a comma and a space, and offers the statuses in order", async () => {
    await withCategories();
    renderEditor();
    expect(field("内容：")).toHaveValue("clip text");
    expect(field("ステータス：")).toHaveValue("整理済み");
    expect(field("分類（複数可）：")).toHaveValue("a, b");
    expect(field("備考：")).toHaveValue("r");
    expect([...(field("ステータス：") as unknown as HTMLSelectElement).options].map((o) => o.value)).toEqual([...STATUS_OPTIONS]);
    expect(STATUS_OPTIONS).toEqual(["未整理", "整理済み", "アーカイブ済み"]);
    expect(field("分類（複数可）：")).toHaveAttribute("placeholder", "例：仕事, 調査, アイデア");
    expect(screen.getByText("カンマ区切りで複数入力できます。")).toBeInTheDocument();
    await waitFor(() => expect(host().pending).toBe(0));
  });

  it("refills from a new clip and after reopening, dropping what was typed", async () => {
    await withCategories();
    const { rerender } = renderEditor();
    setField("内容：", "typed");
    const arrived: ClipRecord = { text: "arrived", url: "u", time: "t2", classification: "未整理", categories: [], remark: "" };
    rerender(arrived);
    expect(field("内容：")).toHaveValue("arrived");
    expect(field("分類（複数可）：")).toHaveValue("");
    setField("内容：", "typed again");
    rerender(arrived, false);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    rerender(arrived, true);
    expect(field("内容：")).toHaveValue("arrived");
    await waitFor(() => expect(host().callsOf("plugin:sql|select")).toHaveLength(3));
    await waitFor(() => expect(host().pending).toBe(0));
  });

  it("renders nothing while closed or without a clip, and loads no suggestions while closed", async () => {
    await withCategories("a");
    renderEditor(stored, false);
    await waitFor(() => expect(host().pending).toBe(0));
    expect(host().calls).toEqual([]);
    renderEditor(null, true);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await waitFor(() => expect(host().pending).toBe(0));
  });
});

describe("suggestions", () => {
  it("are the stored names newest first, trimmed, without empties or repeats, each from a fresh load", async () => {
    await withCategories("old", " \u3000new", "", "new\t", "Old", "new");
    renderEditor();
    await waitFor(() => expect(suggestions()).toEqual(["new", "Old", "old"]));
    expect(host().callsOf("plugin:sql|load")).toHaveLength(1);
    expect(host().callsOf("plugin:sql|select")).toEqual([{ db: "sqlite:clips.db", query: SELECT_CATEGORY_NAMES, values: [] }]);
  });

  it("are empty when the names cannot be read, and the dialog works on", async () => {
    await host().acceptSql();
    renderEditor();
    await waitFor(() => expect(host().pending).toBe(0));
    expect(suggestions()).toEqual([]);
    expect(field("内容：")).toHaveValue("clip text");
  });
});

describe("saving", () => {
  it.each([
    ["a, b", ["a", "b"]],
    ["仕事，調査, 仕事 ,  , アイデア,", ["仕事", "調査", "アイデア"]],
    [" ,\u3000， ,", []],
    ["", []],
    ["x、y, z", ["x、y", "z"]],
    ["Tag, tag, ｔａｇ", ["Tag", "tag", "ｔａｇ"]],
  ])("splits %j into %j", async (typed, names) => {
    await withCategories();
    const { onSave } = renderEditor();
    setField("分類（複数可）：", typed);
    await userEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ categories: names }));
    await waitFor(() => expect(host().pending).toBe(0));
  });

  it("hands on the text as typed, the remark trimmed and the clip's own id, url and time", async () => {
    await withCategories();
    const { onSave } = renderEditor();
    setField("内容：", "\n  kept as typed \u3000");
    setField("備考：", " \u3000\n");
    fireEvent.change(field("ステータス："), { target: { value: "アーカイブ済み" } });
    await userEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(onSave).toHaveBeenCalledWith({
      ...stored, text: "\n  kept as typed \u3000", classification: "アーカイブ済み", categories: ["a", "b"], remark: "",
    });
    // The dialog does not close itself.
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await waitFor(() => expect(host().pending).toBe(0));
  });

  it.each(["", " \u3000\t\n\r\u2028\ufeff"])("refuses an empty text %j with an alert", async (text) => {
    await withCategories();
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    const { onSave } = renderEditor();
    setField("内容：", text);
    await userEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(alert).toHaveBeenCalledWith("内容入力は必須です。");
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await waitFor(() => expect(host().pending).toBe(0));
  });

  it("keeps a status outside the three until another is picked", async () => {
    await withCategories();
    const { onSave } = renderEditor({ ...stored, classification: "その他" });
    expect((field("ステータス：") as unknown as HTMLSelectElement).selectedIndex).toBeLessThanOrEqual(0);
    await userEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(onSave).toHaveBeenLastCalledWith(expect.objectContaining({ classification: "その他" }));
    await userEvent.selectOptions(field("ステータス："), "整理済み");
    await userEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(onSave).toHaveBeenLastCalledWith(expect.objectContaining({ classification: "整理済み" }));
    await waitFor(() => expect(host().pending).toBe(0));
  });
});

describe("closing", () => {
  it("happens only through キャンセル: not by the overlay, not by Escape", async () => {
    await withCategories();
    const { onClose, onSave } = renderEditor();
    await userEvent.click(screen.getByRole("dialog").parentElement!);
    await userEvent.keyboard("{Escape}");
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "キャンセル" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onSave).not.toHaveBeenCalled();
    await waitFor(() => expect(host().pending).toBe(0));
  });
});
