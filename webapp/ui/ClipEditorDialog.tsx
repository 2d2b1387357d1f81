import { useEffect, useState, type CSSProperties } from "react";
import {
  openDatabase,
  selectCategoryNames,
  STATUS_ARCHIVED,
  STATUS_ORGANIZED,
  STATUS_UNORGANIZED,
  statusOf,
  trimText,
  uniqueTrimmedNames,
  type ClipRecord,
} from "../db";
import {
  caption,
  dialogBox,
  fieldLabel,
  overlay,
  primaryButton,
  secondaryButton,
  textArea,
  textField,
} from "../styles/looks";

export const STATUS_OPTIONS = [STATUS_UNORGANIZED, STATUS_ORGANIZED, STATUS_ARCHIVED] as const;

interface ClipEditorDialogProps {
  isOpen: boolean;
  onClose: () => void;
  clip: ClipRecord | null;
  onSave: (clip: ClipRecord) => void;
}

// Both the ASCII and the full-width comma separate names; the ideographic
// comma does not.
function splitCategories(field: string): string[] {
  return uniqueTrimmedNames(field.split(/[,，]/));
}

// The stored names offered as suggestions; without them the dialog works all the same.
async function readCategoryOptions(): Promise<string[]> {
  try {
    return uniqueTrimmedNames(await selectCategoryNames(await openDatabase()));
  } catch {
    return [];
  }
}

const box: CSSProperties = { ...dialogBox(560), display: "flex", flexDirection: "column", gap: "18px" };
const heading: CSSProperties = { margin: 0, fontSize: "24px", fontWeight: 700, color: "var(--text-main)" };
const contentArea: CSSProperties = { ...textArea, minHeight: "144px" };
const hint: CSSProperties = { fontSize: "11px", color: "var(--text-soft)", marginTop: "6px" };
const buttonRow: CSSProperties = { display: "flex", justifyContent: "flex-end", gap: "10px", marginTop: "8px" };

export default function ClipEditorDialog({ isOpen, onClose, clip, onSave }: ClipEditorDialogProps) {
  const [text, setText] = useState("");
  const [status, setStatus] = useState<string>(STATUS_UNORGANIZED);
  const [categories, setCategories] = useState("");
  const [remark, setRemark] = useState("");
  const [categoryOptions, setCategoryOptions] = useState<string[]>([]);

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

  useEffect(() => {
    if (!isOpen) return;
    void readCategoryOptions().then(setCategoryOptions);
  }, [clip, isOpen]);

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
    <div style={overlay}>
      <div style={box} role="dialog" aria-modal="true" aria-labelledby="clip-editor-heading">
        <div>
          <div style={caption}>Editor</div>
          <h3 id="clip-editor-heading" style={heading}>
            📝 編集データ
          </h3>
        </div>

        <div>
          <label style={fieldLabel} htmlFor="clip-editor-text">
            内容：
          </label>
          <textarea
            id="clip-editor-text"
            rows={5}
            style={contentArea}
            value={text}
            onChange={(event) => setText(event.target.value)}
          />
        </div>

        <div>
          <label style={fieldLabel} htmlFor="clip-editor-status">
            ステータス：
          </label>
          <select
            id="clip-editor-status"
            style={textField}
            value={status}
            onChange={(event) => setStatus(event.target.value)}
          >
            {STATUS_OPTIONS.map((option) => (
              <option key={option} value={option}>
                {option}
              </option>
            ))}
          </select>
        </div>

        <div>
          <label style={fieldLabel} htmlFor="clip-editor-categories">
            分類（複数可）：
          </label>
          <input
            id="clip-editor-categories"
            type="text"
            style={textField}
            placeholder="例：仕事, 調査, アイデア"
            list="category-options"
            value={categories}
            onChange={(event) => setCategories(event.target.value)}
          />
          <div style={hint}>カンマ区切りで複数入力できます。</div>
          <datalist id="category-options">
            {categoryOptions.map((name) => (
              <option key={name} value={name} />
            ))}
          </datalist>
        </div>

        <div>
          <label style={fieldLabel} htmlFor="clip-editor-remark">
            備考：
          </label>
          <textarea
            id="clip-editor-remark"
            rows={3}
            style={textArea}
            placeholder="関連するメモや注釈を入力してください..."
            value={remark}
            onChange={(event) => setRemark(event.target.value)}
          />
        </div>

        <div style={buttonRow}>
          <button type="button" style={secondaryButton} onClick={() => onClose()}>
            キャンセル
          </button>
          <button type="button" style={primaryButton({ shadow: true })} onClick={save}>
            保存
          </button>
        </div>
      </div>
    </div>
  );
}
