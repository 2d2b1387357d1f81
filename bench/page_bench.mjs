// The page's benchmarks, run inside the end-to-end environment (tests/e2e/run.sh: Xvfb, tray
// host, private bus, HOME and XDG folders in a temporary folder) by run_page_bench.sh.
//
// intake:  N clips POSTed to the running program over keep-alive connections, timed from the
//          first POST until clips.db holds all N rows, beside clips_db_bench doing the same N
//          autocommit INSERTs on a fresh file through the bridge's own open; and the time from a
//          POST to its "OK" (given once the clip is stored) beside the time of one INSERT.
// startup: time from exec until the page shows the list with the newest clip selected, on a
//          clips.db with no clips and with each of the given numbers of clips.
//
// large:   beside a bare window (the shell's test application on its test page), alternating:
//          start-up with 0, 10,000 and 100,000 clips; the memory (PSS) of the program and its
//          web processes after start-up, hidden; the time from a POST to its card in the list,
//          with 0 and 100,000 clips stored; and the longest time the page does not answer
//          while a 2 MiB clip arrives.
//
// Settings (environment): PAGE_BENCH=all|intake|startup|large, ROUNDS, INTAKE_CLIPS,
//   INTAKE_CONNECTIONS, STARTUP_CLIPS (comma-separated), STARTUP_TIMEOUT (seconds per start),
//   TARGET_RATIO; set by the runner:
//   LARGE_CLIPS (comma-separated), CARD_CLIPS (200), CARD_SPACING_MS (300); set by the runner:
//   SNIPFOLD_BENCH_DB_TOOL (the clips_db_bench executable), SNIPFOLD_BENCH_BARE (the bare
//   window).

import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { App } from "../tests/e2e/lib/app.mjs";
import { PageSession } from "../tests/e2e/lib/driver.mjs";
import {
  ChildProcess,
  accepts,
  appPath,
  delay,
  freePort,
  scratchDir,
  waitFor,
} from "../tests/e2e/lib/harness.mjs";
import ts from "../webapp/node_modules/typescript/lib/typescript.js";
import { postClip, waitForIntakePortFree } from "./intake_client.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const which = process.env.PAGE_BENCH ?? "all";
const rounds = Number(process.env.ROUNDS ?? 2);
const intakeClips = Number(process.env.INTAKE_CLIPS ?? 5000);
const intakeConnections = Number(process.env.INTAKE_CONNECTIONS ?? 16);
const startupSizes = (process.env.STARTUP_CLIPS ?? "10000,100000").split(",").map(Number);
const startupTimeout = Number(process.env.STARTUP_TIMEOUT ?? 300) * 1000;
const targetRatio = Number(process.env.TARGET_RATIO ?? 0.8);
const largeSizes = (process.env.LARGE_CLIPS ?? "10000,100000").split(",").map(Number);
const cardClips = Number(process.env.CARD_CLIPS ?? 200);
const cardSpacing = Number(process.env.CARD_SPACING_MS ?? 300);
const bareWindow = process.env.SNIPFOLD_BENCH_BARE;
const dbTool = process.env.SNIPFOLD_BENCH_DB_TOOL;
if (!dbTool) throw new Error("SNIPFOLD_BENCH_DB_TOOL is not set: run through run_page_bench.sh");

const configDir = path.join(process.env.XDG_CONFIG_HOME, "com.ostrevane.snipfold");
const clipsDb = path.join(configDir, "clips.db");
const work = path.join(scratchDir, "bench");
mkdirSync(work, { recursive: true });

// The page's statements, taken from its own source so that nothing here can drift from them.
async function pageStatements() {
  const source = readFileSync(path.join(here, "../webapp/db/statements.ts"), "utf8");
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  return import(`data:text/javascript;base64,${Buffer.from(outputText).toString("base64")}`);
}
const statements = await pageStatements();

