import { act, render, waitFor } from "@testing-library/react";
import { expect } from "vitest";
import type { FakeHost } from "../../bridge/testing/fakeHost";
import App from "../App";

// Serves what App needs at start and renders it; the SQL bridge must have been
// accepted before, so that a test can seed the file.
export function renderApp(host: FakeHost, { port = 1234 }: { port?: number } = {}) {
  host.acceptEvents();
  if (!host.has("get_current_port")) host.on("get_current_port", () => port);
  return render(<App />);
}

// Renders App and waits until its start-up load has answered.
export async function startApp(host: FakeHost, options: { port?: number } = {}) {
  const view = renderApp(host, options);
  await settle(host, () => expect(host.callsOf("plugin:sql|select").length).toBeGreaterThanOrEqual(2));
  return view;
}

// Waits for `condition` and until the host has answered every call, then lets
// the page finish what those answers started.
export async function settle(host: FakeHost, condition: () => void = () => undefined) {
  await waitFor(() => {
    condition();
    expect(host.pending).toBe(0);
  });
  await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
}
