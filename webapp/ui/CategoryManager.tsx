import { useState } from "react";
import {
  deleteAllCategories as deleteAllRows,
  deleteCategory as deleteRow,
  insertCategory,
  renameCategory,
  selectCategories,
  trimText,
  type CategoryRow,
} from "../db";
import { useCategories } from "./hooks/useCategories";
import { useLatest } from "./hooks/useLatest";

interface CategoryManagerProps {
  onBack: () => void;
  onChanged: () => void;
}

const NO_ROWS: CategoryRow[] = [];

export default function CategoryManager({ onBack, onChanged }: CategoryManagerProps) {
  // The stored categories, newest first; none when the file cannot be read.
  const { value: categoryRows, reload: loadCategories, change } = useCategories(selectCategories, NO_ROWS);
  const [newCategoryName, setNewCategoryName] = useState("");
  const [editingId, setEditingId] = useState<number | null>(null);
  const [editingText, setEditingText] = useState("");
  // Routines that finish later look at the edit as it stands then.
  const editingIdRef = useLatest(editingId);

  const endEdit = () => {
    setEditingId(null);
    setEditingText("");
  };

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
      await change((db) => insertCategory(db, name));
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
      await change((db) => deleteRow(db, row.id));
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
      await change((db) => renameCategory(db, id, name));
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
      await change(deleteAllRows);
    } catch {
      window.alert("カテゴリ全削除に失敗しました。");
      return;
    }
    await loadCategories();
    endEdit();
    onChanged();
  }

  return (
    <div className="panel-view">
      <div className="panel-card">
        <div className="panel-head">
          <h2 className="panel-heading">分類管理</h2>
          <button type="button" className="button button-secondary button-back" onClick={() => onBack()}>
            ← メニューへ戻る
          </button>
        </div>
        <p className="category-description">カテゴリを追加・編集・削除できます。</p>
        <div className="category-add-row">
          <input
            type="text"
            className="text-field category-new-name"
            placeholder="新しいカテゴリ名"
            value={newCategoryName}
            onChange={(event) => setNewCategoryName(event.target.value)}
          />
          <button type="button" className="button button-primary" onClick={() => void addCategory()}>
            追加
          </button>
          <button type="button" className="button button-secondary" onClick={() => void deleteAllCategories()}>
            全削除
          </button>
        </div>
        <div className="category-list">
          {categoryRows.length === 0 ? (
            <div className="category-empty">カテゴリはまだありません。</div>
          ) : (
            categoryRows.map((row) => (
              <div key={row.id} className="category-row" data-category-id={row.id}>
                {row.id === editingId ? (
                  <input
                    type="text"
                    aria-label="カテゴリ名"
                    className="category-rename-input"
                    value={editingText}
                    onChange={(event) => setEditingText(event.target.value)}
                  />
                ) : (
                  <span className="category-name">{row.text}</span>
                )}
                <div className="category-row-buttons">
                  {row.id === editingId ? (
                    <button type="button" className="row-button row-button--accent" onClick={() => void saveCategoryEdit()}>
                      保存
                    </button>
                  ) : (
                    <button type="button" className="row-button row-button--neutral" onClick={() => startEditCategory(row)}>
                      編集
                    </button>
                  )}
                  <button type="button" className="row-button row-button--danger" onClick={() => void deleteCategory(row)}>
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
