import { invoke } from "./core";

export type SqlValue = string | number | null;

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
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

  async execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>("plugin:sql|execute", {
      db: this.path,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  async select<T>(query: string, values: SqlValue[] = []): Promise<T[]> {
    return invoke<T[]>("plugin:sql|select", { db: this.path, query, values });
  }

  async close(db?: string): Promise<void> {
    await invoke("plugin:sql|close", { db: db ?? this.path });
  }
}
