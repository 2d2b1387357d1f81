// The global object under which the shell puts its page runtime into every page, before any
// page script runs.
export const PAGE_RUNTIME_GLOBAL = "__SHELL_IPC__";

export interface PageRuntime {
  // Sends the call as one JSON text; arguments that cannot be serialised reject it.
  invoke(cmd: string, args: object): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    [PAGE_RUNTIME_GLOBAL]?: PageRuntime;
  }
}

export function pageRuntime(): PageRuntime {
  const runtime = window[PAGE_RUNTIME_GLOBAL];
  if (!runtime) {
    throw new Error("the host's page runtime is not available");
  }
  return runtime;
}
