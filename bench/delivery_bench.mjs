// What "OK" is worth when things go wrong, run inside the end-to-end environment
// (tests/e2e/run.sh) by run_page_bench.sh.
//
// kill:  the program is killed (SIGKILL) at a random moment while connections post clips, in
//        half of the rounds while it starts (before its page can store anything), in the others
//        once clips are being stored. After each kill: the clips answered "OK" that clips.db does
//        not hold (lost), and PRAGMA integrity_check. clips.db is kept from round to round.
// burst: many clips posted over a few connections as fast as the program answers them: the peak
//        resident memory of the program and of its web process (against the web process's
//        memory while idle), the clips answered "OK" against those stored, and the refusals.
//
// crash: one program, CRASH_ROUNDS bursts of clips over many connections, and in each the page's
//        web process killed (SIGKILL) once while clips are being stored; the page is loaded again.
// stall: one program, STALL_ROUNDS rounds in which the page's web process is stopped (SIGSTOP)
//        for STALL_SECONDS while connections keep posting, then let go on (SIGCONT).
// reload: one program, RELOAD_ROUNDS bursts of clips over many connections, and in each the page
//        reloaded (location.reload()) RELOADS times while clips
//        are being stored. Target: no 500.
// exit:  EXIT_ROUNDS programs, each ended by SIGTERM during a burst of clips over many
//        connections. Target: no connection unanswered (one refused because the program had
//        stopped listening is counted apart, as not accepted).
//        For each, per round: the clips answered "OK", 500 and 503 and those left unanswered,
//        the rows stored, the POSTs stored twice, those answered "OK" and not stored (lost) and
//        those answered 500 or 503 and stored all the same. The target is 0 of the last three.
//
// Settings (environment): PAGE_BENCH=all|kill|burst|crash|stall, KILL_ROUNDS (20),
//   KILL_CONNECTIONS (16), BURST_CLIPS (50000), BURST_CONNECTIONS (16), TARGET_PEAK (2: web
//   process peak / idle), CRASH_ROUNDS (20), CRASH_CLIPS (1500 a round), CRASH_CONNECTIONS (64),
//   STALL_ROUNDS (2), STALL_SECONDS (40), STALL_CONNECTIONS (64), RELOAD_ROUNDS (10),
//   RELOAD_CLIPS (1500 a round), RELOAD_CONNECTIONS (64), RELOADS (2 a round), EXIT_ROUNDS (10),
//   EXIT_CONNECTIONS (64).

import { existsSync, readFileSync } from "node:fs";
import http from "node:http";

import { App } from "../tests/e2e/lib/app.mjs";
import { PageSession } from "../tests/e2e/lib/driver.mjs";
import { ChildProcess, appPath, delay, waitFor } from "../tests/e2e/lib/harness.mjs";
import { clipsDb, query, removeClipsDb } from "./clips_file.mjs";
import { postClip, waitForIntakePortFree } from "./intake_client.mjs";

const which = process.env.PAGE_BENCH ?? "all";
const killRounds = Number(process.env.KILL_ROUNDS ?? 20);
const killConnections = Number(process.env.KILL_CONNECTIONS ?? 16);
const burstClips = Number(process.env.BURST_CLIPS ?? 50000);
const burstConnections = Number(process.env.BURST_CONNECTIONS ?? 16);
const targetPeak = Number(process.env.TARGET_PEAK ?? 2);
const crashRounds = Number(process.env.CRASH_ROUNDS ?? 20);
const crashClips = Number(process.env.CRASH_CLIPS ?? 1500);
const crashConnections = Number(process.env.CRASH_CONNECTIONS ?? 64);
const stallRounds = Number(process.env.STALL_ROUNDS ?? 2);
const stallSeconds = Number(process.env.STALL_SECONDS ?? 40);
const stallConnections = Number(process.env.STALL_CONNECTIONS ?? 64);
const reloadRounds = Number(process.env.RELOAD_ROUNDS ?? 10);
const reloadClips = Number(process.env.RELOAD_CLIPS ?? 1500);
const reloadConnections = Number(process.env.RELOAD_CONNECTIONS ?? 64);
const reloads = Number(process.env.RELOADS ?? 2);
const exitRounds = Number(process.env.EXIT_ROUNDS ?? 10);
const exitConnections = Number(process.env.EXIT_CONNECTIONS ?? 64);

const failures = [];