// The texts clips_db_bench gives clip i, so that posted and generated clips look alike.
const clipText = (i) =>
  `clip #${i}: 選択したテキストの一部 — a sentence or two selected on a page, long enough to fill two lines of the list's card and a little more.`;
const clipUrl = (i) => `https://example.test/articles/${i}`;

async function runTool(args, timeout = 600000) {
  const tool = new ChildProcess(dbTool, args, { name: "clips_db_bench" });
  const { code } = await tool.waitForExit(timeout);
  if (code !== 0) throw new Error(`clips_db_bench ${args[0]} failed (${code}): ${tool.stderr}`);
  return JSON.parse(tool.stdout.trim().split("\n").at(-1));
}

function removeClipsDb() {
  for (const suffix of ["", "-journal", "-wal", "-shm"]) rmSync(clipsDb + suffix, { force: true });
}

// Starts the program and attaches WebDriver as early as its inspector accepts connections.
// Answers the program, the page session and the time of the exec (performance.now()).
async function startProgram() {
  await waitForIntakePortFree({ interval: 500 });
  const inspectorPort = await freePort();
  const execAt = performance.now();
  const execEpoch = Date.now();
  const child = new ChildProcess(appPath, [], {
    env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    name: "snipfold-e2e",
  });
  const app = new App(child, inspectorPort);
  await waitFor(async () => !child.running || (await accepts(inspectorPort)), {
    interval: 5,
    timeout: 30000,
    what: "the inspector server",
  });
  if (!child.running) throw new Error(`the program ended at start: ${child.stderr}`);
  const session = await PageSession.attach(app);
  return { app, session, execAt, execEpoch };
}

async function stopProgram({ app, session }) {
  await session.close();
  await app.stop();
}

// True once the list is drawn with its newest clip (first card) marked as selected, or, with
// `newestText` null, once the empty list is drawn. The window is still hidden at start, so
// there is no paint to wait for: React's commit into the document is the moment.
const LIST_SHOWN = `
  const newestText = arguments[0];
  if (newestText === null) {
    return [...document.querySelectorAll('div')].some((el) => el.textContent === 'データがありません。');
  }
  const card = document.querySelector('[data-testid="clip-card"]');
  return card !== null && card.getAttribute('aria-current') === 'true' &&
    card.querySelector('p')?.textContent === newestText;`;

// The list draws only the cards near its visible part, so the number of clips it holds is read
// from its count line ("N 件のクリップ").
const LIST_STATE = `
  const line = [...document.querySelectorAll('div')].find((el) => /^\\d+ 件のクリップ$/.test(el.textContent));
  const card = document.querySelector('[data-testid="clip-card"]');
  return { clips: line ? Number.parseInt(line.textContent, 10) : null,
           firstSelected: card?.getAttribute('aria-current') === 'true' };`;

// Polls until the list is shown; answers how many looks it took (1: it was shown already when
// the first look came, so the time taken is only an upper bound).
async function waitForList(session, newestText, timeout = startupTimeout) {
  let looks = 0;
  await waitFor(
    () => {
      looks++;
      return session.driver.executeScript(LIST_SHOWN, newestText);
    },
    { interval: 5, timeout, what: "the list with the newest clip selected" },
  );
  return looks;
}

// When the page's document had been parsed (DOMContentLoaded), in seconds after `execEpoch`
// (Date.now() at the exec): the part of every start that does not depend on the clips.
async function pageParsedAfter(session, execEpoch) {
  const parsedEpoch = await session.driver.executeScript(
    `const [nav] = performance.getEntriesByType('navigation');
     return performance.timeOrigin + nav.domContentLoadedEventEnd;`,
  );
  return (parsedEpoch - execEpoch) / 1000;
}

// The page has run its schema steps on the file once the column it adds is there.
async function waitForSchema() {
  await waitFor(
    async () => {
      if (!existsSync(clipsDb)) return false;
      const file = await runTool(["watch", clipsDb, "0", "0"]);
      return file.category_column === 1;
    },
    { what: "the page to create its tables", interval: 50 },
  );
}

