import { useEffectEvent, useLayoutEffect, useRef, useState } from "react";
import { reportClip, type ClipReport } from "../../bridge";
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
} from "../../db";
import type { StorageProblem } from "../StorageNotice";
import { useClipList } from "./useClipList";

// A clip as the host hands it over; `delivery` numbers it for its insert, which the host
// acknowledges where it commits.
export interface ClipPayload {
  text: string;
  url: string;
  delivery?: number;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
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

function report(delivery: number | undefined, outcome: ClipReport) {
  if (delivery === undefined) return;
  reportClip(delivery, outcome).catch((error) => console.error("🚨 クリップの報告失敗:", error));
}

// The stored clips and the ones that arrive: loaded from the database at start, each arrival
// stored and put first, edits saved. `storageProblem` says why clips are not being stored.
export function useClips() {
  const { clips, selectedClip, select, current: currentClips, update: setClips, arrive } = useClipList();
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
      if (newest.length > 0) select(newest.at(0));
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

  // Stores a clip the host handed over and puts it first. The host learns from the database
  // itself whether the insert committed; the page tells it only of a clip it could not insert.
  async function receive({ text, url, delivery }: ClipPayload) {
    const time = new Date().toLocaleString();
    if (delivery !== undefined) {
      if (deliveries.current.has(delivery)) return;
      deliveries.current.add(delivery);
    }
    let record: ClipRecord = { text, url, time, classification: STATUS_UNORGANIZED, categories: [], remark: "" };
    await schemaSettled.current.promise;
    try {
      const id = await insertClip(await databaseForClip(), { text, url, time }, delivery);
      // Its sender was answered without it (the wait for it ran out): not stored, not shown.
      if (id === null) return;
      record = { id, ...record };
      setStorageProblem(null);
    } catch (error) {
      console.error("🚨 データベース書き込み失敗:", error);
      // Needed when the insert never reached the database (none is open); otherwise the host
      // has its answer already and lets this go.
      report(delivery, { error: errorText(error) });
      storageFailed("store", error);
      reopenNeeded.current = true;
    }
    // A start-up load that ran after the insert holds this clip already.
    if (record.id !== undefined && loadedIds.current.has(record.id)) select(record);
    else arrive(record);
  }

  // Saves `edited` over `original` and selects it. Answers whether it was saved: not without a
  // database, nor while a save of the same clip runs; a failed save throws.
  async function save(original: ClipRecord, edited: ClipRecord): Promise<boolean> {
    const db = dbRef.current;
    if (!db) return false;
    const key = saveKey(original);
    if (savesRunning.current.has(key)) return false;
    savesRunning.current.add(key);
    try {
      await saveClip(db, edited);
    } finally {
      savesRunning.current.delete(key);
    }
    setClips((current) => current.map((clip) => (isSameClip(original, clip) ? edited : clip)));
    select(edited);
    return true;
  }

  const startLoading = useEffectEvent(() => void loadClipsAtStart());
  // Started before the first drawing rather than after it, so the load runs in the host while the
  // webview draws the empty page. (The list pane's own layout effect, which runs first, has the
  // page laid out once already; that first layout is most of the wait before this one.)
  useLayoutEffect(() => {
    if (started.current) return;
    started.current = true;
    startLoading();
  }, []);

  return { clips, selectedClip, select, storageProblem, receive, save };
}
