// More senders at once than the intake has connections, against the real program with a healthy
// page, run inside the end-to-end environment (tests/e2e/run.sh) by run_page_bench.sh.
//
// cap: for each run, SENDERS senders post clips at the same time, each on a fresh connection
//      (closed after its answer) and its next as soon as the last is answered, until the run's
//      connections are used. Printed per run: the connections answered, by status (200 "OK",
//      503 because every connection was busy, 503 from the keeper of the clips, other
//      statuses) and those that got no answer at all (the connection closed or reset first, or
//      nothing within the time limit), with the time to an answer per kind; then the clips
//      answered "OK" against the rows stored. Targets: every connection answered, and every
//      clip answered "OK" stored.
//
// The program runs with the soft descriptor limit of a desktop session (CAP_DESCRIPTOR_LIMIT,
// 1,024), as the intake's connection cap is made for it.
//
// Settings (environment): CAP_RUNS ("600:3000,2000:4000": senders and connections of each run),
//   CAP_DESCRIPTOR_LIMIT (1024), CAP_ANSWER_TIMEOUT (seconds a connection may wait for its
//   answer, 60).

import { existsSync } from "node:fs";
import os from "node:os";

import { App } from "../tests/e2e/lib/app.mjs";
import { ChildProcess, appPath, delay, waitFor } from "../tests/e2e/lib/harness.mjs";
import { clipsDb, query, removeClipsDb } from "./clips_file.mjs";
import { postClip, waitForIntakePortFree } from "./intake_client.mjs";

const runs = (process.env.CAP_RUNS ?? "600:3000,2000:4000").split(",").map((spec) => {
  const [senders, connections] = spec.split(":").map(Number);
  return { senders, connections };
});
const descriptorLimit = Number(process.env.CAP_DESCRIPTOR_LIMIT ?? 1024);
const answerTimeout = Number(process.env.CAP_ANSWER_TIMEOUT ?? 60) * 1000;

// The intake's answers when it has no room, and the keeper's when it cannot take or store a clip.
const busyText = "Too many requests are waiting for their answer";
const madeRoomText = "Too many connections are open, and this one was closed before its request";
const failures = [];

function startProgram() {
  const child = new ChildProcess("/usr/bin/prlimit", [`--nofile=${descriptorLimit}`, "--", appPath], {
    name: "snipfold-e2e",
  });
  return new App(child, 0);
}

const clipText = (name) => `${name}: 選択したテキストの一部 — a sentence or two selected on a page.`;

// An answer of each kind, as it was given.
const samples = new Map();

// One POST on a connection of its own; answers the kind of its outcome.
async function send(text) {
  const kind = await outcome(text);
  if (!samples.has(kind.kind)) samples.set(kind.kind, kind.detail);
  return kind.kind;
}

async function outcome(text) {
  try {
    const { status, body } = await postClip({
      agent: false,
      text,
      url: "https://example.test/cap",
      timeout: answerTimeout,
    });
    if (status === 200 && body === "OK") return { kind: "OK", detail: body };
    if (status === 503) {
      if (body.startsWith(busyText)) return { kind: "503 busy", detail: body };
      if (body.startsWith(madeRoomText)) return { kind: "503 made room", detail: body };
      return { kind: "503 keeper", detail: body };
    }
    return { kind: String(status), detail: body };
  } catch (error) {
    return { kind: "unanswered", detail: error.code ?? error.message };
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
const ms = (value) => (value === undefined ? "-" : `${value.toFixed(value < 10 ? 1 : 0)} ms`);

async function capRun({ senders, connections }) {
  removeClipsDb();
  await waitForIntakePortFree({ interval: 200 });
  const app = startProgram();
  try {
    // The page is up once a first clip is stored; then it is left alone for a moment.
    await waitFor(async () => (await send(clipText("warm-up"))) === "OK", {
      timeout: 60000,
      interval: 100,
      what: "the first clip stored",
    });
    await delay(1000);

    const times = new Map(); // kind -> answer times in ms
    samples.clear();
    const answeredOk = new Set();
    const kindOf = new Map(); // text -> kind
    let next = 0;
    const startedAt = performance.now();
    await Promise.all(
      Array.from({ length: senders }, async () => {
        while (next < connections) {
          const text = clipText(`cap ${senders} clip ${next++}`);
          const began = performance.now();
          const kind = await send(text);
          if (!times.has(kind)) times.set(kind, []);
          times.get(kind).push(performance.now() - began);
          if (kind === "OK") answeredOk.add(text);
          kindOf.set(text, kind);
        }
      }),
    );
    const seconds = (performance.now() - startedAt) / 1000;

    const unanswered = times.get("unanswered")?.length ?? 0;
    console.log(
      `cap, ${senders} senders at once, ${connections} connections in ${seconds.toFixed(1)} s: ` +
        `${connections - unanswered} answered, ${unanswered} unanswered (target 0)`,
    );
    for (const [kind, list] of [...times].sort(([a], [b]) => a.localeCompare(b))) {
      list.sort((a, b) => a - b);
      console.log(
        `  ${kind.padEnd(14)} ${String(list.length).padStart(6)}  answer after: median ${ms(percentile(list, 50))}, ` +
          `p99 ${ms(percentile(list, 99))}, slowest ${ms(list[list.length - 1])}; e.g. ${JSON.stringify(samples.get(kind))}`,
      );
    }
    const stored = new Set(
      existsSync(clipsDb)
        ? (await query(`SELECT text FROM clips WHERE text LIKE 'cap ${senders} clip %'`)).map((r) => r.text)
        : [],
    );
    const lost = [...answeredOk].filter((text) => !stored.has(text)).length;
    const storedWithoutOk = new Map();
    for (const text of stored) {
      if (answeredOk.has(text)) continue;
      const kind = kindOf.get(text) ?? "not sent";
      storedWithoutOk.set(kind, (storedWithoutOk.get(kind) ?? 0) + 1);
    }
    const withoutOk = [...storedWithoutOk.values()].reduce((a, b) => a + b, 0);
    console.log(
      `  ${answeredOk.size} answered "OK", ${stored.size} stored: ${lost} answered "OK" and not stored, ` +
        `${withoutOk} stored without "OK"${withoutOk ? ` ${JSON.stringify(Object.fromEntries(storedWithoutOk))}` : ""}`,
    );
    if (unanswered > 0) failures.push(`cap ${senders}: ${unanswered} connections got no answer`);
    if (lost > 0) failures.push(`cap ${senders}: ${lost} clips answered OK were lost`);
  } finally {
    await app.stop();
  }
}

const load = () => os.loadavg().map((l) => l.toFixed(1)).join(" ");
console.log(`cap: the program with a soft descriptor limit of ${descriptorLimit}; load average ${load()}`);
for (const spec of runs) await capRun(spec);
console.log(`cap: load average ${load()}`);
if (failures.length) {
  console.log(`checks failed:\n  ${failures.join("\n  ")}`);
  process.exitCode = 1;
}
