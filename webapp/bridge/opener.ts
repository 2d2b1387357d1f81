import { invoke } from "./core";

// No program is named, so the system's default handler opens the address.
export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}
