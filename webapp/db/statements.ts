// Every statement the page runs. Parameters are positional ($1, $2, ...).

export const CREATE_CATEGORIES_TABLE = `CREATE TABLE IF NOT EXISTS categories (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            text TEXT NOT NULL UNIQUE
          );`;

export const CREATE_CLIPS_TABLE = `CREATE TABLE IF NOT EXISTS clips (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            text TEXT NOT NULL,
            url TEXT NOT NULL,
            time TEXT NOT NULL,
            classification TEXT,
            remark TEXT
          );`;

export const CREATE_CLIPCATEGORIES_TABLE = `CREATE TABLE IF NOT EXISTS clipcategories (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            clipid INTEGER NOT NULL,
            category TEXT NOT NULL
          );`;

export const ADD_CATEGORY_COLUMN = "ALTER TABLE clips ADD COLUMN category TEXT;";
export const ADD_CLASSIFICATION_COLUMN = "ALTER TABLE clips ADD COLUMN classification TEXT;";
export const ADD_REMARK_COLUMN = "ALTER TABLE clips ADD COLUMN remark TEXT;";

// Only rows without a status change, so a start rewrites none of the rows stored before.
export const BACKFILL_CLASSIFICATION =
  "UPDATE clips SET classification = COALESCE(classification, category, '未整理') WHERE classification IS NULL;";

export const SELECT_ALL_CLIPS =
  "SELECT id, text, url, time, classification, remark FROM clips ORDER BY id DESC";
export const SELECT_ALL_CLIP_CATEGORIES = "SELECT clipid, category FROM clipcategories";

export const INSERT_CLIP =
  "INSERT INTO clips (text, url, time, classification, remark) VALUES ($1, $2, $3, $4, $5)";
export const UPDATE_CLIP =
  "UPDATE clips SET text = $1, classification = $2, remark = $3 WHERE id = $4 OR (text = $5 AND time = $6)";
export const DELETE_CLIP_CATEGORIES = "DELETE FROM clipcategories WHERE clipid = $1";
export const INSERT_CLIP_CATEGORY = "INSERT INTO clipcategories (clipid, category) VALUES ($1, $2)";

export const SELECT_CATEGORY_NAMES = "SELECT text FROM categories ORDER BY id DESC";
export const SELECT_CATEGORIES = "SELECT id, text FROM categories ORDER BY id DESC";
export const INSERT_CATEGORY = "INSERT INTO categories (text) VALUES ($1)";
export const DELETE_CATEGORY = "DELETE FROM categories WHERE id = $1";
export const RENAME_CATEGORY = "UPDATE categories SET text = $1 WHERE id = $2";
export const DELETE_ALL_CATEGORIES = "DELETE FROM categories";
export const COUNT_CATEGORIES = "SELECT COUNT(*) AS count FROM categories";

// A clip's save is one write transaction, so that it lands whole or not at all.
export const BEGIN_TRANSACTION = "BEGIN IMMEDIATE";
export const COMMIT_TRANSACTION = "COMMIT";
export const ROLLBACK_TRANSACTION = "ROLLBACK";
