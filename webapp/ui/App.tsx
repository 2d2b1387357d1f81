import { useState } from "react";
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

export default function App() {
  // The port is asked for first; the stored clips are loaded once it has been answered or has
  // failed.
  const { currentPort, portInput, setPortInput, moveTo, asked: portAsked } = useCurrentPort();
  const { clips, selectedClip, select, listLoad, storageProblem, receive, save } = useClips(portAsked);
  const [portDialogOpen, setPortDialogOpen] = useState(false);
  const [view, setView] = useState<"main" | "appSetting">("main");
  const [editorOpen, setEditorOpen] = useState(false);
  // The clip the editor was opened on; clips that arrive meanwhile do not take its place.
  const [editingClip, setEditingClip] = useState<ClipRecord | null>(null);
  // While a save runs its button cannot be pressed again.
  const [saving, setSaving] = useState(false);

  useHostEvent<ClipPayload>("new-clip", (event) => void receive(event.payload));

  async function saveClipEdit(edited: ClipRecord) {
    // A clip without id is found by its time and the text it had before this
    // edit, which is the clip the editor was given.
    setSaving(true);
    try {
      await save(editingClip ?? edited, edited);
      setEditorOpen(false);
    } catch (error) {
      window.alert("保存失敗しました: " + (error instanceof Error ? error.message : String(error)));
    } finally {
      setSaving(false);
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

  // While a dialog is open, nothing beneath it can be reached, by the pointer or the keyboard.
  const dialogOpen = portDialogOpen || (view === "main" && editorOpen);

  return (
    <div className="app">
      <div className="app-page" inert={dialogOpen}>
        <header className="app-header">
          <div className="app-header-start">
            <div className="app-tile">📥</div>
            <div className="app-title-block">
              <h1 className="app-title">Snipfold</h1>
              <span className="app-tagline">Quick capture for web clips</span>
            </div>
            <span className="port-pill" role="button" onClick={() => setPortDialogOpen(true)}>
              Port: {currentPort}
            </span>
          </div>
          <button type="button" className="button button-secondary settings-button" onClick={() => setView("appSetting")}>
            ⚙️ 設定
          </button>
        </header>

        <StorageNotice problem={storageProblem} />

        {view === "main" ? (
          <ClipBrowser
            clips={clips}
            selectedClip={selectedClip}
            listLoad={listLoad}
            setSelectedClip={select}
            onOpenEdit={() => {
              setEditingClip(selectedClip);
              setEditorOpen(true);
            }}
          />
        ) : (
          <SettingsMenu
            currentPort={currentPort}
            onOpenPortSetting={() => setPortDialogOpen(true)}
            onAddPlugin={openExtensionHelp}
            onBack={() => setView("main")}
          />
        )}
      </div>

      {view === "main" ? (
        <ClipEditorDialog
          isOpen={editorOpen}
          onClose={() => setEditorOpen(false)}
          clip={editingClip}
          saving={saving}
          onSave={(clip) => void saveClipEdit(clip)}
        />
      ) : null}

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