const clipText = (name) =>
  `${name}: 選択したテキストの一部 — a sentence or two selected on a page, long enough to fill two lines.`;

// One POST of a clip on `agent`; answers { status, body }, or throws when the connection fails.
const post = (agent, text) => postClip({ agent, text, url: "https://example.test/bench" });

function startProgram() {
  const child = new ChildProcess(appPath, [], { name: "snipfold-e2e" });
  return new App(child, 0);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Resident memory of a process in MiB: now (VmRSS) or its peak so far (VmHWM); null once gone.
function residentMiB(pid, field = "VmRSS") {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8")
      .split("\n")
      .find((l) => l.startsWith(`${field}:`));
    return Number(line.split(/\s+/)[1]) / 1024;
  } catch {
    return null;
  }
}

const fmt = (value, digits = 0) => (value === null || value === undefined ? "-" : value.toFixed(digits));
const between = (low, high) => low + Math.random() * (high - low);

// --- kill -----------------------------------------------------------------------------------

async function killRound(round) {
  const duringStartup = round % 2 === 1;
  await waitForIntakePortFree({ interval: 200 });
  const app = startProgram();
  const startedAt = performance.now();
  const agent = new http.Agent({ keepAlive: true, maxSockets: killConnections });
  const answeredOk = new Set();
  let refused = 0;
  let firstOkAt = null;
  let posting = true;
  const poster = async (worker) => {
    for (let i = 0; posting; i++) {
      const text = clipText(`kill round ${round} clip ${worker}-${i}`);
      try {
        const answer = await post(agent, text);
        if (answer.status === 200) {
          answeredOk.add(text);
          firstOkAt ??= performance.now();
        } else {
          refused++;
        }
      } catch {
        // Not listening yet, or killed: the clip was not answered "OK".
        if (posting) await delay(10);
      }
    }
  };
  const posters = Array.from({ length: killConnections }, (_, worker) => poster(worker));

  let moment;
  if (duringStartup) {
    await delay(between(100, 1500));
    moment = `during start-up, ${fmt(performance.now() - startedAt)} ms after the exec`;
  } else {
    await waitFor(() => firstOkAt !== null || !app.process.running, {
      timeout: 60000,
      interval: 5,
      what: "the first clip answered OK",
    });
    await delay(between(200, 2000));
    moment = firstOkAt === null ? "after the program ended" : `${fmt(performance.now() - firstOkAt)} ms after the first "OK"`;
  }
  const webProcesses = app.webProcesses();
  app.process.child.kill("SIGKILL");
  await app.process.exited;
  posting = false;
  await Promise.all(posters);
  agent.destroy();
  // The web processes end on their own once the program is gone.
  await waitFor(() => webProcesses.every((pid) => !alive(pid)), { timeout: 10000, what: "the web processes to end" }).catch(
    () => webProcesses.forEach((pid) => alive(pid) && process.kill(pid, "SIGKILL")),
  );

  // Killed before the page had created the file: nothing can have been stored.
  const made = existsSync(clipsDb);
  const integrity = made ? (await query("PRAGMA integrity_check"))[0].integrity_check : "ok (no file yet)";
  const stored = new Set(
    made
      ? (await query(`SELECT text FROM clips WHERE text LIKE 'kill round ${round} clip %'`)).map((r) => r.text)
      : [],
  );
  const lost = [...answeredOk].filter((text) => !stored.has(text)).length;
  const storedWithoutOk = [...stored].filter((text) => !answeredOk.has(text)).length;
  if (lost > 0) failures.push(`kill round ${round}: ${lost} clips answered OK were lost`);
  if (!integrity.startsWith("ok")) failures.push(`kill round ${round}: integrity_check says ${integrity}`);
  console.log(
    `kill round ${String(round).padStart(2)} (${moment}): ${answeredOk.size} answered OK, ${lost} lost, ` +
      `${storedWithoutOk} stored without an answer, ${refused} refused; integrity_check ${integrity}`,
  );
  return { ok: answeredOk.size, lost };
}

// --- burst ----------------------------------------------------------------------------------