const fmt = (value, digits = 0) => value.toFixed(digits);
const failures = [];

// --- intake ---------------------------------------------------------------------------------

// POSTs clips 1..count over `connections` keep-alive connections, each sending its next clip
// once the previous one is answered. Answers the statuses that were not 200, and the time from
// each POST to its answer (which comes once the clip is stored), in milliseconds.
async function postClips(count, connections) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
  let next = 1;
  const bad = [];
  const latencies = [];
  const post = async (i) => {
    const sentAt = performance.now();
    const { status } = await postClip({ agent, text: clipText(i), url: clipUrl(i), timeout: 10000 });
    latencies.push(performance.now() - sentAt);
    if (status !== 200) bad.push(status);
  };
  await Promise.all(
    Array.from({ length: connections }, async () => {
      while (next <= count) await post(next++);
    }),
  );
  agent.destroy();
  return { bad, latencies };
}

// The value below which `share` of `values` lie.
function percentile(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(share * (sorted.length - 1))];
}

// The same INSERTs straight into SQLite on a fresh file, in the same folder as clips.db.
async function insertBaseline() {
  const file = path.join(work, "baseline.db");
  rmSync(file, { force: true });
  const result = await runTool([
    "insert",
    file,
    String(intakeClips),
    statements.CREATE_CLIPS_TABLE,
    statements.INSERT_CLIP,
  ]);
  rmSync(file, { force: true });
  return result;
}

// The disk's speed drifts with whatever else the machine does, so the baseline runs just before
// and just after the program and the program is compared with the mean of both.
async function intakeRound(round) {
  const before = await insertBaseline();
  removeClipsDb();
  const program = await startProgram();
  let page;
  try {
    await waitForList(program.session, null, 60000);
    await waitForSchema();
    const watcher = runTool(["watch", clipsDb, String(intakeClips), "600000"]);
    await delay(100); // the watcher is polling before the first clip goes out
    const startedAt = Date.now();
    const { bad, latencies } = await postClips(intakeClips, intakeConnections);
    const postedAt = Date.now();
    const stored = await watcher;
    const listStart = performance.now();
    let listed = null;
    try {
      listed = await waitFor(
        async () => {
          const state = await program.session.driver.executeScript(LIST_STATE);
          return state.clips === intakeClips && state.firstSelected ? state : null;
        },
        { timeout: 120000, interval: 100, what: "the list to hold every clip" },
      );
    } catch {
      listed = await program.session.driver.executeScript(LIST_STATE).catch(() => null);
    }
    const listLag = (performance.now() - listStart) / 1000;
    page = { startedAt, postedAt, stored, bad, latencies, listed, listLag };
  } finally {
    await stopProgram(program);
  }

  const after = await insertBaseline();
  const baselineRate = (before.rows_per_second + after.rows_per_second) / 2;
  const { stored } = page;
  const seconds = stored.reached_at_ms === null ? null : (stored.reached_at_ms - page.startedAt) / 1000;
  const pageRate = seconds === null ? 0 : intakeClips / seconds;
  const problems = [];
  if (page.bad.length) problems.push(`${page.bad.length} answers not 200`);
  if (stored.reached_at_ms === null) problems.push("not all rows stored in time");
  if (stored.rows !== intakeClips || stored.min_id !== 1 || stored.max_id !== intakeClips) {
    problems.push(`rows ${stored.rows}, ids ${stored.min_id}..${stored.max_id}`);
  }
  if (stored.distinct_texts !== intakeClips || stored.clip_texts !== intakeClips) {
    problems.push(`${stored.distinct_texts} distinct texts, ${stored.clip_texts} posted ones`);
  }
  if (!page.listed || page.listed.clips !== intakeClips || !page.listed.firstSelected) {
    problems.push(`list shows ${JSON.stringify(page.listed)}`);
  }
  failures.push(...problems.map((p) => `intake round ${round}: ${p}`));
  const ratio = pageRate / baselineRate;
  console.log(
    `intake round ${round}: program ${fmt(pageRate, 1)} clips/s (${fmt(seconds ?? NaN, 2)} s; ` +
      `all POSTs answered after ${fmt((page.postedAt - page.startedAt) / 1000, 2)} s; list caught up ` +
      `${fmt(page.listLag, 2)} s after the last row) | INSERT baseline ${fmt(baselineRate, 1)} rows/s ` +
      `(before ${fmt(before.rows_per_second, 1)}, after ${fmt(after.rows_per_second, 1)}; journal_mode ` +
      `${before.journal_mode}, synchronous ${before.synchronous}) | ratio ${fmt(ratio, 3)} | ` +
      (problems.length ? `FAILED: ${problems.join("; ")}` : `ok: ${stored.rows} rows, ids 1..${stored.max_id}`),
  );
  const latency = { p50: percentile(page.latencies, 0.5), p99: percentile(page.latencies, 0.99) };
  const insert = {
    p50: (before.p50_ms + after.p50_ms) / 2,
    p99: (before.p99_ms + after.p99_ms) / 2,
  };
  console.log(
    `intake round ${round}: POST to "OK" (the clip stored) p50 ${fmt(latency.p50, 2)} ms, p99 ` +
      `${fmt(latency.p99, 2)} ms with ${intakeConnections} connections | one autocommit INSERT p50 ` +
      `${fmt(insert.p50, 2)} ms, p99 ${fmt(insert.p99, 2)} ms (journal_mode ${before.journal_mode})`,
  );
  latencies.push({ latency, insert });
  return ratio;
}

