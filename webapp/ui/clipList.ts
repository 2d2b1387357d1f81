import { isSameClip, type ClipRecord } from "../db";
import { STATUS_TABS, tabOf, type StatusTabKey } from "./statusTabs";

// A value for each tab, made by `make`.
function perTab<T>(make: (key: StatusTabKey) => T): Record<StatusTabKey, T> {
  return Object.fromEntries(STATUS_TABS.map((tab) => [tab.key, make(tab.key)])) as Record<StatusTabKey, T>;
}

const unstoredKeys = new WeakMap<ClipRecord, string>();
let unstoredCount = 0;

// A key that stays with a clip wherever it is listed: the id of a stored clip, a key of the
// record's own for one never stored (which may share its time and text with another).
export function clipKey(clip: ClipRecord): number | string {
  if (clip.id !== undefined) return clip.id;
  let key = unstoredKeys.get(clip);
  if (key === undefined) {
    key = `unstored ${++unstoredCount}`;
    unstoredKeys.set(clip, key);
  }
  return key;
}

// The key of each position of `items`, counted from the oldest: the key of the clip there, or of
// the place itself beyond the newest.
function positionKeys(items: readonly ClipRecord[]): (position: number) => number | string {
  return (position) => (position < items.length ? clipKey(items[position]) : `beyond ${position}`);
}

// Clips read newest first: the first `length` records of an array kept oldest first.
export class ClipColumn {
  private readonly items: readonly ClipRecord[];
  readonly length: number;
  // The keys of the positions, counted from the oldest clip. The same function for every column
  // of the same array: clips put in front take new positions and every other clip keeps its own.
  readonly positionKey: (position: number) => number | string;

  constructor(items: readonly ClipRecord[], length: number, positionKey = positionKeys(items)) {
    this.items = items;
    this.length = length;
    this.positionKey = positionKey;
  }

  // The clip at `index`, counted from the newest.
  at(index: number): ClipRecord {
    return this.items[this.length - 1 - index];
  }
}

// The page's clips as they stood at one moment, newest first, and the clips of each tab.
export class ClipList {
  readonly all: ClipColumn;
  private readonly tabs: Readonly<Record<StatusTabKey, ClipColumn>>;

  constructor(all: ClipColumn, tabs: Record<StatusTabKey, ClipColumn>) {
    this.all = all;
    this.tabs = tabs;
  }

  // The list of `clips`, given newest first.
  static of(clips: readonly ClipRecord[]): ClipList {
    return ClipIndex.of(clips).list();
  }

  // The clips of a tab, newest first.
  tab(key: StatusTabKey): ClipColumn {
    return this.tabs[key];
  }
}

// The clips the page holds, kept oldest first and filed under their tabs and, when stored, their
// ids, so that a clip that arrives costs the same however many are stored. A clip that arrives is
// appended to the arrays in place. The lists handed out read only as far as the arrays reached
// when each was made, so an earlier list still shows its own moment; only the one owner appends
// to an index, and every other change of the clips makes a new index.
export class ClipIndex {
  private readonly all: ClipRecord[] = [];
  private readonly tabs = perTab<ClipRecord[]>(() => []);
  private readonly byId = new Map<number, ClipRecord>();
  private readonly allKeys = positionKeys(this.all);
  private readonly tabKeys = perTab((key) => positionKeys(this.tabs[key]));

  // An index of `clips`, given newest first.
  static of(clips: readonly ClipRecord[]): ClipIndex {
    const index = new ClipIndex();
    for (let i = clips.length - 1; i >= 0; i--) index.add(clips[i]);
    return index;
  }

  // Puts `clip` in front of the others.
  add(clip: ClipRecord): void {
    this.all.push(clip);
    const tab = tabOf(clip);
    if (tab) this.tabs[tab].push(clip);
    if (clip.id !== undefined) this.byId.set(clip.id, clip);
  }

  // The clips as they stand now.
  list(): ClipList {
    return new ClipList(
      new ClipColumn(this.all, this.all.length, this.allKeys),
      perTab((key) => new ClipColumn(this.tabs[key], this.tabs[key].length, this.tabKeys[key])),
    );
  }

  // The index's record of `clip`: a stored clip is found by its id, one never stored by its time
  // and text.
  find(clip: ClipRecord): ClipRecord | undefined {
    if (clip.id !== undefined) return this.byId.get(clip.id);
    for (let i = this.all.length - 1; i >= 0; i--) {
      if (isSameClip(clip, this.all[i])) return this.all[i];
    }
    return undefined;
  }

  // The clips, newest first.
  toArray(): ClipRecord[] {
    return this.all.slice().reverse();
  }
}