async function burst() {
  removeClipsDb();
  await waitForIntakePortFree({ interval: 200 });
  const app = startProgram();
  const agent = new http.Agent({ keepAlive: true, maxSockets: burstConnections });
  try {
    // Up once a first clip is stored; then left alone for a moment to settle.
    await waitFor(async () => (await post(agent, clipText("warm-up")).catch(() => null))?.status === 200, {
      timeout: 60000,
      interval: 100,
      what: "the first clip stored",
    });
    await delay(3000);
    const [web] = app.webProcesses();
    const idle = { program: residentMiB(app.pid), web: residentMiB(web) };
    const peak = { ...idle };
    const sampler = setInterval(() => {
      peak.program = Math.max(peak.program, residentMiB(app.pid) ?? 0);
      for (const pid of app.webProcesses()) peak.web = Math.max(peak.web, residentMiB(pid) ?? 0);
    }, 50);

    const answers = new Map();
    const answeredOk = new Set();
    let next = 0;
    const startedAt = performance.now();
    await Promise.all(
      Array.from({ length: burstConnections }, async () => {
        while (next < burstClips) {
          const text = clipText(`burst clip ${next++}`);
          let status;
          try {
            ({ status } = await post(agent, text));
          } catch (error) {
            status = error.code ?? "error";
          }
          answers.set(status, (answers.get(status) ?? 0) + 1);
          if (status === 200) answeredOk.add(text);
        }
      }),
    );
    const seconds = (performance.now() - startedAt) / 1000;
    clearInterval(sampler);
    const webHwm = residentMiB(web, "VmHWM");

    const stored = new Set((await query("SELECT text FROM clips WHERE text LIKE 'burst clip %'")).map((r) => r.text));
    const lost = [...answeredOk].filter((text) => !stored.has(text)).length;
    const ratio = peak.web / idle.web;
    console.log(
      `burst: ${burstClips} clips over ${burstConnections} connections in ${fmt(seconds, 1)} s ` +
        `(${fmt(burstClips / seconds, 1)} clips/s); answers ${JSON.stringify(Object.fromEntries(answers))}`,
    );
    console.log(
      `burst: ${answeredOk.size} answered OK, ${stored.size} stored, ${lost} answered OK and not stored; ` +
        `${answers.get(503) ?? 0} refused with 503`,
    );
    console.log(
      `burst: peak resident memory: program ${fmt(peak.program)} MiB (idle ${fmt(idle.program)}), ` +
        `web process ${fmt(peak.web)} MiB (idle ${fmt(idle.web)}, ${fmt(ratio, 2)} times; its own ` +
        `peak since start ${fmt(webHwm)} MiB) | target under ${targetPeak} times: ` +
        (ratio < targetPeak ? "met" : "MISSED"),
    );
    if (lost > 0) failures.push(`burst: ${lost} clips answered OK were lost`);
    if (!(ratio < targetPeak)) failures.push(`burst: web process peak ${fmt(ratio, 2)} times its idle memory`);
  } finally {
    agent.destroy();
    await app.stop();
  }
}

// --- crash and stall ------------------------------------------------------------------------

// What became of the clips of one round: each POST's answer (a status, or "unanswered" when the
// connection failed or timed out), against the rows clips.db holds for the round's prefix.
async function settleRound(name, prefix, answers) {
  const rows = await query(`SELECT text, COUNT(*) AS n FROM clips WHERE text LIKE '${prefix}%' GROUP BY text`);
  const stored = new Map(rows.map((r) => [r.text, r.n]));
  const count = (status) => [...answers.values()].filter((a) => a === status).length;
  const having = (pred) => [...answers].filter(([, status]) => pred(status)).map(([text]) => text);
  const figures = {
    ok: count(200),
    failed: count(500),
    refused: count(503),
    unanswered: count("unanswered"),
    notAccepted: count("not accepted"),
    other:
      answers.size - count(200) - count(500) - count(503) - count("unanswered") - count("not accepted"),
    rows: [...stored.values()].reduce((sum, n) => sum + n, 0),
    twice: [...stored.values()].filter((n) => n > 1).length,
    lost: having((s) => s === 200).filter((text) => !stored.has(text)).length,
    storedAfterRefusal: having((s) => s === 500 || s === 503).filter((text) => stored.has(text)).length,
  };
  console.log(
    `${name}: ${answers.size} posted; answered OK ${figures.ok}, 500 ${figures.failed}, 503 ${figures.refused}, ` +
      `unanswered ${figures.unanswered}${figures.notAccepted ? `, not accepted ${figures.notAccepted}` : ""}` +
      `${figures.other ? `, other ${figures.other}` : ""}; rows stored ${figures.rows}, ` +
      `POSTs stored twice ${figures.twice}, lost ${figures.lost}, stored after a 500/503 ${figures.storedAfterRefusal}`,
  );
  if (figures.lost) failures.push(`${name}: ${figures.lost} clips answered OK were not stored`);
  if (figures.twice) failures.push(`${name}: ${figures.twice} POSTs stored twice`);
  if (figures.storedAfterRefusal) failures.push(`${name}: ${figures.storedAfterRefusal} clips stored after a 500 or 503`);
  return figures;
}

