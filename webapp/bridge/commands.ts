import { invoke } from "./core";

// The application's own commands; they go by their bare names.

export function getCurrentPort(): Promise<number> {
  return invoke<number>("get_current_port");
}

// Answers a message for the user, also when the port stays as it was.
export function changePort(newPort: number): Promise<string> {
  return invoke<string>("change_port", { newPort });
}

// Why a clip the host handed over could not be stored: the page had no database
// to store it in, or its insert failed before it reached the database.
export type ClipReport = { error: string };

// Tells the host that the clip of delivery number `delivery` is not stored; the
// host answers the clip's sender with it, unless the database has told it already.
export async function reportClip(delivery: number, report: ClipReport): Promise<void> {
  await invoke("report_clip", { delivery, ...report });
}
