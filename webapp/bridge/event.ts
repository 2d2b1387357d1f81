import { invoke, transformCallback, unregisterCallback } from "./core";

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: HostEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const handlerId = transformCallback(handler, false);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    });
  } catch (error) {
    unregisterCallback(handlerId);
    throw error;
  }
  return async () => {
    // Dropped first, so that no event already on its way reaches the handler.
    unregisterCallback(handlerId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}
