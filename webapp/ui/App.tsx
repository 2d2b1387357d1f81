import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import {
  changePort,
  getCurrentPort,
  listen,
  openUrl,
  reportClip,
  type ClipReport,
  type HostEvent,
  type UnlistenFn,
} from "../bridge";
import {
  insertClip,
  isSameClip,
  loadAllClips,
  openDatabase,
  runSchemaSteps,
  saveClip,
  STATUS_UNORGANIZED,
  type ClipRecord,
  type Database,
} from "../db";
import ClipBrowser from "./ClipBrowser";
import ClipEditorDialog from "./ClipEditorDialog";
import { EXTENSION_HELP_URL } from "./links";
import PortSettingsDialog from "./PortSettingsDialog";
import SettingsMenu from "./SettingsMenu";
import StorageNotice, { type StorageProblem } from "./StorageNotice";
import { useClipList } from "./useClipList";

// `delivery` numbers the clip for its report to the host.
interface ClipPayload {
  text: string;
  url: string;
  delivery?: number;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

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

// The key under which a save of this clip is in progress.
function saveKey(clip: ClipRecord): string {
  return clip.id !== undefined ? `id ${clip.id}` : `time ${clip.time}\ntext ${clip.text}`;
}

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}

export default function App() {
  const { clips, selectedClip, select: setSelectedClip, current: currentClips, update: setClips, arrive } = useClipList();
  const [currentPort, setCurrentPort] = useState(9527);
  const [portInput, setPortInput] = useState("9527");
  const [portDialogOpen, setPortDialogOpen] = useState(false);
  const [view, setView] = useState<"main" | "appSetting">("main");
  const [editorOpen, setEditorOpen] = useState(false);
  // The clip the editor was opened on; clips that arrive meanwhile do not take its place.
  const [editingClip, setEditingClip] = useState<ClipRecord | null>(null);
  const [storageProblem, setStorageProblem] = useState<StorageProblem | null>(null);
  const dbRef = useRef<Database | null>(null);

  // The ids of the clips the start-up load found in the file.
  const loadedIds = useRef(new Set<number>());

  // Settles once the start-up has opened the database and run the schema
  // steps, or has given up on them; clips that arrive earlier wait for it.
  const schemaSettled = useRef(deferred());
  const started = useRef(false);
  const savesRunning = useRef(new Set<string>());
  // Deliveries this page has taken, so that one handed over twice is stored once.
  const deliveries = useRef(new Set<number>());
  // Opening the database again, one try at a time: after the start-up could not
  // open it, and after a clip could not be stored (the host then opens afresh a
  // file it could only read).
  const reopening = useRef<Promise<Database> | null>(null);
  const reopenNeeded = useRef(false);

  function storageFailed(what: StorageProblem["what"], error: unknown) {
    setStorageProblem((shown) => ({
      what,
      error: errorText(error),
      clips: (shown?.what === "store" ? shown.clips : 0) + (what === "store" ? 1 : 0),
    }));
  }

  async function loadClipsAtStart() {
    try {
      const port = await getCurrentPort();
      setCurrentPort(port);
      setPortInput(String(port));
    } catch (error) {
      console.error("🚨 ポート取得失敗:", error);
    }
    let db: Database;
    try {
      db = await openDatabase();
      dbRef.current = db;
    } catch (error) {
      console.error("🚨 データベース取り込み失敗しました:", error);
      storageFailed("open", error);
      schemaSettled.current.resolve();
      return;
    }
    // A step that fails (a file that cannot be written, of a newer schema) does
    // not keep the stored clips from being listed.
    try {
      await runSchemaSteps(db);
    } catch (error) {
      console.error("🚨 データベース取り込み失敗しました:", error);
      storageFailed("open", error);
    } finally {
      schemaSettled.current.resolve();
    }
    try {
      const records = await loadAllClips(db);
      loadedIds.current = new Set(records.map((record) => record.id as number));
      // Clips received while loading stay in front unless the rows hold them.
      setClips((current) => [
        ...current.filter((received) => !records.some((loaded) => isSameClip(received, loaded))),
        ...records,
      ]);
      const newest = currentClips().all;
      if (newest.length > 0) setSelectedClip(newest.at(0));
    } catch (error) {
      console.error("🚨 データベース取り込み失敗しました:", error);
      storageFailed("open", error);
    }
  }

  // The database handle for a clip. After a failure the file is opened again,
  // with its schema steps, since whatever kept it shut or unwritable may be gone.
  function databaseForClip(): Promise<Database> {
    if (dbRef.current && !reopenNeeded.current) return Promise.resolve(dbRef.current);
    reopenNeeded.current = false;
    reopening.current ??= (async () => {
      try {
        const db = await openDatabase();
        await runSchemaSteps(db).catch((error) => console.error("🚨 データベース取り込み失敗しました:", error));
        dbRef.current = db;
        return db;
      } finally {
        reopening.current = null;
      }
    })();
    return reopening.current;
  }

  function report(delivery: number | undefined, outcome: ClipReport) {
    if (delivery === undefined) return;
    reportClip(delivery, outcome).catch((error) => console.error("🚨 クリップの報告失敗:", error));
  }

  async function handleNewClip(event: HostEvent<ClipPayload>) {
    const time = new Date().toLocaleString();
    const { text, url, delivery } = event.payload;
    if (delivery !== undefined) {
      if (deliveries.current.has(delivery)) return;
      deliveries.current.add(delivery);
    }
    let record: ClipRecord = { text, url, time, classification: STATUS_UNORGANIZED, categories: [], remark: "" };
    await schemaSettled.current.promise;
    try {
      const id = await insertClip(await databaseForClip(), { text, url, time });
      // Told at once: the host answers the clip's sender only then.
      report(delivery, { rowId: id });
      record = { id, ...record };
      setStorageProblem(null);
    } catch (error) {
      console.error("🚨 データベース書き込み失敗:", error);
      report(delivery, { error: errorText(error) });
      storageFailed("store", error);
      reopenNeeded.current = true;
    }
    // A start-up load that ran after the insert holds this clip already.
    if (record.id !== undefined && loadedIds.current.has(record.id)) setSelectedClip(record);
    else arrive(record);
  }

  async function saveClipEdit(edited: ClipRecord) {
    const db = dbRef.current;
    if (!db) return;
    // A clip without id is found by its time and the text it had before this
    // edit, which is the clip the editor was given.
    const original = editingClip ?? edited;
    const key = saveKey(original);
    if (savesRunning.current.has(key)) return;
    savesRunning.current.add(key);
    try {
      await saveClip(db, edited);
    } catch (error) {
      window.alert("保存失敗しました: " + String(error));
      return;
    } finally {
      savesRunning.current.delete(key);
    }
    setClips((current) => current.map((clip) => (isSameClip(original, clip) ? edited : clip)));
    setSelectedClip(edited);
    setEditorOpen(false);
  }

  async function savePort() {
    const port = Number.parseInt(portInput, 10);
    if (Number.isNaN(port) || port < 1024 || port > 65535) {
      window.alert("ポート指定が不正です (1024 - 65535)");
      return;
    }
    try {
      const answer = await changePort(port);
      setCurrentPort(port);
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

  // Started before the first drawing rather than after it: the load then runs in the host while
  // the webview lays out and draws the empty page.
  useLayoutEffect(() => {
    if (started.current) return;
    started.current = true;
    void loadClipsAtStart();
  }, []);

  useEffect(() => {
    let unmounted = false;
    let unlisten: UnlistenFn | undefined;
    listen<ClipPayload>("new-clip", (event) => void handleNewClip(event))
      .then((stop) => {
        if (unmounted) void stop().catch(() => undefined);
        else unlisten = stop;
      })
      .catch((error) => console.error(error));
    return () => {
      unmounted = true;
      void unlisten?.().catch(() => undefined);
    };
  }, []);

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
            setSelectedClip={setSelectedClip}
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
