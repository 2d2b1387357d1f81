import { isSameClip, type ClipRecord } from "../db";
import { STATUS_TABS, tabOf, type StatusTabKey } from "./statusTabs";

// A list of clips read newest first. The records are kept oldest first, so that a clip that
// arrives is appended; a list made earlier keeps its length and so still reads as it was.
export class ClipColumn {
  private readonly items: ClipRecord[];
  readonly length: number;

  constructor(items: ClipRecord[], length = items.length) {
    this.items = items;
    this.length = length;
  }

  // The clip at `index`, counted from the newest.
  at(index: number): ClipRecord {
    return this.items[this.length - 1 - index];
  }

  // `arrived` (oldest first) put in front. The records are shared with this column unless a
  // longer list was made from it already.
  with(arrived: readonly ClipRecord[]): ClipColumn {
    if (arrived.length === 0) return this;
    const items = this.appendable ? this.items : this.items.slice(0, this.length);
    for (const clip of arrived) items.push(clip);
    return new ClipColumn(items, items.length);
  }

  // Whether this column is `earlier` with clips put in front, so that the positions counted from
  // the oldest clip still hold the same clips.
  continues(earlier: ClipColumn): boolean {
    return this.items === earlier.items && this.length >= earlier.length;
  }

  // Whether clips can be appended to the shared records: no longer list was made from this one.
  get appendable(): boolean {
    return this.items.length === this.length;
  }

  toArray(): ClipRecord[] {
    return this.items.slice(0, this.length).reverse();
  }
}

type Tabs = Readonly<Record<StatusTabKey, ClipColumn>>;

// A value for each tab, made by `make`.
function perTab<T>(make: (key: StatusTabKey) => T): Record<StatusTabKey, T> {
  return Object.fromEntries(STATUS_TABS.map((tab) => [tab.key, make(tab.key)])) as Record<StatusTabKey, T>;
}

// Files `clips` (oldest first) under their tabs and, when stored, their ids.
function file(clips: readonly ClipRecord[], tabs: Record<StatusTabKey, ClipRecord[]>, byId: Map<number, ClipRecord>) {
  for (const clip of clips) {
    const tab = tabOf(clip);
    if (tab) tabs[tab].push(clip);
    if (clip.id !== undefined) byId.set(clip.id, clip);
  }
}

// The page's clips, newest first, with each tab's clips and the stored clips by id kept beside
// them, so that an arriving clip costs the same however many are stored.
export class ClipList {
  readonly all: ClipColumn;
  private readonly tabs: Tabs;
  private readonly byId: Map<number, ClipRecord>;

  private constructor(all: ClipColumn, tabs: Tabs, byId: Map<number, ClipRecord>) {
    this.all = all;
    this.tabs = tabs;
    this.byId = byId;
  }

  // A new empty list. Each owner makes its own, since the lists made from one share its records.
  static empty(): ClipList {
    return ClipList.of([]);
  }

  // The list of `clips`, given newest first.
  static of(clips: readonly ClipRecord[]): ClipList {
    const oldestFirst = [...clips].reverse();
    const tabs = perTab<ClipRecord[]>(() => []);
    const byId = new Map<number, ClipRecord>();
    file(oldestFirst, tabs, byId);
    return new ClipList(new ClipColumn(oldestFirst), perTab((key) => new ClipColumn(tabs[key])), byId);
  }

  // The clips of a tab, newest first.
  tab(key: StatusTabKey): ClipColumn {
    return this.tabs[key];
  }

  // `arrived`, oldest first, put in front of the list.
  with(arrived: readonly ClipRecord[]): ClipList {
    if (arrived.length === 0) return this;
    // A longer list was made from this one already (a state update run twice): this one's
    // records are copied rather than shared.
    if (!this.all.appendable) return ClipList.of([...arrived].reverse().concat(this.toArray()));
    const all = this.all.with(arrived);
    const byTab = perTab<ClipRecord[]>(() => []);
    file(arrived, byTab, this.byId);
    return new ClipList(all, perTab((key) => this.tabs[key].with(byTab[key])), this.byId);
  }

  // The list's record of `clip`: a stored clip is found by its id, one never stored by its time
  // and text.
  find(clip: ClipRecord): ClipRecord | undefined {
    if (clip.id !== undefined) return this.byId.get(clip.id);
    for (let index = 0; index < this.all.length; index++) {
      if (isSameClip(clip, this.all.at(index))) return this.all.at(index);
    }
    return undefined;
  }

  toArray(): ClipRecord[] {
    return this.all.toArray();
  }
}
