import { STATUS_OPTIONS, statusOf, trimText, type ClipRecord } from "../db";

// One tab per status, in the statuses' order.
const TAB_KEYS = ["unorganized", "organized", "archived"] as const;
export const STATUS_TABS = TAB_KEYS.map((key, i) => ({ key, label: STATUS_OPTIONS[i] }));

export type StatusTabKey = (typeof STATUS_TABS)[number]["key"];


// The tab that lists `clip`; none for a status outside the three.
export function tabOf(clip: ClipRecord): StatusTabKey | undefined {
  const status = trimText(statusOf(clip));
  return STATUS_TABS.find((tab) => tab.label === status)?.key;
}
