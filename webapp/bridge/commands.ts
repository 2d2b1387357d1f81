import { invoke } from "./core";

// The application's own commands; they go by their bare names.

export function getCurrentPort(): Promise<number> {
  return invoke<number>("get_current_port");
}

// Answers a message for the user, also when the port stays as it was.
export function changePort(newPort: number): Promise<string> {
  return invoke<string>("change_port", { newPort });
}

// What became of a clip the host handed over: stored under its row id, or not
// stored, with the error that kept it out.
export type ClipReport = { rowId: number } | { error: string };

// Tells the host what became of the clip of delivery number `delivery`; the
// host answers the clip's sender with it.
export async function reportClip(delivery: number, report: ClipReport): Promise<void> {
  await invoke("report_clip", { delivery, ...report });
}
