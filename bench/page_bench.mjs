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
// Settings (environment): PAGE_BENCH=all|intake|startup, ROUNDS, INTAKE_CLIPS,
//   INTAKE_CONNECTIONS, STARTUP_CLIPS (comma-separated), STARTUP_TIMEOUT (seconds per start),
//   TARGET_RATIO; set by the runner:
//   SNIPFOLD_BENCH_DB_TOOL (the clips_db_bench executable).

import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { App } from '../tests/e2e/lib/app.mjs';
import { PageSession } from '../tests/e2e/lib/driver.mjs';
import {
  ChildProcess,
  accepts,
  appPath,
  delay,
  freePort,
  scratchDir,
  waitFor,
} from '../tests/e2e/lib/harness.mjs';
import ts from '../webapp/node_modules/typescript/lib/typescript.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const which = process.env.PAGE_BENCH ?? 'all';
const rounds = Number(process.env.ROUNDS ?? 2);
const intakeClips = Number(process.env.INTAKE_CLIPS ?? 5000);
const intakeConnections = Number(process.env.INTAKE_CONNECTIONS ?? 16);
const startupSizes = (process.env.STARTUP_CLIPS ?? '10000,100000').split(',').map(Number);
const startupTimeout = Number(process.env.STARTUP_TIMEOUT ?? 300) * 1000;
const targetRatio = Number(process.env.TARGET_RATIO ?? 0.8);
const dbTool = process.env.SNIPFOLD_BENCH_DB_TOOL;
if (!dbTool) throw new Error('SNIPFOLD_BENCH_DB_TOOL is not set: run through run_page_bench.sh');

const intakePort = 1234;
const configDir = path.join(process.env.XDG_CONFIG_HOME, 'com.ostrevane.snipfold');
const clipsDb = path.join(configDir, 'clips.db');
const work = path.join(scratchDir, 'bench');
mkdirSync(work, { recursive: true });

// The page's statements, taken from its own source so that nothing here can drift from them.
async function pageStatements() {
  const source = readFileSync(path.join(here, '../webapp/db/statements.ts'), 'utf8');
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  return import(`data:text/javascript;base64,${Buffer.from(outputText).toString('base64')}`);
}
const statements = await pageStatements();

// The texts clips_db_bench gives clip i, so that posted and generated clips look alike.
const clipText = (i) =>
  `clip #${i}: 選択したテキストの一部 — a sentence or two selected on a page, long enough to fill two lines of the list's card and a little more.`;
const clipUrl = (i) => `https://example.test/articles/${i}`;

async function runTool(args, timeout = 600000) {
  const tool = new ChildProcess(dbTool, args, { name: 'clips_db_bench' });
  const { code } = await tool.waitForExit(timeout);
  if (code !== 0) throw new Error(`clips_db_bench ${args[0]} failed (${code}): ${tool.stderr}`);
  return JSON.parse(tool.stdout.trim().split('\n').at(-1));
}

function removeClipsDb() {
  for (const suffix of ['', '-journal', '-wal', '-shm']) rmSync(clipsDb + suffix, { force: true });
}

// Other programs on this machine use port 1234 too; a run starts only once it is free.
async function waitForIntakePortFree() {
  await waitFor(async () => !(await accepts(intakePort)), {
    timeout: 300000,
    interval: 500,
    what: `port ${intakePort} to be free`,
  });
}

// Starts the program and attaches WebDriver as early as its inspector accepts connections.
// Answers the program, the page session and the time of the exec (performance.now()).
async function startProgram() {
  await waitForIntakePortFree();
  const inspectorPort = await freePort();
  const execAt = performance.now();
  const execEpoch = Date.now();
  const child = new ChildProcess(appPath, [], {
    env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    name: 'snipfold-e2e',
  });
  const app = new App(child, inspectorPort);
  await waitFor(async () => !child.running || (await accepts(inspectorPort)), {
    interval: 5,
    timeout: 30000,
    what: 'the inspector server',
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
    { interval: 5, timeout, what: 'the list with the newest clip selected' },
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
      const file = await runTool(['watch', clipsDb, '0', '0']);
      return file.category_column === 1;
    },
    { what: 'the page to create its tables', interval: 50 },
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
  const post = (i) =>
    new Promise((resolve, reject) => {
      const sentAt = performance.now();
      const body = JSON.stringify({ text: clipText(i), url: clipUrl(i) });
      const request = http.request(
        {
          agent,
          host: '127.0.0.1',
          port: intakePort,
          path: '/add',
          method: 'POST',
          headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) },
          timeout: 10000,
        },
        (response) => {
          response.resume();
          response.on('end', () => {
            latencies.push(performance.now() - sentAt);
            if (response.statusCode !== 200) bad.push(response.statusCode);
            resolve();
          });
        },
      );
      request.on('timeout', () => request.destroy(new Error('request timed out')));
      request.on('error', reject);
      request.end(body);
    });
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
  const file = path.join(work, 'baseline.db');
  rmSync(file, { force: true });
  const result = await runTool([
    'insert',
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
    const watcher = runTool(['watch', clipsDb, String(intakeClips), '600000']);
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
        { timeout: 120000, interval: 100, what: 'the list to hold every clip' },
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
  if (stored.reached_at_ms === null) problems.push('not all rows stored in time');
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
      (problems.length ? `FAILED: ${problems.join('; ')}` : `ok: ${stored.rows} rows, ids 1..${stored.max_id}`),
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
async function prepareStartupFiles() {
  removeClipsDb();
  const program = await startProgram();
  try {
    await waitForList(program.session, null, 60000);
    await waitForSchema();
  } finally {
    await stopProgram(program);
  }
  const files = new Map();
  const empty = path.join(work, 'clips-0.db');
  copyFileSync(clipsDb, empty);
  files.set(0, empty);
  for (const size of startupSizes) {
    const file = path.join(work, `clips-${size}.db`);
    copyFileSync(empty, file);
    await runTool(['fill', file, String(size), statements.INSERT_CLIP, statements.INSERT_CLIP_CATEGORY]);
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

// --- run ------------------------------------------------------------------------------------

const ratios = [];
const latencies = [];
if (which === 'all' || which === 'intake') {
  console.log(`intake: ${intakeClips} clips over ${intakeConnections} keep-alive connections, ${rounds} rounds`);
  for (let round = 1; round <= rounds; round++) ratios.push(await intakeRound(round));
}
if (which === 'all' || which === 'startup') {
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
          `(${run.parsedAfter === null ? '' : `page parsed after ${fmt(run.parsedAfter, 3)} s, `}WebDriver attached after ` +
          `${fmt(run.attachedAfter, 3)} s${run.upperBound ? '; shown at the first look: an upper bound' : ''})` +
          `${run.ok ? '' : ' FAILED'}`,
      );
    }
  }
  for (const [size, list] of times) {
    const shown = list.filter(Number.isFinite);
    const each = list.map((t) => (Number.isFinite(t) ? `${fmt(t, 3)} s` : 'not shown'));
    console.log(
      `start-up ${String(size).padStart(6)} clips: ${each.join(', ')}` +
        (shown.length ? ` (best ${fmt(Math.min(...shown), 3)} s)` : ''),
    );
  }
}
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
      `(${mean >= targetRatio ? 'meets' : 'BELOW'} the target of ${targetRatio})`,
  );
  if (mean < targetRatio) process.exitCode = 1;
}
if (failures.length) {
  console.log(`checks failed:\n  ${failures.join('\n  ')}`);
  process.exitCode = 1;
}
