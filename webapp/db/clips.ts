import { STATUS_UNORGANIZED, statusOf, type ClipRecord } from "./clipRecord";
import type { Database, Statements } from "./connection";
import {
  DELETE_CLIP_CATEGORIES,
  INSERT_CLIP,
  INSERT_CLIP_CATEGORY,
  SELECT_ALL_CLIPS,
  SELECT_ALL_CLIP_CATEGORIES,
  UPDATE_CLIP,
} from "./statements";
import { uniqueTrimmedNames } from "./text";

export interface ClipRow {
  id: number;
  text: string;
  url: string;
  time: string;
  classification: string | null;
  remark: string | null;
}

export interface ClipCategoryRow {
  clipid: number;
  category: string;
}

// One pass over the links in the order they arrive; a name linked twice to a
// clip is listed twice.
export function groupCategoryLinks(rows: readonly ClipCategoryRow[]): Map<number, string[]> {
  const byClip = new Map<number, string[]>();
  for (const { clipid, category } of rows) {
    const names = byClip.get(clipid);
    if (names) names.push(category);
    else byClip.set(clipid, [category]);
  }
  return byClip;
}

export function buildClipRecords(
  rows: readonly ClipRow[],
  links: ReadonlyMap<number, string[]>,
): ClipRecord[] {
  return rows.map((row) => ({
    id: row.id,
    text: row.text,
    url: row.url,
    time: row.time,
    classification: row.classification || STATUS_UNORGANIZED,
    categories: links.get(row.id) ?? [],
    remark: row.remark,
  }));
}

export async function loadAllClips(db: Statements): Promise<ClipRecord[]> {
  const rows = await db.select<ClipRow>(SELECT_ALL_CLIPS);
  const links = await db.select<ClipCategoryRow>(SELECT_ALL_CLIP_CATEGORIES);
  return buildClipRecords(rows, groupCategoryLinks(links));
}

export interface ReceivedClip {
  text: string;
  url: string;
  time: string;
}

// Stores a clip as it arrives and answers its new id. A clip the host handed over
// under `delivery` is stored under that number; null when the host no longer
// waited for it (it had answered its sender already), so nothing was stored.
export async function insertClip(db: Statements, clip: ReceivedClip, delivery?: number): Promise<number | null> {
  const values = [clip.text, clip.url, clip.time, STATUS_UNORGANIZED, ""];
  const result = await db.execute(INSERT_CLIP, values, delivery === undefined ? undefined : { delivery });
  if (delivery !== undefined && result.rowsAffected === 0) return null;
  return result.lastInsertId;
}

// Writes an edited clip. For a stored clip its links are rewritten too, all in
// one transaction: the file holds either the old clip with its old links or the
// new one with its new links.
export async function saveClip(db: Database, clip: ClipRecord): Promise<void> {
  const stored = clip.id !== undefined;
  await db.transaction(async (tx) => {
    await tx.execute(UPDATE_CLIP, [
      clip.text,
      statusOf(clip),
      clip.remark,
      clip.id ?? null,
      stored ? null : clip.text,
      stored ? null : clip.time,
    ]);
    if (clip.id === undefined) return;
    await tx.execute(DELETE_CLIP_CATEGORIES, [clip.id]);
    for (const name of uniqueTrimmedNames(clip.categories)) {
      await tx.execute(INSERT_CLIP_CATEGORY, [clip.id, name]);
    }
  });
}
