import { pageRuntime } from "./runtime";

export type InvokeArgs = Record<string, unknown>;

// The transport only carries what survives a JSON round trip, and a value it
// cannot clone would leave the call unanswered. Serialising here drops members
// whose value is undefined and turns an unserialisable argument into a
// rejected call instead.
function toWireArgs(args: InvokeArgs): object {
  const text = JSON.stringify(args);
  return text === undefined ? {} : (JSON.parse(text) as object);
}

export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const wire = toWireArgs(args);
  return (await pageRuntime().invoke(cmd, wire)) as T;
}

export function transformCallback<P>(fn: (payload: P) => void, once = false): number {
  return pageRuntime().transformCallback(fn as (payload: unknown) => void, once);
}

export function unregisterCallback(id: number): void {
  pageRuntime().unregisterCallback(id);
}