// Posts clips named `prefix` + n over `connections` keep-alive connections until `more()` says
// stop; answers the map text -> status. Calls `onAnswer(status)` after each answer.
async function postUntil({ prefix, connections, more, onAnswer = () => {} }) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
  const answers = new Map();
  let next = 0;
  try {
    await Promise.all(
      Array.from({ length: connections }, async () => {
        while (more(next)) {
          const text = clipText(`${prefix}${next++}`);
          let status;
          try {
            ({ status } = await postClip({ agent, text, url: "https://example.test/bench", timeout: 90000 }));
          } catch (error) {
            // Refused: nothing listens (any more); otherwise the connection was taken and ended
            // without an answer, or none came in time.
            status = error.code === "ECONNREFUSED" ? "not accepted" : "unanswered";
          }
          answers.set(text, status);
          onAnswer(status);
        }
      }),
    );
  } finally {
    agent.destroy();
  }
  return answers;
}

// The program up with its page storing clips, on a fresh clips.db; `attachable` starts it so
// that WebDriver can reach its page.
async function startStoring({ attachable = false } = {}) {
  removeClipsDb();
  await waitForIntakePortFree({ interval: 200 });
  const app = attachable ? await App.start() : startProgram();
  await waitFor(async () => (await post(undefined, clipText("warm-up")).catch(() => null))?.status === 200, {
    timeout: 60000,
    interval: 100,
    what: "the first clip stored",
  });
  return app;
}

function killPage(app) {
  const pids = app.webProcesses();
  for (const pid of pids) process.kill(pid, "SIGKILL");
  return pids.length;
}

async function crash() {
  console.log(
    `crash: ${crashRounds} rounds of ${crashClips} clips over ${crashConnections} connections, ` +
      "the web process killed once in each while clips are stored",
  );
  const app = await startStoring();
  const totals = { ok: 0, lost: 0, twice: 0, storedAfterRefusal: 0 };
  try {
    for (let round = 1; round <= crashRounds; round++) {
      const prefix = `crash round ${round} clip `;
      let oks = 0;
      let killedAt = null;
      const killAfter = Math.floor(between(50, 400));
      const answers = await postUntil({
        prefix,
        connections: crashConnections,
        more: (n) => n < crashClips,
        onAnswer: (status) => {
          if (status === 200) oks++;
          if (killedAt === null && oks >= killAfter) {
            killedAt = oks;
            killPage(app);
          }
        },
      });
      const figures = await settleRound(`crash round ${String(round).padStart(2)} (killed after ${killedAt} OK)`, prefix, answers);
      for (const key of Object.keys(totals)) totals[key] += figures[key];
    }
  } finally {
    await app.stop();
  }
  console.log(
    `crash: ${totals.ok} answered OK over ${crashRounds} rounds; lost ${totals.lost}, stored twice ` +
      `${totals.twice}, stored after a 500/503 ${totals.storedAfterRefusal} (target 0, 0, 0)`,
  );
}

async function stall() {
  console.log(
    `stall: ${stallRounds} rounds, ${stallConnections} connections posting, the web process stopped ` +
      `for ${stallSeconds} s in each`,
  );
  const app = await startStoring();
  try {
    for (let round = 1; round <= stallRounds; round++) {
      const prefix = `stall round ${round} clip `;
      let posting = true;
      const posted = postUntil({ prefix, connections: stallConnections, more: () => posting });
      await delay(1000);
      const pids = app.webProcesses();
      for (const pid of pids) process.kill(pid, "SIGSTOP");
      await delay(stallSeconds * 1000);
      for (const pid of pids) process.kill(pid, "SIGCONT");
      // Clips keep coming while the page catches up on what it was handed.
      await delay(5000);
      posting = false;
      await settleRound(`stall round ${round}`, prefix, await posted);
    }
  } finally {
    await app.stop();
  }
}

