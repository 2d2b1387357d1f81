import { STATUS_ARCHIVED, STATUS_ORGANIZED, STATUS_UNORGANIZED, statusOf, trimText, type ClipRecord } from "../db";

export const STATUS_TABS = [
  { key: "unorganized", label: STATUS_UNORGANIZED },
  { key: "organized", label: STATUS_ORGANIZED },
  { key: "archived", label: STATUS_ARCHIVED },
] as const;

export type StatusTabKey = (typeof STATUS_TABS)[number]["key"];


// The tab that lists `clip`; none for a status outside the three.
export function tabOf(clip: ClipRecord): StatusTabKey | undefined {
  const status = trimText(statusOf(clip));
  return STATUS_TABS.find((tab) => tab.label === status)?.key;
}
