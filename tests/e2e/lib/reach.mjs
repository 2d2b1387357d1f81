// What the tests of reach share: a clips.db with long unbroken names, whether a person can see
// and click an element, the window at another size, and the mouse wheel.

import { execFile } from "node:child_process";
import { promisify } from "node:util";

import { removeDatabase, writeDatabase } from "./page.mjs";
import { resizeWindow } from "./x11.mjs";

const run = promisify(execFile);

// One word each, with no place where a line may break.
export const longCategory = "Supercalifragilistic".repeat(9); // 180 characters
export const longChip = "Unbrokencategoryname".repeat(15); // 300 characters
export const longRemark = "Remarkwithoutspaces!".repeat(15); // 300 characters

const quote = (value) => `'${value.replaceAll("'", "''")}'`;

// Thirteen categories, the long one among them, and one clip carrying a long chip and remark.
export async function writeLongNames() {
  removeDatabase();
  const names = ["仕事", "調査", "アイデア", "読書メモ", "旅行", "料理", longCategory, "映画", "音楽", "健康", "家計", "学習", "買い物"];
  await writeDatabase(`
    CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL UNIQUE);
    CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, url TEXT NOT NULL,
                        time TEXT NOT NULL, classification TEXT, remark TEXT, category TEXT);
    CREATE TABLE clipcategories (id INTEGER PRIMARY KEY AUTOINCREMENT, clipid INTEGER NOT NULL,
                                 category TEXT NOT NULL);
    ${names.map((name) => `INSERT INTO categories (text) VALUES (${quote(name)});`).join("\n")}
    INSERT INTO clips (text, url, time, classification, remark)
      VALUES ('名前の長い分類と備考のついたクリップ', 'https://example.test/long-names', '12/16/2026, 10:21:37 AM',
              '未整理', ${quote(longRemark)});
    INSERT INTO clipcategories (clipid, category) VALUES (1, '調査'), (1, ${quote(longChip)});
  `);
  return names.length;
}

// Whether a person can see and click `element`: it lies inside the window and inside every box
// around it that cuts or scrolls what it holds, and a click on its middle lands on it.
export function reachable(page, element) {
  return page.script(
    `const element = arguments[0];
     const box = element.getBoundingClientRect();
     const holds = (outer) => box.left >= outer.left - 0.5 && box.right <= outer.right + 0.5 &&
                              box.top >= outer.top - 0.5 && box.bottom <= outer.bottom + 0.5;
     if (!holds({ left: 0, top: 0, right: innerWidth, bottom: innerHeight })) return false;
     for (let outer = element.parentElement; outer; outer = outer.parentElement) {
       const style = getComputedStyle(outer);
       if ((style.overflowX !== 'visible' || style.overflowY !== 'visible') && !holds(outer.getBoundingClientRect())) return false;
     }
     const hit = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
     return hit !== null && element.contains(hit);`,
    element,
  );
}

// Gives the window another size and waits until the page has it.
export async function resize(page, width, height) {
  await resizeWindow(await page.app.waitForShown(), width, height);
  await page.until(
    () => page.script("return innerWidth === arguments[0] && innerHeight === arguments[1];", width, height),
    `the page at ${width} × ${height}`,
  );
}

// Turns the mouse wheel by `clicks` notches over the middle of `element` (button 5 turns down).
export async function wheel(page, element, clicks) {
  const { x, y } = await page.script(
    "const box = arguments[0].getBoundingClientRect(); return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };",
    element,
  );
  const window = await page.app.waitForShown();
  await run("xdotool", ["mousemove", "--window", String(window.id), String(x), String(y), "click", "--repeat", String(clicks), "5"], {
    timeout: 5000,
  });
}
