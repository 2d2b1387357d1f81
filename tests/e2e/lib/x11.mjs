// The program's windows as the X server sees them, and the mouse and keyboard of a person,
// through xdotool and xprop. There is no window manager on the test display, so a window that
// is shown is mapped where the program puts it and with the size the program asks for.

import { execFile } from "node:child_process";
import { promisify } from "node:util";
import path from "node:path";
import { fileURLToPath } from "node:url";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

async function xdotool(...args) {
  const { stdout } = await run("xdotool", args, { timeout: 5000 });
  return stdout.trim();
}

// The ids of the mapped windows that carry `pid` as their owner; none is not an error.
async function visibleWindowIds(pid) {
  try {
    const out = await xdotool("search", "--all", "--onlyvisible", "--pid", String(pid), "");
    return out ? out.split("\n").map(Number) : [];
  } catch (error) {
    if (error.code === 1) return [];
    throw error;
  }
}

async function describe(id) {
  const [name, geometry, props] = await Promise.all([
    xdotool("getwindowname", String(id)).catch(() => ""),
    xdotool("getwindowgeometry", "--shell", String(id)),
    run("xprop", ["-id", String(id), "_NET_WM_WINDOW_TYPE", "_XEMBED_INFO"], { timeout: 5000 }).then(
      (r) => r.stdout,
    ),
  ]);
  const shell = Object.fromEntries(
    geometry.split("\n").map((line) => line.split("=")).map(([k, v]) => [k, Number(v)]),
  );
  return {
    id,
    name,
    x: shell.X,
    y: shell.Y,
    width: shell.WIDTH,
    height: shell.HEIGHT,
    type: /_NET_WM_WINDOW_TYPE_(\w+)/.exec(props)?.[1] ?? null,
    embedded: /_XEMBED_INFO\(/.test(props),
  };
}

export async function visibleWindows(pid) {
  const ids = await visibleWindowIds(pid);
  return Promise.all(ids.map(describe));
}

// The program's normal top-level windows that are shown.
export async function shownWindows(pid) {
  return (await visibleWindows(pid)).filter((w) => w.type === "NORMAL");
}

// The tray icon: the window that the tray host has embedded.
export async function trayIcon(pid) {
  return (await visibleWindows(pid)).find((w) => w.embedded) ?? null;
}

// The popped-up menu, if one is open.
export async function openMenu(pid) {
  return (await visibleWindows(pid)).find((w) => w.type === "POPUP_MENU" || w.type === "MENU") ?? null;
}

// The program's dialog window that is shown (an alert of the page), if one is.
export async function shownDialog(pid) {
  return (await visibleWindows(pid)).find((w) => w.type === "DIALOG") ?? null;
}

// Gives `window` the keyboard focus and presses Return in it, as a person does.
export async function pressReturnIn(window) {
  await xdotool("windowfocus", "--sync", String(window.id), "key", "Return");
}

// The window that has the keyboard focus. Without a window manager, a program that brings its
// window forward gives it the focus itself.
export async function focusedWindowId() {
  return Number(await xdotool("getwindowfocus"));
}

// Presses and releases `button` (1 left, 2 middle, 3 right) over the middle of the tray icon.
export async function clickTrayIcon(icon, button = 1) {
  await xdotool(
    "mousemove", "--window", String(icon.id), String(Math.floor(icon.width / 2)),
    String(Math.floor(icon.height / 2)), "click", String(button),
  );
}

// Chooses the `position`-th item (from 1) of the open menu with the keyboard, as a person can.
export async function chooseMenuItem(position) {
  const keys = Array.from({ length: position }, () => "Down");
  await xdotool("key", "--delay", "30", ...keys, "Return");
}

// Closes an open menu without choosing anything.
export async function dismissMenu() {
  await xdotool("key", "Escape");
}

// Asks the window to close, as a window manager does for its close button: WM_DELETE_WINDOW.
export async function requestClose(window) {
  await run("/usr/bin/python3", [path.join(here, "close_window.py"), String(window.id)], {
    timeout: 5000,
  });
}

// Gives a shown window another size, as a person dragging its corner would; with no window
// manager the X server applies it at once and the program lays its content out anew.
export async function resizeWindow(window, width, height) {
  await xdotool("windowsize", String(window.id), String(width), String(height));
}