// --- start-up -------------------------------------------------------------------------------

// Clip databases made the way the page makes them: the program is started once on an empty
// folder and runs its schema steps; copies of that file are then filled with clips.
async function prepareStartupFiles(sizes = startupSizes) {
  removeClipsDb();
  const program = await startProgram();
  try {
    await waitForList(program.session, null, 60000);
    await waitForSchema();
  } finally {
    await stopProgram(program);
  }
  const files = new Map();
  const empty = path.join(work, "clips-0.db");
  copyFileSync(clipsDb, empty);
  files.set(0, empty);
  for (const size of sizes) {
    const file = path.join(work, `clips-${size}.db`);
    copyFileSync(empty, file);
    await runTool(["fill", file, String(size), statements.INSERT_CLIP, statements.INSERT_CLIP_CATEGORY]);
    files.set(size, file);
  }
  return files;
}

async function startupRun(size, file) {
  removeClipsDb();
  copyFileSync(file, clipsDb);
  const program = await startProgram();
  try {
    const attachedAfter = (performance.now() - program.execAt) / 1000;
    let looks;
    try {
      looks = await waitForList(program.session, size === 0 ? null : clipText(size));
    } catch {
      failures.push(`start-up with ${size} clips: list not shown within ${startupTimeout / 1000} s`);
      return { shownAfter: null, attachedAfter, parsedAfter: null, ok: false, upperBound: false };
    }
    const shownAfter = (performance.now() - program.execAt) / 1000;
    const parsedAfter = await pageParsedAfter(program.session, program.execEpoch);
    const state = await program.session.driver.executeScript(LIST_STATE);
    const ok = state.clips === size && (size === 0 || state.firstSelected);
    if (!ok) failures.push(`start-up with ${size} clips: list shows ${JSON.stringify(state)}`);
    return { shownAfter, attachedAfter, parsedAfter, ok, upperBound: looks === 1 };
  } finally {
    await stopProgram(program);
  }
}


// --- large libraries ------------------------------------------------------------------------

