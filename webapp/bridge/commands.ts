import { invoke } from "./core";

// The application's own commands; they go by their bare names.

export function getCurrentPort(): Promise<number> {
  return invoke<number>("get_current_port");
}

// Answers a message for the user, also when the port stays as it was.
export function changePort(newPort: number): Promise<string> {
  return invoke<string>("change_port", { newPort });
}
