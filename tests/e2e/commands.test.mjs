// The host's commands as the page calls them, through the real bridge of the real webview,
// and what they do to the clip intake that a browser extension sees.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { App, startLine, stopLine } from "./lib/app.mjs";
import { PageSession } from "./lib/driver.mjs";
import { accepts, freePort, holdPort, openedUrlsFile, waitFor } from "./lib/harness.mjs";
import { postClip } from "./lib/intake.mjs";
import { stopAll } from "./lib/page.mjs";

const unchanged = "ポート番号は変更されていません";
const moved = (port) => `ポート番号を ${port} に変更しました`;

async function startWithPage() {
  const app = await App.start();
  try {
    await app.waitForStdout(startLine(1234));
    return { app, page: await PageSession.attach(app) };
  } catch (error) {
    await app.stop();
    throw error;
  }
}

async function assertServingOnlyOn(port, ...others) {
  assert.deepEqual(await postClip(port), { status: 200, body: "OK" }, `clips on ${port}`);
  for (const other of others) assert.equal(await accepts(other), false, `${other} still accepts`);
}

describe("commands from the page", () => {
  let app;
  let page;

  before(async () => ({ app, page } = await startWithPage()));
  after(() => stopAll({ app, page }));

  test("attaching WebDriver leaves the window hidden", async () => {
    assert.equal(await app.shownWindow(), null);
  });

  test("get_current_port answers 1234 as a number and ignores arguments", async () => {
    assert.deepEqual(await page.invoke("get_current_port"), { ok: true, value: 1234 });
    assert.deepEqual(await page.invoke("get_current_port", { newPort: 9 }), { ok: true, value: 1234 });
  });

  test("a name that is neither command is not found", async () => {
    for (const name of ["get_current_ports", "Get_current_port", "get_current_port ", "change", "quit"]) {
      assert.deepEqual(await page.invoke(name), { ok: false, error: `Command ${name} not found` });
    }
  });

  test("change_port refuses a newPort that is no 16-bit unsigned integer and changes nothing", async () => {
    for (const args of [{}, { newPort: "5000" }, { newPort: 1234.5 }, { newPort: -1 }, { newPort: 70000 }]) {
      const answer = await page.invoke("change_port", args);
      assert.equal(answer.ok, false, JSON.stringify(args));
      assert.match(answer.error, /newPort/, JSON.stringify(args));
      assert.match(answer.error, /change_port/, JSON.stringify(args));
    }
    assert.deepEqual(await page.invoke("get_current_port"), { ok: true, value: 1234 });
    await assertServingOnlyOn(1234);
    assert.deepEqual(app.stdoutLines(), [startLine(1234)]);
  });

  test("change_port to the current port answers the unchanged text and restarts nothing", async () => {
    assert.deepEqual(await page.invoke("change_port", { newPort: 1234 }), { ok: true, value: unchanged });
    await assertServingOnlyOn(1234);
    assert.deepEqual(app.stdoutLines(), [startLine(1234)]);
  });

  test("a granted plugin command runs: the opener hands the address to the default handler", async () => {
    const url = `https://example.test/clip?from=e2e&n=${Date.now()}`;
    assert.deepEqual(await page.invoke("plugin:opener|open_url", { url }), { ok: true, value: null });
    await waitFor(() => readFileSync(openedUrlsFile, "utf8").split("\n").includes(url), {
      what: "the default handler to receive the address",
    });
  });

  test("the SQL bridge opens its database in the configuration folder", async () => {
    const answer = await page.invoke("plugin:sql|load", { db: "sqlite:clips.db" });
    assert.equal(answer.ok, true, answer.error);
    const file = path.join(process.env.XDG_CONFIG_HOME, "com.ostrevane.snipfold", "clips.db");
    assert.ok(existsSync(file), file);
  });

  test("a plugin command that is not granted is refused by the access check", async () => {
    for (const cmd of ["plugin:window|show", "plugin:window|close", "plugin:opener|open_path"]) {
      assert.deepEqual(await page.invoke(cmd, {}), { ok: false, error: `Command ${cmd} not allowed by ACL` });
    }
  });
});

describe("change_port moves the clip intake", () => {
  let app;
  let page;

  before(async () => ({ app, page } = await startWithPage()));
  after(() => stopAll({ app, page }));

  let current = 1234;

  test("to a free port: the answer, the log lines, the old port refuses, the new one takes clips", async () => {
    const port = await freePort();
    assert.deepEqual(await page.invoke("change_port", { newPort: port }), { ok: true, value: moved(port) });
    assert.deepEqual(app.stdoutLines(), [startLine(1234), stopLine, startLine(port)]);
    await assertServingOnlyOn(port, 1234);
    assert.deepEqual(await page.invoke("get_current_port"), { ok: true, value: port });
    current = port;
  });

  test("while a move is under way, other calls from the page are answered, with the old port", async () => {
    const port = await freePort();
    const [move, during] = await page.invokeAll([
      ["change_port", { newPort: port }],
      ["get_current_port", {}],
    ]);
    assert.deepEqual(move, { ok: true, value: moved(port) });
    assert.deepEqual(during, { ok: true, value: current });
    assert.deepEqual(await page.invoke("get_current_port"), { ok: true, value: port });
    current = port;
  });

  test("to a port another program holds: an error naming it, and the intake stays where it was", async () => {
    const port = await freePort();
    const held = await holdPort(port);
    try {
      const answer = await page.invoke("change_port", { newPort: port });
      assert.equal(answer.ok, false);
      assert.match(answer.error, new RegExp(`\\b${port}\\b`));
      await app.waitForStderr(new RegExp(`127\\.0\\.0\\.1:${port}\\b`), "the bind failure");
      assert.deepEqual(await page.invoke("get_current_port"), { ok: true, value: current });
      await assertServingOnlyOn(current);
    } finally {
      await held.release();
    }
  });

  test("overlapping calls for different ports end with one instance, on the stored port", async () => {
    const ports = [await freePort(), await freePort()];
    const answers = await page.invokeAll(ports.map((newPort) => ["change_port", { newPort }]));
    assert.deepEqual(answers, ports.map((port) => ({ ok: true, value: moved(port) })));
    const stored = (await page.invoke("get_current_port")).value;
    assert.ok(ports.includes(stored), `${stored} is one of ${ports}`);
    await assertServingOnlyOn(stored, current, ...ports.filter((p) => p !== stored));
    current = stored;
  });

  test("overlapping calls for the same port end with one instance serving it", async () => {
    const port = await freePort();
    const answers = await page.invokeAll([
      ["change_port", { newPort: port }],
      ["change_port", { newPort: port }],
    ]);
    assert.deepEqual(
      answers.map((a) => a.value).sort(),
      [moved(port), unchanged].sort(),
      JSON.stringify(answers),
    );
    assert.deepEqual(await page.invoke("get_current_port"), { ok: true, value: port });
    await assertServingOnlyOn(port, current);
    const starts = app.stdoutLines().filter((line) => line === startLine(port));
    assert.equal(starts.length, 1, app.stdout);
  });
});