async function reload() {
  console.log(
    `reload: ${reloadRounds} rounds of ${reloadClips} clips over ${reloadConnections} connections, ` +
      `the page reloaded ${reloads} times in each while clips are stored`,
  );
  const app = await startStoring({ attachable: true });
  const session = await PageSession.attach(app);
  const totals = { ok: 0, failed: 0, lost: 0, twice: 0, storedAfterRefusal: 0 };
  try {
    for (let round = 1; round <= reloadRounds; round++) {
      const prefix = `reload round ${round} clip `;
      let oks = 0;
      const reloadAfter = Array.from({ length: reloads }, () => Math.floor(between(50, reloadClips / 2))).sort(
        (a, b) => a - b,
      );
      const reloading = [];
      const answers = await postUntil({
        prefix,
        connections: reloadConnections,
        more: (n) => n < reloadClips,
        onAnswer: (status) => {
          if (status !== 200) return;
          oks++;
          if (reloadAfter.length && oks >= reloadAfter[0]) {
            reloadAfter.shift();
            // The script returns before the page goes.
            reloading.push(session.driver.executeScript("setTimeout(() => location.reload(), 0); return true;"));
          }
        },
      });
      await Promise.all(reloading);
      const figures = await settleRound(`reload round ${String(round).padStart(2)}`, prefix, answers);
      if (figures.failed) failures.push(`reload round ${round}: ${figures.failed} clips answered 500`);
      for (const key of Object.keys(totals)) totals[key] += figures[key];
    }
  } finally {
    await app.stop();
    await session.close();
  }
  console.log(
    `reload: ${totals.ok} answered OK over ${reloadRounds} rounds; 500 ${totals.failed}, lost ${totals.lost}, ` +
      `stored twice ${totals.twice}, stored after a 500/503 ${totals.storedAfterRefusal} (target 0, 0, 0, 0)`,
  );
}

async function exit() {
  console.log(`exit: ${exitRounds} programs, each ended by SIGTERM during a burst over ${exitConnections} connections`);
  const totals = { ok: 0, unanswered: 0, lost: 0, twice: 0, storedAfterRefusal: 0 };
  for (let round = 1; round <= exitRounds; round++) {
    const prefix = `exit round ${round} clip `;
    const app = await startStoring();
    let oks = 0;
    let signalled = false;
    const signalAfter = Math.floor(between(100, 600));
    const answers = await postUntil({
      prefix,
      connections: exitConnections,
      more: () => app.process.running,
      onAnswer: (status) => {
        if (status === 200) oks++;
        if (!signalled && oks >= signalAfter) {
          signalled = true;
          app.signal("SIGTERM");
        }
      },
    });
    const exited = await app.waitForExit(30000);
    const figures = await settleRound(
      `exit round ${String(round).padStart(2)} (SIGTERM after ${signalAfter} OK, exit ${exited.code ?? exited.signal})`,
      prefix,
      answers,
    );
    if (figures.unanswered) failures.push(`exit round ${round}: ${figures.unanswered} connections unanswered`);
    for (const key of Object.keys(totals)) totals[key] += figures[key];
  }
  console.log(
    `exit: ${totals.ok} answered OK over ${exitRounds} rounds; unanswered ${totals.unanswered}, lost ${totals.lost}, ` +
      `stored twice ${totals.twice}, stored after a 500/503 ${totals.storedAfterRefusal} (target 0, 0, 0, 0)`,
  );
}

// --- run ------------------------------------------------------------------------------------

if (which === "all" || which === "kill") {
  console.log(`kill: ${killRounds} rounds, ${killConnections} connections posting, every odd round during start-up`);
  removeClipsDb();
  let ok = 0;
  let lost = 0;
  for (let round = 1; round <= killRounds; round++) {
    const result = await killRound(round);
    ok += result.ok;
    lost += result.lost;
  }
  console.log(`kill: ${ok} clips answered OK over ${killRounds} rounds, ${lost} of them lost (target 0)`);
}
if (which === "all" || which === "burst") await burst();
if (which === "all" || which === "crash") await crash();
if (which === "all" || which === "stall") await stall();
if (which === "all" || which === "reload") await reload();
if (which === "all" || which === "exit") await exit();
if (failures.length) {
  console.log(`checks failed:\n  ${failures.join("\n  ")}`);
  process.exitCode = 1;
}
