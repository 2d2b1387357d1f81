import { useState, type CSSProperties, type MouseEvent } from "react";
import { openUrl } from "../bridge";
import type { ClipRecord } from "../db";
import ClipBrowser from "./ClipBrowser";
import ClipEditorDialog from "./ClipEditorDialog";
import { useClips, type ClipPayload } from "./hooks/useClips";
import { useCurrentPort } from "./hooks/useCurrentPort";
import { useHostEvent } from "./hooks/useHostEvent";
import { EXTENSION_HELP_URL } from "./links";
import PortSettingsDialog from "./PortSettingsDialog";
import SettingsMenu from "./SettingsMenu";
import StorageNotice from "./StorageNotice";

const PORT_REMINDER =
  "⚠️ ポート番号を変更した場合は、ブラウザ拡張機能（プラグイン）の設定ポートも同時に変更してください。そうしないと、データを受信できなくなります。";

const root: CSSProperties = {
  display: "flex",
  flexDirection: "column",
  height: "100vh",
  fontFamily: '"Segoe UI", "Noto Sans JP", sans-serif',
  background: "transparent",
  color: "var(--text-main)",
  overflow: "hidden",
  padding: "22px",
};
const header: CSSProperties = {
  display: "flex",
  justifyContent: "space-between",
  alignItems: "center",
  padding: "16px 22px",
  background: "linear-gradient(135deg, rgba(255,253,249,0.9), rgba(248,242,232,0.88))",
  border: "1px solid var(--line-soft)",
  borderRadius: "24px",
  boxShadow: "var(--shadow-sm)",
  backdropFilter: "blur(14px)",
  marginBottom: "18px",
};
const headerLeft: CSSProperties = { display: "flex", alignItems: "center", gap: "10px" };
const appTile: CSSProperties = {
  width: "42px",
  height: "42px",
  borderRadius: "14px",
  display: "grid",
  placeItems: "center",
  fontSize: "20px",
  background: "linear-gradient(135deg, #2f6b55, #5b8d74)",
  color: "#fffaf2",
  boxShadow: "0 10px 24px rgba(47, 107, 85, 0.25)",
};
const titleBlock: CSSProperties = { display: "flex", flexDirection: "column", gap: "2px" };
const title: CSSProperties = {
  margin: 0,
  fontSize: "20px",
  fontWeight: 700,
  color: "var(--text-main)",
  textAlign: "left",
};
const tagline: CSSProperties = { fontSize: "12px", color: "var(--text-muted)", letterSpacing: "0.04em" };
const portPill: CSSProperties = {
  fontSize: "11px",
  cursor: "pointer",
  backgroundColor: "var(--accent-soft)",
  color: "var(--accent-strong)",
  padding: "4px 10px",
  borderRadius: "999px",
  marginLeft: "10px",
  border: "1px solid rgba(47, 107, 85, 0.14)",
};
const SETTINGS_BUTTON_BACKGROUND = "rgba(255,255,255,0.7)";
const settingsButton: CSSProperties = {
  padding: "10px 18px",
  background: SETTINGS_BUTTON_BACKGROUND,
  color: "var(--text-main)",
  border: "1px solid var(--line-soft)",
  borderRadius: "12px",
  cursor: "pointer",
  fontWeight: 500,
  boxShadow: "0 6px 18px rgba(56, 55, 40, 0.06)",
  transition: "background 0.2s, transform 0.2s, box-shadow 0.2s",
};

function liftSettingsButton(event: MouseEvent<HTMLButtonElement>) {
  event.currentTarget.style.background = "#fffdf9";
  event.currentTarget.style.transform = "translateY(-1px)";
}

function restSettingsButton(event: MouseEvent<HTMLButtonElement>) {
  event.currentTarget.style.background = SETTINGS_BUTTON_BACKGROUND;
  event.currentTarget.style.transform = "translateY(0)";
}

export default function App() {
  const { clips, selectedClip, select, storageProblem, receive, save } = useClips();
  const { currentPort, portInput, setPortInput, moveTo } = useCurrentPort();
  const [portDialogOpen, setPortDialogOpen] = useState(false);
  const [view, setView] = useState<"main" | "appSetting">("main");
  const [editorOpen, setEditorOpen] = useState(false);
  // The clip the editor was opened on; clips that arrive meanwhile do not take its place.
  const [editingClip, setEditingClip] = useState<ClipRecord | null>(null);

  useHostEvent<ClipPayload>("new-clip", (event) => void receive(event.payload));

  async function saveClipEdit(edited: ClipRecord) {
    // A clip without id is found by its time and the text it had before this
    // edit, which is the clip the editor was given.
    try {
      if (await save(editingClip ?? edited, edited)) setEditorOpen(false);
    } catch (error) {
      window.alert("保存失敗しました: " + String(error));
    }
  }

  async function savePort() {
    const port = Number.parseInt(portInput, 10);
    if (Number.isNaN(port) || port < 1024 || port > 65535) {
      window.alert("ポート指定が不正です (1024 - 65535)");
      return;
    }
    try {
      const answer = await moveTo(port);
      setView("main");
      window.alert(`${answer}\n\n${PORT_REMINDER}`);
    } catch (error) {
      window.alert("ポート変更失敗: " + String(error));
    }
  }

  async function openExtensionHelp() {
    try {
      await openUrl(EXTENSION_HELP_URL);
    } catch (error) {
      console.error("打开浏览器失败:", error);
      window.alert("マイページを開けませんでした。アプリを再起動して再試行してください。");
    }
  }

  return (
    <div style={root}>
      <header style={header}>
        <div style={headerLeft}>
          <div style={appTile}>📥</div>
          <div style={titleBlock}>
            <h1 style={title}>Snipfold</h1>
            <span style={tagline}>Quick capture for web clips</span>
          </div>
          <span style={portPill} role="button" onClick={() => setPortDialogOpen(true)}>
            Port: {currentPort}
          </span>
        </div>
        <button
          type="button"
          style={settingsButton}
          onClick={() => setView("appSetting")}
          onMouseEnter={liftSettingsButton}
          onMouseLeave={restSettingsButton}
        >
          ⚙️ 設定
        </button>
      </header>

      <StorageNotice problem={storageProblem} />

      {view === "main" ? (
        <>
          <ClipBrowser
            clips={clips}
            selectedClip={selectedClip}
            setSelectedClip={select}
            onOpenEdit={() => {
              setEditingClip(selectedClip);
              setEditorOpen(true);
            }}
          />
          <ClipEditorDialog
            isOpen={editorOpen}
            onClose={() => setEditorOpen(false)}
            clip={editingClip}
            onSave={(clip) => void saveClipEdit(clip)}
          />
        </>
      ) : (
        <SettingsMenu
          currentPort={currentPort}
          onOpenPortSetting={() => setPortDialogOpen(true)}
          onAddPlugin={openExtensionHelp}
          onBack={() => setView("main")}
        />
      )}

      <PortSettingsDialog
        isOpen={portDialogOpen}
        onClose={() => setPortDialogOpen(false)}
        inputPort={portInput}
        setInputPort={setPortInput}
        onSave={() => void savePort()}
      />
    </div>
  );
}
