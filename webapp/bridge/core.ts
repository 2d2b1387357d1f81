import { pageRuntime } from "./runtime";

export type InvokeArgs = Record<string, unknown>;

// The page runtime serialises the call: members whose value is undefined are left out, and
// arguments that cannot be serialised reject the call without reaching the host.
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return (await pageRuntime().invoke(cmd, args)) as T;
}

export function transformCallback<P>(fn: (payload: P) => void, once = false): number {
  return pageRuntime().transformCallback(fn as (payload: unknown) => void, once);
}

export function unregisterCallback(id: number): void {
  pageRuntime().unregisterCallback(id);
}
