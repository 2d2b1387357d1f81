import { createFocusTrap } from "focus-trap";
import { useEffect, useRef, useState, type ReactNode } from "react";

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
// What it holds scrolls between the title and the buttons when the window is too low for it
// all, so the buttons are always in view. The page beneath is made inert by App; here Tab goes
// round the dialog's own controls, and once the dialog closes the control that opened it has
// the focus again. Nothing in the dialog takes the focus when it opens.
export default function DialogFrame({ caption, title, titleId, wide = false, className, onCancel, onSave, saving = false, children }: DialogFrameProps) {
  const overlayRef = useRef<HTMLDivElement>(null);
  // What had the focus before the dialog was drawn: the page beneath turns inert with the same
  // render, and may lose its focus before any effect runs.
  const [opener] = useState(() => document.activeElement);

  useEffect(() => {
    const overlay = overlayRef.current;
    if (!overlay) return;
    const trap = createFocusTrap(overlay, {
      initialFocus: false,
      escapeDeactivates: false,
      clickOutsideDeactivates: false,
      allowOutsideClick: true,
      setReturnFocus: () => (opener instanceof HTMLElement && opener.isConnected ? opener : false),
      // Every control of a dialog is shown; the webview's own layout decides nothing here, and
      // a test document without layout holds the same controls.
      tabbableOptions: { displayCheck: "none" },
    });
    trap.activate();
    return () => {
      trap.deactivate();
    };
  }, [opener]);

  return (
    <div className="overlay" ref={overlayRef}>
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
        <div className="dialog-body">{children}</div>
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