// The proportional set size of `pid` and of every process below it, in MiB: the program, its
// web process and its network process.
function pssTree(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // ended meanwhile
    }
  }
  const pss = (p) => {
    try {
      const line = readFileSync(`/proc/${p}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      return line ? Number(line[1]) / 1024 : 0;
    } catch {
      return 0;
    }
  };
  let helpers = 0;
  const walk = (p) => {
    for (const child of children.get(p) ?? []) {
      helpers += pss(child);
      walk(child);
    }
  };
  walk(pid);
  const program = pss(pid);
  return { program, helpers, total: program + helpers };
}

// Starts the bare window; answers the seconds from the exec until its page had run its script,
// and its memory after the same settling time as the program's.
async function bareRun(settle) {
  await waitForIntakePortFree({ interval: 500 });
  const execAt = performance.now();
  const child = new ChildProcess(bareWindow, [], { name: "bare_window_bench" });
  try {
    await waitFor(() => !child.running || child.stdout.includes("ready"), {
      interval: 2,
      timeout: 60000,
      what: "the bare window",
    });
    if (!child.running) throw new Error(`the bare window ended: ${child.stderr}`);
    const shownAfter = (performance.now() - execAt) / 1000;
    await delay(settle);
    return { shownAfter, memory: pssTree(child.pid) };
  } finally {
    await child.stop();
  }
}

// Starts the program on a copy of `file` (holding `size` clips), waits until its list is shown
// and runs `work` with the program, which is stopped afterwards.
async function withProgramOn(size, file, work) {
  removeClipsDb();
  copyFileSync(file, clipsDb);
  const program = await startProgram();
  try {
    await waitForList(program.session, size === 0 ? null : clipText(size));
    return await work(program);
  } finally {
    await stopProgram(program);
  }
}

// A program start on `file`, timed as in the start-up benchmark, with its memory once it has
// been left alone for `settle` ms, hidden.
async function programRun(size, file, settle) {
  return withProgramOn(size, file, async (program) => {
    const shownAfter = (performance.now() - program.execAt) / 1000;
    await delay(settle);
    return { shownAfter, memory: pssTree(program.app.process.pid) };
  });
}

const median = (values) => percentile(values, 0.5);

// Records in the page when each card first stands at the top of the list, in ms of the epoch.
const WATCH_CARDS = `
  window.__cardShown = new Map();
  const look = () => {
    const text = document.querySelector('[data-testid="clip-card"] p')?.textContent;
    if (text !== undefined && !window.__cardShown.has(text)) {
      window.__cardShown.set(text, performance.timeOrigin + performance.now());
    }
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });`;

// Posts one clip and answers its status once answered.
async function postOne(text, url = "https://example.test/large") {
  return (await postClip({ text, url })).status;
}

// The time from each POST to its card at the top of the list, with `size` clips stored.
async function cardRun(size, file) {
  return withProgramOn(size, file, async (program) => {
    await delay(1000);
    await program.session.driver.executeScript(WATCH_CARDS);
    const sent = [];
    for (let i = 0; i < cardClips; i++) {
      const text = `card ${size} #${i}`;
      sent.push([text, performance.timeOrigin + performance.now()]);
      const status = await postOne(text);
      if (status !== 200) failures.push(`card with ${size} clips: answer ${status}`);
      await delay(cardSpacing);
    }
    const shown = new Map(await program.session.driver.executeScript("return [...window.__cardShown];"));
    const times = [];
    for (const [text, at] of sent) {
      if (shown.has(text)) times.push(shown.get(text) - at);
      else failures.push(`card with ${size} clips: "${text}" never at the top`);
    }
    return times;
  });
}

