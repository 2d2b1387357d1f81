import { STATUS_ARCHIVED, STATUS_ORGANIZED, STATUS_UNORGANIZED, statusOf, trimText, type ClipRecord } from "../db";

export const STATUS_TABS = [
  { key: "unorganized", label: STATUS_UNORGANIZED },
  { key: "organized", label: STATUS_ORGANIZED },
  { key: "archived", label: STATUS_ARCHIVED },
] as const;

export type StatusTabKey = (typeof STATUS_TABS)[number]["key"];

export function clipsOfTab(clips: readonly ClipRecord[], key: StatusTabKey): ClipRecord[] {
  const label = STATUS_TABS.find((tab) => tab.key === key)!.label;
  return clips.filter((clip) => trimText(statusOf(clip)) === label);
}
