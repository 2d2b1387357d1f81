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

// Whether the list holds the stored clips: their load is still to answer, it has listed them, or
// it failed (and the list holds only clips received since).
export type ListLoad = "loading" | "listed" | "failed";

// What the page shows of its clips: the list, newest first, the selected clip, whether it holds
// the stored clips, and why clips are not being read or stored, if they are not.
export interface ClipsState {
  clips: ClipList;
  selectedClip: ClipRecord | null;
  listLoad: ListLoad;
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
  // The load of the stored clips while it runs. A load that failed is tried again with the next
  // clip, as is an open that failed.
  private loading: Promise<void> | null = null;
  // The ids of the clips the load found in the file.
  private loadedIds = new Set<number>();
  private readonly savesRunning = new Set<string>();
  // Deliveries this page has taken, so that one handed over twice is stored once.
  private readonly deliveries = new Set<number>();
  // The database is opened again after the start-up could not open it, and after a clip could
  // not be stored (the host then opens afresh a file it could only read).
  private reopenNeeded = false;
  private preparing: Promise<unknown> = Promise.resolve();

  // Arrivals in the index that the list drawn does not show yet, the one to select with them,
  // and when they were last drawn.
  private arrivalsWaiting = false;
  private selectedArrival: ClipRecord | null = null;
  private drawTimer: ReturnType<typeof setTimeout> | null = null;
  private lastDrawn = Number.NEGATIVE_INFINITY;

  constructor() {
    this.state = { clips: this.index.list(), selectedClip: null, listLoad: "loading", storageProblem: null };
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

  // Records why the stored clips cannot be read or why clips cannot be stored (null: they can
  // again); the notice goes once neither holds.
  private setProblem(change: Partial<StorageProblem>) {
    const problem: StorageProblem = { unread: null, unstored: null, ...this.state.storageProblem, ...change };
    const storageProblem = problem.unread === null && problem.unstored === null ? null : problem;
    if (storageProblem !== null || this.state.storageProblem !== null) this.publish({ storageProblem });
  }

  // `refused` clips could not be stored, beside those counted since the last one that was.
  private cannotStore(error: unknown, refused = 0) {
    const clips = this.state.storageProblem?.unstored?.clips ?? 0;
    this.setProblem({ unstored: { error: errorText(error), clips: clips + refused } });
  }

  private async loadClipsAtStart() {
    let db: Database | null = null;
    try {
      db = await this.openAndMigrate();
    } catch (error) {
      console.error("🚨 データベース取り込み失敗しました:", error);
      this.setProblem({ unread: errorText(error) });
      this.cannotStore(error);
    } finally {
      this.schemaSettled.resolve();
    }
    if (db) await this.loadList(db);
    else this.publish({ listLoad: "failed" });
  }

  // Opens the database and runs its schema steps. A step that fails (a file that cannot be
  // written, of a newer schema) keeps neither the stored clips from being listed nor a clip from
  // being tried.
  private async openAndMigrate(): Promise<Database> {
    const db = await openDatabase();
    this.db = db;
    try {
      await runSchemaSteps(db);
    } catch (error) {
      console.error("🚨 データベース取り込み失敗しました:", error);
      this.cannotStore(error);
    }
    return db;
  }

  // Lists the clips stored in `db`, one load at a time.
  private loadList(db: Database): Promise<void> {
    this.loading ??= (async () => {
      try {
        const records = await loadAllClips(db);
        this.loadedIds = new Set(records.map((record) => record.id as number));
        // Clips received while loading stay in front unless the rows hold them.
        const received = this.index.toArray().filter((clip) => !records.some((loaded) => isSameClip(clip, loaded)));
        this.publish({ listLoad: "listed" });
        this.replaceList([...received, ...records]);
        this.setProblem({ unread: null });
        const newest = this.state.clips.all;
        if (newest.length > 0) this.setSelection(newest.at(0));
      } catch (error) {
        console.error("🚨 データベース取り込み失敗しました:", error);
        this.publish({ listLoad: "failed" });
        this.setProblem({ unread: errorText(error) });
      } finally {
        this.loading = null;
      }
    })();
    return this.loading;
  }

  // The database handle for a clip. After a failure the file is opened again, with its schema
  // steps, since whatever kept it shut or unwritable may be gone; the stored clips are listed
  // first if no load has listed them yet and none is running. One clip at a time, in the order
  // they came, so that they are stored in that order.
  private databaseForClip(): Promise<Database> {
    const ready = this.preparing.catch(() => undefined).then(() => this.prepare());
    this.preparing = ready;
    return ready;
  }

  private async prepare(): Promise<Database> {
    let db = this.db;
    if (!db || this.reopenNeeded) {
      this.reopenNeeded = false;
      db = await this.openAndMigrate();
    }
    if (this.state.listLoad !== "listed" && !this.loading) await this.loadList(db);
    return db;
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
      this.setProblem({ unstored: null });
    } catch (error) {
      console.error("🚨 データベース書き込み失敗:", error);
      // Needed when the insert never reached the database (none is open); otherwise the host
      // has its answer already and lets this go.
      report(delivery, { error: errorText(error) });
      // Its sender is answered that it was not stored and may send it again; the notice counts
      // it, and no card shows it as if it were stored.
      this.cannotStore(error, 1);
      this.reopenNeeded = true;
      return;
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

  // Saves `edited` over `original` and selects it; throws what keeps it from being saved. Without
  // a database the file is opened first, as for a clip.
  readonly save = async (original: ClipRecord, edited: ClipRecord): Promise<void> => {
    const key = saveKey(original);
    if (this.savesRunning.has(key)) throw new Error("このクリップは保存中です。");
    this.savesRunning.add(key);
    try {
      await saveClip(this.db ?? (await this.databaseForClip()), edited);
    } finally {
      this.savesRunning.delete(key);
    }
    this.replaceList(this.index.toArray().map((clip) => (isSameClip(original, clip) ? edited : clip)));
    this.setSelection(edited);
  };
}
