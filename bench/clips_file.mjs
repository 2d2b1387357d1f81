// The program's clips.db inside the end-to-end environment (tests/e2e/run.sh points
// XDG_CONFIG_HOME into its temporary folder), read with the suite's own SQLite tool.

import { execFile } from "node:child_process";
import { rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const dbTool = path.join(here, "../tests/e2e/lib/clips_db.py");

export const clipsDb = path.join(process.env.XDG_CONFIG_HOME, "com.ostrevane.snipfold", "clips.db");

export function removeClipsDb() {
  for (const suffix of ["", "-journal", "-wal", "-shm"]) rmSync(clipsDb + suffix, { force: true });
}

// The rows of `sql` as objects keyed by column.
export async function query(sql) {
  const { stdout } = await run("/usr/bin/python3", [dbTool, "query", clipsDb, sql, "[]"], {
    timeout: 120000,
    maxBuffer: 256 * 1024 * 1024,
  });
  return JSON.parse(stdout);
}
