// Posting clips to the running program's intake server, as the browser extension does.

import http from "node:http";

import { accepts, waitFor } from "../tests/e2e/lib/harness.mjs";

// The program always listens here.
export const intakePort = 1234;

// Other programs on this machine use the port too (end-to-end tests running beside the
// benchmark); a run starts only once it is free, within five minutes.
export async function waitForIntakePortFree({ interval }) {
  await waitFor(async () => !(await accepts(intakePort)), {
    timeout: 300000,
    interval,
    what: `port ${intakePort} to be free`,
  });
}

// One POST of the clip { text, url } to /add, on `agent` (Node's global agent when none is
// given). Answers { status, body } once the whole answer is read; rejects when the connection
// fails or no answer has come within `timeout` ms.
export function postClip({ text, url, agent, timeout = 60000 }) {
  const body = JSON.stringify({ text, url });
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        agent,
        host: "127.0.0.1",
        port: intakePort,
        path: "/add",
        method: "POST",
        headers: { "content-type": "application/json", "content-length": Buffer.byteLength(body) },
        timeout,
      },
      (response) => {
        let answer = "";
        response.setEncoding("utf8").on("data", (chunk) => (answer += chunk));
        response.on("end", () => resolve({ status: response.statusCode, body: answer }));
        response.on("error", reject);
      },
    );
    request.on("timeout", () => request.destroy(new Error("request timed out")));
    request.on("error", reject);
    request.end(body);
  });
}
