export const STATUS_UNORGANIZED = "未整理";
export const STATUS_ORGANIZED = "整理済み";
export const STATUS_ARCHIVED = "アーカイブ済み";
// The three statuses, in the order the editor offers them and the tabs show them.
export const STATUS_OPTIONS = [STATUS_UNORGANIZED, STATUS_ORGANIZED, STATUS_ARCHIVED] as const;

// The page's form of a clip while it runs. `id` is absent for a clip that was
// shown but never stored.
export interface ClipRecord {
  id?: number;
  text: string;
  url: string;
  time: string;
  classification: string;
  categories: string[];
  remark: string | null;
}

// Finds `candidate` as the clip `wanted`: by id when `wanted` has one, and
// otherwise by its time and text together.
export function isSameClip(wanted: ClipRecord, candidate: ClipRecord): boolean {
  if (wanted.id !== undefined) return candidate.id === wanted.id;
  return candidate.time === wanted.time && candidate.text === wanted.text;
}

export function statusOf(clip: Pick<ClipRecord, "classification">): string {
  return clip.classification || STATUS_UNORGANIZED;
}
