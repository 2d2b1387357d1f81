// The page in the program's window as a person uses it: what it shows, its buttons, fields and
// alerts; the program's clips.db as another process sees it; and pictures of the window.

import { execFile } from "node:child_process";
import { mkdirSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { By, Key, error as webdriverErrors } from "selenium-webdriver";

import { App, startLine } from "./app.mjs";
import { PageSession } from "./driver.mjs";
import { ChildProcess, scratchDir, waitFor } from "./harness.mjs";
import { chooseMenuItem, clickTrayIcon, openMenu, pressReturnIn, shownDialog } from "./x11.mjs";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const dbTool = path.join(here, "clips_db.py");

export const configDir = path.join(process.env.XDG_CONFIG_HOME, "com.ostrevane.snipfold");
export const clipsDb = path.join(configDir, "clips.db");

export const portReminder =
  "⚠️ ポート番号を変更した場合は、ブラウザ拡張機能（プラグイン）の設定ポートも同時に変更してください。そうしないと、データを受信できなくなります。";

// ---- clips.db from outside the program -------------------------------------------------------

// Every test file shares one configuration folder, so each starts from a file of its own.
export function removeDatabase() {
  for (const suffix of ["", "-journal", "-wal", "-shm"]) rmSync(clipsDb + suffix, { force: true });
}

// Writes a file before the program starts: several statements, run as one script.
export async function writeDatabase(script) {
  mkdirSync(configDir, { recursive: true });
  await run("/usr/bin/python3", [dbTool, "script", clipsDb, script], { timeout: 10000 });
}

export async function queryDatabase(sql, params = []) {
  const { stdout } = await run("/usr/bin/python3", [dbTool, "query", clipsDb, sql, JSON.stringify(params)], {
    timeout: 10000,
  });
  return JSON.parse(stdout);
}

// Every clip row with its links in stored order, as one value to compare.
export async function storedClips() {
  const clips = await queryDatabase(
    "SELECT id, text, url, time, classification, remark FROM clips ORDER BY id",
  );
  const links = await queryDatabase("SELECT clipid, category FROM clipcategories ORDER BY id");
  return clips.map((clip) => ({
    ...clip,
    categories: links.filter((link) => link.clipid === clip.id).map((link) => link.category),
  }));
}

// Another process holding the file's exclusive lock, as a second program writing to it would;
// `release()` ends it.
export async function lockDatabase() {
  const holder = new ChildProcess("/usr/bin/python3", [dbTool, "lock", clipsDb], { name: "clips.db lock" });
  await waitFor(() => !holder.running || holder.stdout.includes("locked"), { what: "the lock on clips.db" });
  if (!holder.running) throw new Error(`could not lock clips.db: ${holder.stderr}`);
  return { release: () => holder.stop() };
}

// ---- the program with its page ---------------------------------------------------------------

// Starts the program, shows its window through the tray menu, and attaches to the page.
export async function startShown() {
  const app = await App.start();
  try {
    await app.waitForStdout(startLine(1234));
    await showWindow(app);
    return { app, page: new Page(app, await PageSession.attach(app)) };
  } catch (error) {
    await app.stop();
    throw error;
  }
}

export async function showWindow(app) {
  if (await app.shownWindow()) return;
  await clickTrayIcon(await app.trayIcon(), 3);
  await waitFor(() => openMenu(app.pid), { what: "the tray menu" });
  await chooseMenuItem(1);
  await app.waitForShown();
}

// Ends a program and its page session, whichever of them there is.
export async function stopAll({ app, page } = {}) {
  await app?.stop();
  await page?.close();
}

const xpathText = (text) => (text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`);

export class Page {
  constructor(app, session) {
    this.app = app;
    this.session = session;
    this.driver = session.driver;
  }

  script(body, ...args) {
    return this.driver.executeScript(body, ...args);
  }

  // Waits until `predicate` of the page's state holds; answers its last value.
  until(predicate, what) {
    return waitFor(predicate, { what });
  }

  // The cards of the list pane, top to bottom.
  cards() {
    return this.script(`
      return [...document.querySelectorAll('[data-testid="clip-card"]')].map((card) => ({
        text: card.querySelector('p').textContent,
        time: card.querySelector('p + div > span').textContent,
        badge: card.querySelector('p + div > span + span')?.textContent ?? null,
        current: card.getAttribute('aria-current') === 'true',
      }));`);
  }

  // The detail card of the selected clip, or null while the placeholder is shown.
  detail() {
    return this.script(`
      const card = document.querySelector('[data-testid="clip-detail"]');
      if (!card) return null;
      const text = (id) => card.querySelector('[data-testid="' + id + '"]')?.textContent ?? null;
      return {
        time: text('clip-detail-time'),
        text: text('clip-detail-text'),
        categories: [...card.querySelectorAll('[data-testid="clip-detail-category"]')].map((c) => c.textContent),
        remark: text('clip-detail-remark'),
        url: card.querySelector('a')?.textContent ?? null,
      };`);
  }

  // The count line of the list pane as it reads.
  countLine() {
    return this.script(
      `return [...document.querySelectorAll('div')].find((d) => / 件のクリップ$/.test(d.textContent) && d.children.length === 0)?.textContent ?? null;`,
    );
  }

  // The header's port pill as it reads.
  portPill() {
    return this.script(
      `return [...document.querySelectorAll('header [role="button"]')].map((e) => e.textContent)[0] ?? null;`,
    );
  }

  async clickPortPill() {
    await (await this.driver.findElement(By.css('header [role="button"]'))).click();
  }

  // Whether an alert is open; leaves it open.
  async alertOpen() {
    try {
      await this.driver.switchTo().alert();
      return true;
    } catch (error) {
      if (error instanceof webdriverErrors.NoSuchAlertError) return false;
      throw error;
    }
  }

  bodyText() {
    return this.script("return document.body.innerText;");
  }

  async hasText(text) {
    return (await this.bodyText()).includes(text);
  }

  button(text) {
    return this.driver.findElement(By.xpath(`//button[normalize-space(.)=${xpathText(text)}]`));
  }

  // Clicks the button that reads `text` once it is there.
  async click(text) {
    const button = await waitFor(() => this.button(text), { what: `the button ${JSON.stringify(text)}` });
    await button.click();
  }

  // A button whose first line, its title, reads `title` (the tiles of the settings menu).
  async clickTile(title) {
    const tile = await waitFor(
      () => this.driver.findElement(By.xpath(`//button[strong[normalize-space(.)=${xpathText(title)}]]`)),
      { what: `the tile ${JSON.stringify(title)}` },
    );
    await tile.click();
  }

  tileSubtitle(title) {
    return this.script(
      `return [...document.querySelectorAll('button')].find((b) => b.querySelector('strong')?.textContent === arguments[0])
         ?.querySelector('span')?.textContent ?? null;`,
      title,
    );
  }

  // The names of the category manager's list, top to bottom; the one being renamed as typed.
  categoryNames() {
    return this.script(`
      return [...document.querySelectorAll('[data-category-id]')].map(
        (row) => row.querySelector('span')?.textContent ?? row.querySelector('input')?.value);`);
  }

  // Clicks `button` on the category manager's line of `name`.
  async clickOnCategory(name, button) {
    const row = await this.driver.findElement(
      By.xpath(`//div[@data-category-id][span[normalize-space(.)=${xpathText(name)}]]`),
    );
    await row.findElement(By.xpath(`.//button[normalize-space(.)=${xpathText(button)}]`)).click();
  }

  // Clicks the list card that shows `text`.
  async clickCard(text) {
    const cards = await this.driver.findElements(By.css('[data-testid="clip-card"]'));
    const index = (await this.cards()).findIndex((card) => card.text === text);
    if (index < 0 || index >= cards.length) throw new Error(`no card shows ${JSON.stringify(text)}`);
    await cards[index].click();
  }

  async clickTab(label) {
    await this.driver.findElement(By.xpath(`//button[@role="tab" and normalize-space(.)=${xpathText(label)}]`)).click();
  }

  field(css) {
    return waitFor(() => this.driver.findElement(By.css(css)), { what: `the field ${css}` });
  }

  // Replaces what a field holds by typing, as a person does: select all, then type over it.
  async type(css, text) {
    const field = await this.field(css);
    await field.click();
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.DELETE);
    // A line break is the Enter key; WebDriver types the character itself as nothing.
    if (text !== "") await field.sendKeys(...text.split("\n").flatMap((line, i) => (i ? [Key.ENTER, line] : [line])));
  }

  // Picks the option `value` of a drop-down.
  async choose(css, value) {
    const select = await this.field(css);
    await select.findElement(By.css(`option[value=${JSON.stringify(value)}]`)).click();
  }

  // The values a suggestion list offers, in order.
  suggestions(css) {
    return this.script(
      'return [...document.querySelectorAll(arguments[0] + " option")].map((o) => o.value);',
      css,
    );
  }

  // Whether a dialog whose heading reads `heading` is open.
  dialogOpen(heading) {
    return this.script(
      `return [...document.querySelectorAll('[role="dialog"] h3')].some((h) => h.textContent === arguments[0]);`,
      heading,
    );
  }

  value(css) {
    return this.script("return document.querySelector(arguments[0])?.value ?? null;", css);
  }

  // Waits for an alert, answers its text and closes it with its button. The alert is a dialog
  // window of the program's own, which the driver can read but not close: its button is pressed
  // as a person does.
  async acceptAlert(timeout = 15000) {
    await waitFor(() => this.alertOpen(), { timeout, what: "an alert" });
    const text = await (await this.driver.switchTo().alert()).getText();
    await pressReturnIn(await waitFor(() => shownDialog(this.app.pid), { what: "the alert's dialog" }));
    await waitFor(async () => !(await this.alertOpen()), { what: "the alert to close" });
    return text;
  }

  // A picture of the program's window as the X server shows it, under `name`.png in the folder
  // that SNIPFOLD_E2E_SCREENSHOTS names (unless `keep` is false), or in the scratch folder;
  // answers the file.
  async screenshot(name, { keep = true } = {}) {
    // The pointer goes where nothing reacts to it, so that no hover look is in the picture. It
    // moves twice: a click does not tell the driver where the pointer went, so the driver may
    // believe it is in the corner already and send nothing.
    await this.driver.actions().move({ x: 3, y: 3 }).move({ x: 1, y: 1 }).perform();
    // Transitions run to their end, and the page is drawn as it then stands.
    await waitFor(
      () => this.script('return document.getAnimations().every((a) => a.playState !== "running");'),
      { what: "the transitions to end" },
    );
    await this.driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    const window = await this.app.waitForShown();
    const folder = (keep && process.env.SNIPFOLD_E2E_SCREENSHOTS) || path.join(scratchDir, "screenshots");
    mkdirSync(folder, { recursive: true });
    const file = path.join(folder, `${name}.png`);
    await run("import", ["-window", String(window.id), `png:${file}`], { timeout: 15000 });
    if (statSync(file).size === 0) throw new Error(`empty picture ${file}`);
    return file;
  }

  close() {
    return this.session.close();
  }
}

// The number of distinct colours in a picture: a page that draws nothing gives one or two.
export async function colourCount(file) {
  const { stdout } = await run("identify", ["-format", "%k", file], { timeout: 15000 });
  return Number(stdout.trim());
}

// The number of pixels in which two pictures of the same size differ by more than a trace.
export async function differingPixels(a, b) {
  try {
    const { stderr } = await run("compare", ["-metric", "AE", "-fuzz", "2%", a, b, "null:"], { timeout: 15000 });
    return Number(stderr.trim());
  } catch (error) {
    // compare exits with 1 when the pictures differ, and says by how much all the same.
    if (error.code === 1) return Number(error.stderr.trim());
    throw error;
  }
}