// The longest gap between the turns of a timer in the page while a 2 MiB clip arrives and is
// drawn in the list and the detail card, in a window a short clip has brought up before.
async function longClipRun(size, file) {
  return withProgramOn(size, file, async (program) => {
    // A first clip brings the hidden window up, so that its first drawing is not counted.
    if ((await postOne("a short clip first")) !== 200) failures.push(`2 MiB clip with ${size} clips: first clip refused`);
    await delay(1500);
    await program.session.driver.executeScript(`
      window.__longestGap = 0;
      let last = performance.now();
      const tick = () => {
        const now = performance.now();
        window.__longestGap = Math.max(window.__longestGap, now - last);
        last = now;
        setTimeout(tick, 5);
      };
      setTimeout(tick, 5);`);
    const line = "長いクリップの一行 — a long clip, line after line, to be drawn in full. ";
    // As long as the intake takes: the body, with its escaped line breaks, is at most 2 MiB.
    const lines = Math.floor((2 * 1024 * 1024 - 1024) / Buffer.byteLength(JSON.stringify(line + "\n")));
    const text = (line + "\n").repeat(lines);
    const postedAt = performance.now();
    const status = await postOne(text);
    if (status !== 200) failures.push(`2 MiB clip with ${size} clips: answer ${status}`);
    const answeredAfter = performance.now() - postedAt;
    await waitFor(
      () =>
        program.session.driver.executeScript(
          `return document.querySelector('[data-testid="clip-detail-text"]')?.textContent.length === arguments[0];`,
          text.length,
        ),
      { timeout: 120000, interval: 100, what: "the 2 MiB clip in the detail card" },
    );
    const drawnAfter = performance.now() - postedAt;
    await delay(500);
    const gap = await program.session.driver.executeScript("return window.__longestGap;");
    return { bytes: Buffer.byteLength(text), gap, answeredAfter, drawnAfter };
  });
}

async function largeBench() {
  if (!bareWindow) throw new Error("SNIPFOLD_BENCH_BARE is not set: run through run_page_bench.sh");
  const settle = 3000;
  const files = await prepareStartupFiles(largeSizes);
  console.log(
    `large: ${rounds} rounds alternating the bare window and ${[...files.keys()].join(", ")} clips; ` +
      `memory read ${settle / 1000} s after start-up, hidden`,
  );
  const starts = new Map();
  const memory = new Map();
  const note = (key, run) => {
    starts.set(key, [...(starts.get(key) ?? []), run.shownAfter]);
    memory.set(key, [...(memory.get(key) ?? []), run.memory]);
    console.log(
      `large round: ${String(key).padStart(6)} start-up ${fmt(run.shownAfter, 3)} s | PSS program ` +
        `${fmt(run.memory.program, 1)} MiB + web processes ${fmt(run.memory.helpers, 1)} MiB = ` +
        `${fmt(run.memory.total, 1)} MiB`,
    );
  };
  for (let round = 1; round <= rounds; round++) {
    note("bare", await bareRun(settle));
    for (const [size, file] of files) note(size, await programRun(size, file, settle));
  }
  const bareStart = median(starts.get("bare"));
  const bareMemory = median(memory.get("bare").map((m) => m.total));
  for (const [key, list] of starts) {
    const mem = memory.get(key);
    const start = median(list);
    const total = median(mem.map((m) => m.total));
    console.log(
      `large ${String(key).padStart(6)}: start-up median ${fmt(start, 3)} s (${fmt(start / bareStart, 2)}× bare) | ` +
        `PSS median program ${fmt(median(mem.map((m) => m.program)), 1)} MiB, total ${fmt(total, 1)} MiB ` +
        `(${fmt(total / bareMemory, 2)}× bare)`,
    );
  }
  const empty = memory.get(0);
  const most = memory.get(Math.max(...files.keys()));
  console.log(
    `large: program PSS at ${Math.max(...files.keys())} clips / at 0: ` +
      `${fmt(median(most.map((m) => m.program)) / median(empty.map((m) => m.program)), 2)}`,
  );

  const cardSizes = [0, Math.max(...files.keys())];
  const cards = new Map();
  for (let round = 1; round <= rounds; round++) {
    for (const size of cardSizes) {
      const times = await cardRun(size, files.get(size));
      cards.set(size, [...(cards.get(size) ?? []), ...times]);
      console.log(
        `card round ${round}: ${String(size).padStart(6)} clips stored: POST to card at the top, ` +
          `median ${fmt(median(times), 1)} ms, p99 ${fmt(percentile(times, 0.99), 1)} ms over ${times.length} clips`,
      );
    }
  }
  const [few, many] = cardSizes.map((size) => median(cards.get(size)));
  console.log(`card: median with ${cardSizes[1]} stored / with 0: ${fmt(many / few, 2)}`);

  for (const size of cardSizes) {
    const run = await longClipRun(size, files.get(size));
    console.log(
      `2 MiB clip with ${size} clips stored (${run.bytes} bytes): longest time the page did not answer ` +
        `${fmt(run.gap, 1)} ms; "OK" after ${fmt(run.answeredAfter, 0)} ms, drawn in full after ` +
        `${fmt(run.drawnAfter, 0)} ms`,
    );
  }
}

