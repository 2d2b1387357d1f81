import type { Statements } from "./connection";
import {
  COUNT_CATEGORIES,
  DELETE_ALL_CATEGORIES,
  DELETE_CATEGORY,
  INSERT_CATEGORY,
  RENAME_CATEGORY,
  SELECT_CATEGORIES,
  SELECT_CATEGORY_NAMES,
} from "./statements";

export interface CategoryRow {
  id: number;
  text: string;
}

export async function selectCategoryNames(db: Statements): Promise<string[]> {
  const rows = await db.select<{ text: string }>(SELECT_CATEGORY_NAMES);
  return rows.map((row) => row.text);
}

export function selectCategories(db: Statements): Promise<CategoryRow[]> {
  return db.select<CategoryRow>(SELECT_CATEGORIES);
}

// The number of managed categories; 0 when the answer holds no count.
export async function countCategories(db: Statements): Promise<number> {
  const rows = await db.select<{ count?: unknown }>(COUNT_CATEGORIES);
  const count = rows[0]?.count;
  return typeof count === "number" ? count : 0;
}

export async function insertCategory(db: Statements, name: string): Promise<void> {
  await db.execute(INSERT_CATEGORY, [name]);
}

export async function deleteCategory(db: Statements, id: number): Promise<void> {
  await db.execute(DELETE_CATEGORY, [id]);
}

export async function renameCategory(db: Statements, id: number, name: string): Promise<void> {
  await db.execute(RENAME_CATEGORY, [name, id]);
}

export async function deleteAllCategories(db: Statements): Promise<void> {
  await db.execute(DELETE_ALL_CATEGORIES);
}
