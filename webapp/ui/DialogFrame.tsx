import type { ReactNode } from "react";

interface DialogFrameProps {
  // The small line above the title.
  caption: string;
  title: string;
  titleId: string;
  wide?: boolean;
  // The dialog's own class, for how it lays out what it holds.
  className: string;
  onCancel: () => void;
  onSave: () => void;
  // 保存 is disabled while what it started runs.
  saving?: boolean;
  children: ReactNode;
}

// A modal dialog over the window: caption and title, what the dialog holds, and its
// キャンセル and 保存 buttons. Only キャンセル closes it; the overlay and Escape do not.
export default function DialogFrame({ caption, title, titleId, wide = false, className, onCancel, onSave, saving = false, children }: DialogFrameProps) {
  return (
    <div className="overlay">
      <div
        className={`dialog-box${wide ? " dialog-box--wide" : ""} ${className}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="dialog-head">
          <div className="caption">{caption}</div>
          <h3 id={titleId} className="dialog-title">
            {title}
          </h3>
        </div>
        {children}
        <div className="dialog-buttons">
          <button type="button" className="button button-secondary" onClick={() => onCancel()}>
            キャンセル
          </button>
          <button
            type="button"
            className="button button-primary button-primary--raised"
            disabled={saving}
            onClick={() => onSave()}
          >
            保存
          </button>
        </div>
      </div>
    </div>
  );
}
