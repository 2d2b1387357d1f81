import { useLayoutEffect, useState, useSyncExternalStore } from "react";
import { ClipStore } from "../clipStore";

export type { ClipPayload } from "../clipStore";

// The page's clips, held by a store of this component's own: the list, the selection and why
// clips are not being stored, with what receives, selects and saves them. The stored clips are
// loaded once `portAsked` has settled.
export function useClips(portAsked: Promise<unknown>) {
  const [store] = useState(() => new ClipStore());
  const state = useSyncExternalStore(store.subscribe, store.getState);

  // Started before the first drawing rather than after it, so that the load follows the port's
  // answer as soon as that comes.
  useLayoutEffect(() => {
    store.start(portAsked);
    return () => store.stop();
  }, [store, portAsked]);

  return { ...state, select: store.select, receive: store.receive, save: store.save };
}
