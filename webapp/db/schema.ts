import type { Statements } from "./connection";
import {
  ADD_CATEGORY_COLUMN,
  ADD_CLASSIFICATION_COLUMN,
  ADD_REMARK_COLUMN,
  BACKFILL_CLASSIFICATION,
  CREATE_CATEGORIES_TABLE,
  CREATE_CLIPCATEGORIES_TABLE,
  CREATE_CLIPS_TABLE,
} from "./statements";

// Creates the tables on a new file and brings an older file up to date. Runs
// at every start; each step waits for the one before.
export async function runSchemaSteps(db: Statements): Promise<void> {
  await db.execute(CREATE_CATEGORIES_TABLE);
  await db.execute(CREATE_CLIPS_TABLE);
  await db.execute(CREATE_CLIPCATEGORIES_TABLE);
  // On most files some or all of these columns exist already; whatever an
  // addition fails with, the next one still runs.
  for (const addition of [ADD_CATEGORY_COLUMN, ADD_CLASSIFICATION_COLUMN, ADD_REMARK_COLUMN]) {
    await db.execute(addition).catch(() => undefined);
  }
  await db.execute(BACKFILL_CLASSIFICATION);
}
