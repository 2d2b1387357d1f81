import DialogFrame from "./DialogFrame";
import Field from "./Field";

interface PortSettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  inputPort: string;
  setInputPort: (text: string) => void;
  onSave: () => void;
}

// Everything it shows and does belongs to App; the dialog keeps nothing.
export default function PortSettingsDialog({ isOpen, onClose, inputPort, setInputPort, onSave }: PortSettingsDialogProps) {
  if (!isOpen) return null;
  return (
    <DialogFrame
      caption="Settings"
      title="⚙️ ポート設定"
      titleId="port-dialog-heading"
      className="port-dialog"
      onCancel={onClose}
      onSave={onSave}
    >
      <div className="port-dialog-explanation">
        ローカルの HTTP サービスのリッスンポートを変更します。変更後は、ブラウザ拡張機能（プラグイン）の通信ポートも必ず同期してください。
      </div>
      <Field label="リッスンポート：" htmlFor="port-dialog-input" className="port-dialog-field">
        <input
          id="port-dialog-input"
          type="number"
          className="text-field"
          placeholder="例: 9527"
          value={inputPort}
          onChange={(event) => setInputPort(event.target.value)}
        />
      </Field>
    </DialogFrame>
  );
}
