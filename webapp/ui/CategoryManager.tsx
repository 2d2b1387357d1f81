import { useEffect, useState, type CSSProperties } from "react";
import {
  deleteAllCategories as deleteAllRows,
  deleteCategory as deleteRow,
  insertCategory,
  openDatabase,
  renameCategory,
  selectCategories,
  trimText,
  type CategoryRow,
} from "../db";
import { backButton, panelCard, primaryButton, rowButton, secondaryButton, textField } from "../styles/looks";
import { useLatest } from "./hooks/useLatest";

interface CategoryManagerProps {
  onBack: () => void;
  onChanged: () => void;
}

const view: CSSProperties = { display: "flex", flex: 1, overflowY: "auto", minHeight: 0 };
const headRow: CSSProperties = { display: "flex", justifyContent: "space-between", gap: "10px" };
const heading: CSSProperties = { margin: 0, color: "var(--text-main)" };
const description: CSSProperties = { margin: 0, color: "var(--text-muted)", lineHeight: 1.8 };
const addRow: CSSProperties = { display: "flex", gap: "10px", flexWrap: "wrap", alignItems: "center" };
const { width: _fullWidth, ...textFieldWithoutWidth } = textField;
const newNameInput: CSSProperties = { ...textFieldWithoutWidth, flex: "1 1 280px" };
const listBox: CSSProperties = {
  border: "1px solid var(--line-soft)",
  borderRadius: "14px",
  background: "rgba(255,255,255,0.58)",
  overflow: "hidden",
};
const emptyLine: CSSProperties = { padding: "14px 16px", color: "var(--text-muted)" };
function rowStyle(first: boolean): CSSProperties {
  return {
    display: "flex",
    alignItems: "center",
    justifyContent: "space-between",
    gap: "10px",
    padding: "12px 16px",
    borderTop: first ? "none" : "1px solid rgba(70, 92, 81, 0.1)",
  };
}
const rowName: CSSProperties = { color: "var(--text-main)", fontSize: "14px" };
const renameInput: CSSProperties = {
  flex: 1,
  padding: "8px 10px",
  borderRadius: "10px",
  border: "1px solid var(--line-soft)",
  fontSize: "13px",
};
const rowButtons: CSSProperties = { display: "flex", gap: "8px" };

// The stored categories; none when the file cannot be read.
async function readCategories(): Promise<CategoryRow[]> {
  try {
    return await selectCategories(await openDatabase());
  } catch {
    return [];
  }
}

export default function CategoryManager({ onBack, onChanged }: CategoryManagerProps) {
  const [categoryRows, setCategoryRows] = useState<CategoryRow[]>([]);
  const [newCategoryName, setNewCategoryName] = useState("");
  const [editingId, setEditingId] = useState<number | null>(null);
  const [editingText, setEditingText] = useState("");
  // Routines that finish later look at the edit as it stands then.
  const editingIdRef = useLatest(editingId);

  const endEdit = () => {
    setEditingId(null);
    setEditingText("");
  };

  async function loadCategories() {
    setCategoryRows(await readCategories());
  }

  useEffect(() => {
    void readCategories().then(setCategoryRows);
  }, []);

  async function addCategory() {
    const name = trimText(newCategoryName);
    if (name === "") {
      window.alert("カテゴリ名を入力してください。");
      return;
    }
    if (categoryRows.some((row) => row.text === name)) {
      window.alert("同じカテゴリが既に存在します。");
      return;
    }
    try {
      await insertCategory(await openDatabase(), name);
    } catch {
      window.alert("カテゴリ追加に失敗しました。");
      return;
    }
    await loadCategories();
    onChanged();
    setNewCategoryName("");
  }

  async function deleteCategory(row: CategoryRow) {
    try {
      await deleteRow(await openDatabase(), row.id);
      await loadCategories();
      onChanged();
    } catch {
      window.alert("カテゴリ削除に失敗しました。");
    }
    if (editingIdRef.current === row.id) endEdit();
  }

  function startEditCategory(row: CategoryRow) {
    setEditingId(row.id);
    setEditingText(row.text);
  }

  async function saveCategoryEdit() {
    const id = editingId;
    if (id === null) return;
    const name = trimText(editingText);
    if (name === "") {
      window.alert("カテゴリ名を入力してください。");
      return;
    }
    if (categoryRows.some((row) => row.id !== id && row.text === name)) {
      window.alert("同じカテゴリが既に存在します。");
      return;
    }
    try {
      await renameCategory(await openDatabase(), id, name);
    } catch {
      window.alert("カテゴリ更新に失敗しました。");
      return;
    }
    await loadCategories();
    onChanged();
    endEdit();
  }

  async function deleteAllCategories() {
    try {
      await deleteAllRows(await openDatabase());
    } catch {
      window.alert("カテゴリ全削除に失敗しました。");
      return;
    }
    await loadCategories();
    endEdit();
    onChanged();
  }

  return (
    <div style={view}>
      <div style={panelCard(16)}>
        <div style={headRow}>
          <h2 style={heading}>分類管理</h2>
          <button type="button" style={backButton({ bold: false })} onClick={() => onBack()}>
            ← メニューへ戻る
          </button>
        </div>
        <p style={description}>カテゴリを追加・編集・削除できます。</p>
        <div style={addRow}>
          <input
            type="text"
            style={newNameInput}
            placeholder="新しいカテゴリ名"
            value={newCategoryName}
            onChange={(event) => setNewCategoryName(event.target.value)}
          />
          <button type="button" style={primaryButton({ shadow: false })} onClick={() => void addCategory()}>
            追加
          </button>
          <button type="button" style={secondaryButton} onClick={() => void deleteAllCategories()}>
            全削除
          </button>
        </div>
        <div style={listBox}>
          {categoryRows.length === 0 ? (
            <div style={emptyLine}>カテゴリはまだありません。</div>
          ) : (
            categoryRows.map((row, index) => (
              <div key={row.id} style={rowStyle(index === 0)} data-category-id={row.id}>
                {row.id === editingId ? (
                  <input
                    type="text"
                    aria-label="カテゴリ名"
                    style={renameInput}
                    value={editingText}
                    onChange={(event) => setEditingText(event.target.value)}
                  />
                ) : (
                  <span style={rowName}>{row.text}</span>
                )}
                <div style={rowButtons}>
                  {row.id === editingId ? (
                    <button type="button" style={rowButton("accent")} onClick={() => void saveCategoryEdit()}>
                      保存
                    </button>
                  ) : (
                    <button type="button" style={rowButton("neutral")} onClick={() => startEditCategory(row)}>
                      編集
                    </button>
                  )}
                  <button type="button" style={rowButton("danger")} onClick={() => void deleteCategory(row)}>
                    削除
                  </button>
                </div>
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
