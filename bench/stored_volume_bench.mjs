// What storing large clips leaves in the program's memory, run inside the end-to-end environment
// (tests/e2e/run.sh) by run_page_bench.sh.
//
// The program is started on an empty folder; once a first clip is stored and it has been left
// alone, its resident memory is read as the idle figure. Then rounds of large clips (just under
// the intake's body limit) are posted over a few keep-alive connections, each its next clip when
// the last is answered; after each round, once every clip is answered, the program's resident
// memory is read, and once more after the last round when it has been left alone. Printed beside
// each figure: where the program's memory is (its malloc heap, other anonymous memory, mapped
// files), the web process's memory and the size of clips.db.
//
// Settings (environment): STORED_ROUNDS (7), STORED_CLIPS (60 per round), STORED_CLIP_BYTES
//   (1.4 MB of UTF-8), STORED_CONNECTIONS (4), STORED_IDLE_SECONDS (10), TARGET_GROWTH (64 MiB
//   above idle).

import { readFileSync, statSync } from "node:fs";
import http from "node:http";

import { App } from "../tests/e2e/lib/app.mjs";
import { ChildProcess, appPath, delay, waitFor } from "../tests/e2e/lib/harness.mjs";
import { clipsDb, query, removeClipsDb } from "./clips_file.mjs";
import { postClip, waitForIntakePortFree } from "./intake_client.mjs";

const rounds = Number(process.env.STORED_ROUNDS ?? 7);
const clipsPerRound = Number(process.env.STORED_CLIPS ?? 60);
const clipBytes = Number(process.env.STORED_CLIP_BYTES ?? 1.4e6);
const connections = Number(process.env.STORED_CONNECTIONS ?? 4);
const idleSeconds = Number(process.env.STORED_IDLE_SECONDS ?? 10);
const targetGrowth = Number(process.env.TARGET_GROWTH ?? 64);

const failures = [];

const fmt = (value, digits = 0) => (value === null || value === undefined ? "-" : value.toFixed(digits));

// A clip of `clipBytes` bytes of UTF-8: lines of Japanese and English prose, as an article
// selected whole would be, each clip with its own name in front so that no two are alike.
function largeClip(name) {
  const line = `${name}: 長い記事の本文をまるごと選択したテキスト — a whole article selected on a page, line after line.\n`;
  const lineBytes = Buffer.byteLength(line);
  let text = line.repeat(Math.floor(clipBytes / lineBytes));
  text += "x".repeat(clipBytes - Buffer.byteLength(text));
  return text;
}

// Memory of a process in MiB from /proc: VmRSS, and its resident memory by kind from smaps
// (the malloc heap, other anonymous mappings — thread arenas and large blocks among them — and
// mapped files); null once gone.
function memoryOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const rss = Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]) / 1024;
    const kinds = { heap: 0, anonymous: 0, files: 0 };
    let kind = null;
    for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
      const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ (\d+)\s*(.*)$/.exec(line);
      if (mapping) {
        const name = mapping[2];
        kind = name === "[heap]" ? "heap" : name === "" || name.startsWith("[") ? "anonymous" : "files";
      } else if (kind && line.startsWith("Rss:")) {
        kinds[kind] += Number(line.split(/\s+/)[1]) / 1024;
      }
    }
    return { rss, ...kinds };
  } catch {
    return null;
  }
}

const describe = (memory) =>
  memory === null
    ? "gone"
    : `${fmt(memory.rss)} MiB (heap ${fmt(memory.heap)}, other anonymous ${fmt(memory.anonymous)}, ` +
      `files ${fmt(memory.files)})`;

const fileMiB = (file) => {
  try {
    return statSync(file).size / 2 ** 20;
  } catch {
    return null;
  }
};

async function storedCount() {
  return (await query("SELECT count(*) AS n FROM clips"))[0].n;
}

async function main() {
  removeClipsDb();
  await waitForIntakePortFree({ interval: 200 });
  const app = new App(new ChildProcess(appPath, [], { name: "snipfold-e2e" }), 0);
  const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
  const post = (text) => postClip({ agent, text, url: "https://example.test/stored-volume", timeout: 120000 });
  try {
    await waitFor(async () => (await post("warm-up").catch(() => null))?.status === 200, {
      timeout: 60000,
      interval: 100,
      what: "the first clip stored",
    });
    await delay(3000);
    const [web] = app.webProcesses();
    const idle = memoryOf(app.pid);
    console.log(
      `stored volume: ${rounds} rounds of ${clipsPerRound} clips of ${fmt(clipBytes / 1e6, 2)} MB over ` +
        `${connections} connections`,
    );
    console.log(`idle: program ${describe(idle)}; web process ${fmt(memoryOf(web)?.rss)} MiB`);

    const answers = new Map();
    let posted = 0;
    for (let round = 1; round <= rounds; round++) {
      const startedAt = performance.now();
      let next = 0;
      await Promise.all(
        Array.from({ length: connections }, async () => {
          while (next < clipsPerRound) {
            const text = largeClip(`stored volume round ${round} clip ${next++}`);
            let status;
            try {
              ({ status } = await post(text));
            } catch (error) {
              status = error.code ?? "error";
            }
            answers.set(status, (answers.get(status) ?? 0) + 1);
            posted++;
          }
        }),
      );
      const seconds = (performance.now() - startedAt) / 1000;
      console.log(
        `round ${round}: ${clipsPerRound} clips in ${fmt(seconds, 1)} s; program ${describe(memoryOf(app.pid))}; ` +
          `web process ${fmt(memoryOf(web)?.rss)} MiB; clips.db ${fmt(fileMiB(clipsDb))} MiB`,
      );
    }
    await delay(idleSeconds * 1000);
    const after = memoryOf(app.pid);
    const growth = after.rss - idle.rss;
    console.log(
      `after ${idleSeconds} s idle: program ${describe(after)}; web process ${fmt(memoryOf(web)?.rss)} MiB; ` +
        `${fmt(growth)} MiB above idle | target within ${targetGrowth} MiB: ` +
        (growth <= targetGrowth ? "met" : "MISSED"),
    );
    const stored = (await storedCount()) - 1; // the warm-up clip
    console.log(`answers ${JSON.stringify(Object.fromEntries(answers))}; ${stored} of ${posted} clips stored`);
    if ((answers.get(200) ?? 0) !== posted) failures.push(`not every clip was answered OK`);
    if (stored !== (answers.get(200) ?? 0)) failures.push(`${stored} clips stored, ${answers.get(200) ?? 0} answered OK`);
    if (!(growth <= targetGrowth)) failures.push(`the program stayed ${fmt(growth)} MiB above its idle memory`);
  } finally {
    agent.destroy();
    await app.stop();
  }
}

await main();
if (failures.length) {
  console.log(`checks failed:\n  ${failures.join("\n  ")}`);
  process.exitCode = 1;
}
