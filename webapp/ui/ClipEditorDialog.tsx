import { useState } from "react";
import {
  selectCategoryNames,
  STATUS_OPTIONS,
  STATUS_UNORGANIZED,
  statusOf,
  trimText,
  uniqueTrimmedNames,
  type ClipRecord,
  type Database,
} from "../db";
import DialogFrame from "./DialogFrame";
import Field from "./Field";
import { useCategories } from "./hooks/useCategories";

interface ClipEditorDialogProps {
  isOpen: boolean;
  onClose: () => void;
  clip: ClipRecord | null;
  // A save of this dialog's input is running.
  saving?: boolean;
  onSave: (clip: ClipRecord) => void;
}

// Both the ASCII and the full-width comma separate names; the ideographic
// comma does not.
function splitCategories(field: string): string[] {
  return uniqueTrimmedNames(field.split(/[,，]/));
}

// The stored names offered as suggestions; without them the dialog works all the same.
async function readCategoryOptions(db: Database): Promise<string[]> {
  return uniqueTrimmedNames(await selectCategoryNames(db));
}
const NO_OPTIONS: string[] = [];

export default function ClipEditorDialog({ isOpen, onClose, clip, saving = false, onSave }: ClipEditorDialogProps) {
  const [text, setText] = useState("");
  const [status, setStatus] = useState<string>(STATUS_UNORGANIZED);
  const [categories, setCategories] = useState("");
  const [remark, setRemark] = useState("");
  // Read whenever the dialog opens or is given another clip.
  const { value: categoryOptions } = useCategories(readCategoryOptions, NO_OPTIONS, { active: isOpen, refresh: clip });

  // The fields are filled from the clip at first and whenever it or the dialog's opening
  // changes, dropping what was typed.
  const [filledFor, setFilledFor] = useState<{ clip: ClipRecord | null; isOpen: boolean } | null>(null);
  if (filledFor?.clip !== clip || filledFor?.isOpen !== isOpen) {
    setFilledFor({ clip, isOpen });
    if (clip) {
      setText(clip.text ?? "");
      setStatus(statusOf(clip));
      setCategories((clip.categories ?? []).join(", "));
      setRemark(clip.remark ?? "");
    }
  }

  if (!isOpen || !clip) return null;

  const save = () => {
    if (trimText(text) === "") {
      window.alert("内容入力は必須です。");
      return;
    }
    onSave({
      ...clip,
      text,
      classification: status,
      categories: splitCategories(categories),
      remark: trimText(remark),
    });
  };

  return (
    <DialogFrame
      caption="Editor"
      title="📝 編集データ"
      titleId="clip-editor-heading"
      wide
      className="clip-editor"
      onCancel={onClose}
      onSave={save}
      saving={saving}
    >
      <Field label="内容：" htmlFor="clip-editor-text">
        <textarea
          id="clip-editor-text"
          rows={5}
          className="text-area clip-editor-content"
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
      </Field>

      <Field label="ステータス：" htmlFor="clip-editor-status">
        <select
          id="clip-editor-status"
          className="text-field"
          value={status}
          onChange={(event) => setStatus(event.target.value)}
        >
          {STATUS_OPTIONS.map((option) => (
            <option key={option} value={option}>
              {option}
            </option>
          ))}
        </select>
      </Field>

      <Field label="分類（複数可）：" htmlFor="clip-editor-categories">
        <input
          id="clip-editor-categories"
          type="text"
          className="text-field"
          placeholder="例：仕事, 調査, アイデア"
          list="category-options"
          value={categories}
          onChange={(event) => setCategories(event.target.value)}
        />
        <div className="clip-editor-hint">カンマ区切りで複数入力できます。</div>
        <datalist id="category-options">
          {categoryOptions.map((name) => (
            <option key={name} value={name} />
          ))}
        </datalist>
      </Field>

      <Field label="備考：" htmlFor="clip-editor-remark">
        <textarea
          id="clip-editor-remark"
          rows={3}
          className="text-area"
          placeholder="関連するメモや注釈を入力してください..."
          value={remark}
          onChange={(event) => setRemark(event.target.value)}
        />
      </Field>
    </DialogFrame>
  );
}
