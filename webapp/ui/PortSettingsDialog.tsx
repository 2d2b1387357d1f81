import type { CSSProperties } from "react";
import {
  caption,
  dialogBox,
  fieldLabel,
  overlay,
  primaryButton,
  secondaryButton,
  textField,
} from "../styles/looks";

interface PortSettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  inputPort: string;
  setInputPort: (text: string) => void;
  onSave: () => void;
}

const heading: CSSProperties = { margin: "0 0 16px 0", fontSize: "24px", fontWeight: 700, color: "var(--text-main)" };
const explanation: CSSProperties = {
  fontSize: "13px",
  color: "var(--text-muted)",
  lineHeight: 1.7,
  marginBottom: "22px",
};
const fieldBlock: CSSProperties = { marginBottom: "20px" };
const buttonRow: CSSProperties = { display: "flex", justifyContent: "flex-end", gap: "10px" };

// Everything it shows and does belongs to App; the dialog keeps nothing.
export default function PortSettingsDialog({ isOpen, onClose, inputPort, setInputPort, onSave }: PortSettingsDialogProps) {
  if (!isOpen) return null;
  return (
    <div style={overlay}>
      <div style={dialogBox(420)} role="dialog" aria-modal="true" aria-labelledby="port-dialog-heading">
        <div style={caption}>Settings</div>
        <h3 id="port-dialog-heading" style={heading}>
          ⚙️ ポート設定
        </h3>
        <div style={explanation}>
          ローカルの HTTP サービスのリッスンポートを変更します。変更後は、ブラウザ拡張機能（プラグイン）の通信ポートも必ず同期してください。
        </div>
        <div style={fieldBlock}>
          <label style={fieldLabel} htmlFor="port-dialog-input">
            リッスンポート：
          </label>
          <input
            id="port-dialog-input"
            type="number"
            style={textField}
            placeholder="例: 9527"
            value={inputPort}
            onChange={(event) => setInputPort(event.target.value)}
          />
        </div>
        <div style={buttonRow}>
          <button type="button" style={secondaryButton} onClick={() => onClose()}>
            キャンセル
          </button>
          <button type="button" style={primaryButton({ shadow: true })} onClick={() => onSave()}>
            保存
          </button>
        </div>
      </div>
    </div>
  );
}
