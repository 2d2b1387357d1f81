import { invoke } from "./core";

export type SqlValue = string | number | null;

export interface ExecuteOptions {
  delivery?: number;
}

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

// A select's answer as the host sends it: the column names once, each row as its values.
export interface SelectAnswer {
  columns: string[];
  rows: unknown[][];
}

// Each row as an object keyed by column name, in column order; a name that comes twice keeps
// its first place and its last value.
export function rowsFromAnswer<T>({ columns, rows }: SelectAnswer): T[] {
  const records = new Array<T>(rows.length);
  for (let r = 0; r < rows.length; r++) {
    const values = rows[r];
    const record: Record<string, unknown> = {};
    for (let c = 0; c < columns.length; c++) {
      // A plain assignment of "__proto__" would set the prototype instead of a member.
      if (columns[c] === "__proto__") {
        Object.defineProperty(record, "__proto__", { value: values[c], enumerable: true, writable: true, configurable: true });
      } else {
        record[columns[c]] = values[c];
      }
    }
    records[r] = record as T;
  }
  return records;
}

export class SqlDatabase {
  readonly path: string;

  private constructor(path: string) {
    this.path = path;
  }

  static async load(path: string): Promise<SqlDatabase> {
    const id = await invoke<string>("plugin:sql|load", { db: path });
    return new SqlDatabase(id);
  }

  static get(path: string): SqlDatabase {
    return new SqlDatabase(path);
  }

  // With `delivery`, the statement stores the clip the host handed over under that number: the
  // host runs it only while it still waits for that clip, and answers the clip's sender once the
  // statement has committed. A statement the host refused to run answers no rows affected.
  async execute(query: string, values: SqlValue[] = [], { delivery }: ExecuteOptions = {}): Promise<QueryResult> {
    const args = delivery === undefined ? { db: this.path, query, values } : { db: this.path, query, values, delivery };
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>("plugin:sql|execute", args);
    return { rowsAffected, lastInsertId };
  }

  async select<T>(query: string, values: SqlValue[] = []): Promise<T[]> {
    const answer = await invoke<SelectAnswer>("plugin:sql|select", { db: this.path, query, values });
    return rowsFromAnswer<T>(answer);
  }

  async close(db?: string): Promise<void> {
    await invoke("plugin:sql|close", { db: db ?? this.path });
  }
}
