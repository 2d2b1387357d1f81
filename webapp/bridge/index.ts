export { invoke } from "./core";
export { listen } from "./event";
export type { HostEvent, EventCallback, UnlistenFn } from "./event";
export { SqlDatabase } from "./sql";
export type { ExecuteOptions, QueryResult, SqlValue } from "./sql";
export { openUrl } from "./opener";
export { getCurrentPort, changePort, reportClip } from "./commands";
export type { ClipReport } from "./commands";
