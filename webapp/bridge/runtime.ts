// The shell injects this object into every page before any page script runs.
export interface PageRuntime {
  // Sends the call as one JSON text; arguments that cannot be serialised reject it.
  invoke(cmd: string, args: object): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __SNIPFOLD_IPC__?: PageRuntime;
  }
}

export function pageRuntime(): PageRuntime {
  const runtime = window.__SNIPFOLD_IPC__;
  if (!runtime) {
    throw new Error("the host's page runtime is not available");
  }
  return runtime;
}