// --- run ------------------------------------------------------------------------------------

const ratios = [];
const latencies = [];
if (which === "all" || which === "intake") {
  console.log(`intake: ${intakeClips} clips over ${intakeConnections} keep-alive connections, ${rounds} rounds`);
  for (let round = 1; round <= rounds; round++) ratios.push(await intakeRound(round));
}
if (which === "all" || which === "startup") {
  console.log(`start-up: exec until the list is shown with the newest clip selected, ${rounds} rounds`);
  const files = await prepareStartupFiles();
  const times = new Map();
  for (let round = 1; round <= rounds; round++) {
    for (const [size, file] of files) {
      const run = await startupRun(size, file);
      times.set(size, [...(times.get(size) ?? []), run.shownAfter ?? Infinity]);
      const shown = run.shownAfter === null ? `not shown within ${startupTimeout / 1000}` : fmt(run.shownAfter, 3);
      console.log(
        `start-up round ${round}: ${String(size).padStart(6)} clips ${shown} s ` +
          `(${run.parsedAfter === null ? "" : `page parsed after ${fmt(run.parsedAfter, 3)} s, `}WebDriver attached after ` +
          `${fmt(run.attachedAfter, 3)} s${run.upperBound ? "; shown at the first look: an upper bound" : ""})` +
          `${run.ok ? "" : " FAILED"}`,
      );
    }
  }
  for (const [size, list] of times) {
    const shown = list.filter(Number.isFinite);
    const each = list.map((t) => (Number.isFinite(t) ? `${fmt(t, 3)} s` : "not shown"));
    console.log(
      `start-up ${String(size).padStart(6)} clips: ${each.join(", ")}` +
        (shown.length ? ` (best ${fmt(Math.min(...shown), 3)} s)` : ""),
    );
  }
}
if (which === "large") await largeBench();
if (latencies.length) {
  const mean = (pick) => latencies.reduce((sum, l) => sum + pick(l), 0) / latencies.length;
  console.log(
    `intake latency: POST to "OK" p50 ${fmt(mean((l) => l.latency.p50), 2)} ms, p99 ` +
      `${fmt(mean((l) => l.latency.p99), 2)} ms | one INSERT p50 ${fmt(mean((l) => l.insert.p50), 2)} ms, ` +
      `p99 ${fmt(mean((l) => l.insert.p99), 2)} ms (means over ${latencies.length} rounds)`,
  );
}
if (ratios.length) {
  const mean = ratios.reduce((a, b) => a + b, 0) / ratios.length;
  console.log(
    `intake ratio program/baseline: mean ${fmt(mean, 3)} over ${ratios.length} rounds ` +
      `(${mean >= targetRatio ? "meets" : "BELOW"} the target of ${targetRatio})`,
  );
  if (mean < targetRatio) process.exitCode = 1;
}
if (failures.length) {
  console.log(`checks failed:\n  ${failures.join("\n  ")}`);
  process.exitCode = 1;
}
