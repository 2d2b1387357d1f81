import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it, vi } from "vitest";
import { PAGE_RUNTIME_GLOBAL, type PageRuntime } from "./runtime";

// The shell's page runtime, the one place where a call is turned into the text the host reads:
// a function of the names of the global it defines and of the message handler it posts to.
const runtimeSource = readFileSync(path.join(import.meta.dirname, "../../shell/gtk/page_runtime.js"), "utf8");
const messageHandler = "channel";

// Runs the runtime against a message channel that records what is posted and answers `reply`.
function loadRuntime(reply = '{"ok":true,"value":null}') {
  const posted: string[] = [];
  const postMessage = vi.fn(async (text: string) => {
    posted.push(text);
    return reply;
  });
  const page = { webkit: { messageHandlers: { [messageHandler]: { postMessage } } } } as { [PAGE_RUNTIME_GLOBAL]?: PageRuntime };
  new Function("window", `return (${runtimeSource}\n)`)(page)(PAGE_RUNTIME_GLOBAL, messageHandler);
  return { runtime: page[PAGE_RUNTIME_GLOBAL]!, posted };
}

describe("the page runtime's calls", () => {
  it("post one JSON text of the command and its arguments, without undefined members", async () => {
    const { runtime, posted } = loadRuntime('{"ok":true,"value":7}');
    await expect(runtime.invoke("cmd", { newPort: 1500, skipped: undefined, nested: { a: [1, undefined] } })).resolves.toBe(7);
    await runtime.invoke("cmd", {});
    expect(posted).toEqual(['{"cmd":"cmd","args":{"newPort":1500,"nested":{"a":[1,null]}}}', '{"cmd":"cmd","args":{}}']);
  });

  it("reject arguments that cannot be serialised with the error's text, posting nothing", async () => {
    const { runtime, posted } = loadRuntime();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(runtime.invoke("cmd", { cyclic })).rejects.toEqual(expect.stringMatching(/circular/i));
    await expect(runtime.invoke("cmd", { big: 1n })).rejects.toEqual(expect.stringMatching(/BigInt/));
    expect(posted).toEqual([]);
  });

  it("hand the host's error on as it came", async () => {
    const { runtime } = loadRuntime('{"ok":false,"error":"Command cmd not allowed by ACL"}');
    await expect(runtime.invoke("cmd", {})).rejects.toBe("Command cmd not allowed by ACL");
  });
});
