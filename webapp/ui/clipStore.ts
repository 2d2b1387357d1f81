import { reportClip, type ClipReport } from "../bridge";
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
import { ClipIndex, type ClipList } from "./clipList";
import { deferred } from "./deferred";
import type { StorageProblem } from "./StorageNotice";

// A clip as the host hands it over; `delivery` numbers it for its insert, which the host
// acknowledges where it commits.
export interface ClipPayload {
  text: string;
  url: string;
  delivery?: number;
}

// What the page shows of its clips: the list, newest first, the selected clip, and why clips are
// not being stored, if they are not.
export interface ClipsState {
  clips: ClipList;
  selectedClip: ClipRecord | null;
  storageProblem: StorageProblem | null;
}

// Clips that arrive close together are put in front of the list, and drawn, together: at most
// once in this many milliseconds (a clip after a quiet moment is drawn at once). Drawing the
// page takes the webview far longer than storing a clip, and the sender of each clip waits
// until it is stored, so drawing each clip on its own would slow a burst down to the drawing.
const ARRIVAL_DRAW_INTERVAL_MS = 250;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The key under which a save of this clip is in progress.
function saveKey(clip: ClipRecord): string {
  return clip.id !== undefined ? `id ${clip.id}` : `time ${clip.time}\ntext ${clip.text}`;
}

function report(delivery: number | undefined, outcome: ClipReport) {
  if (delivery === undefined) return;
  reportClip(delivery, outcome).catch((error) => console.error("🚨 クリップの報告失敗:", error));
}

// The page's clips, outside React: the database handle, the list with the selection, and the
// deliveries taken. At start it loads the stored clips; it stores each clip that arrives and puts
// it first, and saves edits. Components read its state through `subscribe` and `getState`
// (useSyncExternalStore); each change gives a new state object.
export class ClipStore {
  private state: ClipsState;
  private readonly listeners = new Set<() => void>();
  // Every clip, also those that arrived and are not drawn yet.
  private index = new ClipIndex();

  private db: Database | null = null;
  private started = false;
  // Settles once the start-up has opened the database and run the schema steps, or has given up
  // on them; clips that arrive earlier wait for it.
  private readonly schemaSettled = deferred();
  // The ids of the clips the start-up load found in the file.
  private loadedIds = new Set<number>();
  private readonly savesRunning = new Set<string>();
  // Deliveries this page has taken, so that one handed over twice is stored once.
  private readonly deliveries = new Set<number>();
  // Opening the database again, one try at a time: after the start-up could not open it, and
  // after a clip could not be stored (the host then opens afresh a file it could only read).
  private reopening: Promise<Database> | null = null;
  private reopenNeeded = false;

  // Arrivals in the index that the list drawn does not show yet, the one to select with them,
  // and when they were last drawn.
  private arrivalsWaiting = false;
  private selectedArrival: ClipRecord | null = null;
  private drawTimer: ReturnType<typeof setTimeout> | null = null;
  private lastDrawn = Number.NEGATIVE_INFINITY;

  constructor() {
    this.state = { clips: this.index.list(), selectedClip: null, storageProblem: null };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): ClipsState => this.state;

  private publish(change: Partial<ClipsState>) {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }

  // Loads the stored clips, once, when `portAsked` has settled (the host has answered the question
  // of the port, or failed to).
  start(portAsked: Promise<unknown>): void {
    if (this.started) return;
    this.started = true;
    void portAsked.catch(() => undefined).then(() => this.loadClipsAtStart());
  }

  // Draws at once the clips that are waiting to be drawn; for when the page lets go of the store.
  stop(): void {
    if (this.drawTimer !== null) clearTimeout(this.drawTimer);
    this.drawArrivals();
  }

  // Selects the list's current record of `clip`. A card may still show a record the list has
  // replaced since (the list is drawn a render late): a stored clip is found by its id, one never
  // stored is the record as given.
  readonly select = (clip: ClipRecord | null): void => {
    const current = clip?.id !== undefined ? (this.index.find(clip) ?? clip) : clip;
    this.setSelection(current);
  };

  // A selection made meanwhile (a click, a saved edit) stands over the arrivals'.
  private setSelection(record: ClipRecord | null) {
    this.selectedArrival = null;
    if (record !== this.state.selectedClip) this.publish({ selectedClip: record });
  }

  // Replaces the list, given newest first, and draws it at once.
  private replaceList(clips: ClipRecord[]) {
    this.index = ClipIndex.of(clips);
    this.arrivalsWaiting = false;
    this.publish({ clips: this.index.list() });
  }

  private storageFailed(what: StorageProblem["what"], error: unknown) {
    const shown = this.state.storageProblem;
    this.publish({
      storageProblem: {
        what,
        error: errorText(error),
        clips: (shown?.what === "store" ? shown.clips : 0) + (what === "store" ? 1 : 0),
      },
    });
  }

