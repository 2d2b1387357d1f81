import { useEffect, useEffectEvent } from "react";
import { listen, type HostEvent, type UnlistenFn } from "../../bridge";

// Calls `handler` with every event `name` the host sends while the component is mounted. The
// handler of the latest render is the one called, so it may use any state without resubscribing.
export function useHostEvent<T>(name: string, handler: (event: HostEvent<T>) => void) {
  const onEvent = useEffectEvent(handler);

  useEffect(() => {
    let unmounted = false;
    let unlisten: UnlistenFn | undefined;
    listen<T>(name, (event) => onEvent(event))
      .then((stop) => {
        // The subscription was answered after the unmount: it is ended at once.
        if (unmounted) void stop().catch(() => undefined);
        else unlisten = stop;
      })
      .catch((error) => console.error(error));
    return () => {
      unmounted = true;
      void unlisten?.().catch(() => undefined);
    };
  }, [name]);
}
