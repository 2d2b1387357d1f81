import { useCallback, useEffect, useState } from "react";
import { openDatabase, type Database } from "../../db";

// Runs `work` on clips.db loaded afresh through the bridge, as the screens that show the
// categories do before each of their statements, instead of on the clip store's handle.
async function onFreshDatabase<T>(work: (db: Database) => Promise<T>): Promise<T> {
  return work(await openDatabase());
}

// What `read` answers on clips.db loaded afresh; `fallback` when the load or the read fails.
async function readOr<T>(read: (db: Database) => Promise<T>, fallback: T): Promise<T> {
  try {
    return await onFreshDatabase(read);
  } catch {
    return fallback;
  }
}

interface CategoryReadOptions {
  // Whether the screen wants the value now; nothing is read while it does not.
  active?: boolean;
  // Read again whenever this changes.
  refresh?: unknown;
}

// What `read` answers of the managed categories, read on clips.db loaded afresh: at first and
// whenever `active` or `refresh` changes, if `active`, and at each `reload()`. Until the first
// answer, and after a read that failed, the value is `fallback`; a failed read shows and logs
// nothing. `change` runs a statement on clips.db loaded afresh and hands on its failure. `read`
// and `fallback` must stay the same values from one render to the next.
export function useCategories<T>(read: (db: Database) => Promise<T>, fallback: T, { active = true, refresh }: CategoryReadOptions = {}) {
  const [value, setValue] = useState(fallback);

  const reload = useCallback(async () => setValue(await readOr(read, fallback)), [read, fallback]);

  useEffect(() => {
    if (active) void readOr(read, fallback).then(setValue);
  }, [active, refresh, read, fallback]);

  return { value, reload, change: onFreshDatabase };
}