  private storageWorks() {
    if (this.state.storageProblem !== null) this.publish({ storageProblem: null });
  }

  private async loadClipsAtStart() {
    let db: Database;
    try {
      db = await openDatabase();
      this.db = db;
    } catch (error) {
      console.error("🚨 データベース取り込み失敗しました:", error);
      this.storageFailed("open", error);
      this.schemaSettled.resolve();
      return;
    }
    // A step that fails (a file that cannot be written, of a newer schema) does not keep the
    // stored clips from being listed.
    try {
      await runSchemaSteps(db);
    } catch (error) {
      console.error("🚨 データベース取り込み失敗しました:", error);
      this.storageFailed("open", error);
    } finally {
      this.schemaSettled.resolve();
    }
    try {
      const records = await loadAllClips(db);
      this.loadedIds = new Set(records.map((record) => record.id as number));
      // Clips received while loading stay in front unless the rows hold them.
      const received = this.index.toArray().filter((clip) => !records.some((loaded) => isSameClip(clip, loaded)));
      this.replaceList([...received, ...records]);
      const newest = this.state.clips.all;
      if (newest.length > 0) this.setSelection(newest.at(0));
    } catch (error) {
      console.error("🚨 データベース取り込み失敗しました:", error);
      this.storageFailed("open", error);
    }
  }

  // The database handle for a clip. After a failure the file is opened again, with its schema
  // steps, since whatever kept it shut or unwritable may be gone.
  private databaseForClip(): Promise<Database> {
    if (this.db && !this.reopenNeeded) return Promise.resolve(this.db);
    this.reopenNeeded = false;
    this.reopening ??= (async () => {
      try {
        const db = await openDatabase();
        await runSchemaSteps(db).catch((error) => console.error("🚨 データベース取り込み失敗しました:", error));
        this.db = db;
        return db;
      } finally {
        this.reopening = null;
      }
    })();
    return this.reopening;
  }

  // Stores a clip the host handed over and puts it first. The host learns from the database
  // itself whether the insert committed; the page tells it only of a clip it could not insert.
  readonly receive = async ({ text, url, delivery }: ClipPayload): Promise<void> => {
    const time = new Date().toLocaleString();
    if (delivery !== undefined) {
      if (this.deliveries.has(delivery)) return;
      this.deliveries.add(delivery);
    }
    let record: ClipRecord = { text, url, time, classification: STATUS_UNORGANIZED, categories: [], remark: "" };
    await this.schemaSettled.promise;
    try {
      const id = await insertClip(await this.databaseForClip(), { text, url, time }, delivery);
      // Its sender was answered without it (the wait for it ran out): not stored, not shown.
      if (id === null) return;
      record = { id, ...record };
      this.storageWorks();
    } catch (error) {
      console.error("🚨 データベース書き込み失敗:", error);
      // Needed when the insert never reached the database (none is open); otherwise the host
      // has its answer already and lets this go.
      report(delivery, { error: errorText(error) });
      this.storageFailed("store", error);
      this.reopenNeeded = true;
    }
    // A start-up load that ran after the insert holds this clip already.
    if (record.id !== undefined && this.loadedIds.has(record.id)) this.setSelection(record);
    else this.arrive(record);
  };

  // Puts a clip that arrived first in the list and selects it, drawn with the others that arrive
  // close to it.
  private arrive(record: ClipRecord) {
    this.index.add(record);
    this.arrivalsWaiting = true;
    this.selectedArrival = record;
    if (this.drawTimer !== null) return;
    const wait = Math.max(0, this.lastDrawn + ARRIVAL_DRAW_INTERVAL_MS - performance.now());
    this.drawTimer = setTimeout(() => this.drawArrivals(), wait);
  }

  // Draws the clips that arrived since the list was last drawn, unless an edit or the start-up
  // load has drawn them meanwhile, and selects the newest unless a selection was made since.
  private drawArrivals() {
    this.drawTimer = null;
    this.lastDrawn = performance.now();
    const change: Partial<ClipsState> = {};
    if (this.arrivalsWaiting) change.clips = this.index.list();
    if (this.selectedArrival) change.selectedClip = this.selectedArrival;
    this.arrivalsWaiting = false;
    this.selectedArrival = null;
    if (change.clips || change.selectedClip) this.publish(change);
  }

  // Saves `edited` over `original` and selects it. Answers whether it was saved: not without a
  // database, nor while a save of the same clip runs; a failed save throws.
  readonly save = async (original: ClipRecord, edited: ClipRecord): Promise<boolean> => {
    const db = this.db;
    if (!db) return false;
    const key = saveKey(original);
    if (this.savesRunning.has(key)) return false;
    this.savesRunning.add(key);
    try {
      await saveClip(db, edited);
    } finally {
      this.savesRunning.delete(key);
    }
    this.replaceList(this.index.toArray().map((clip) => (isSameClip(original, clip) ? edited : clip)));
    this.setSelection(edited);
    return true;
  };
}
