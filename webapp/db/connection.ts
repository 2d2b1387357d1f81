import { SqlDatabase, type QueryResult, type SqlValue } from "../bridge";
import { BEGIN_TRANSACTION, COMMIT_TRANSACTION, ROLLBACK_TRANSACTION } from "./statements";

export const CLIPS_DB = "sqlite:clips.db";

export interface Statements {
  execute(query: string, values?: SqlValue[]): Promise<QueryResult>;
  select<T>(query: string, values?: SqlValue[]): Promise<T[]>;
}

export interface Database extends Statements {
  // Runs `work` inside one write transaction that no other statement of the
  // page can enter; any failure rolls it back and is handed on.
  transaction<T>(work: (tx: Statements) => Promise<T>): Promise<T>;
}

// Every handle of one identifier shares a single connection in the host, so a
// statement sent while a transaction is open would join it. All statements of
// one identifier therefore run strictly one at a time, and a transaction holds
// the line until it has committed or rolled back.
class SerialLine {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(job: () => Promise<T>): Promise<T> {
    const result = this.tail.then(job, job);
    this.tail = result.catch(() => undefined);
    return result;
  }
}

const lines = new Map<string, SerialLine>();

function lineFor(id: string): SerialLine {
  let line = lines.get(id);
  if (!line) {
    line = new SerialLine();
    lines.set(id, line);
  }
  return line;
}

class SerialDatabase implements Database {
  constructor(
    private readonly db: SqlDatabase,
    private readonly line: SerialLine,
  ) {}

  execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    return this.line.run(() => this.db.execute(query, values));
  }

  select<T>(query: string, values: SqlValue[] = []): Promise<T[]> {
    return this.line.run(() => this.db.select<T>(query, values));
  }

  transaction<T>(work: (tx: Statements) => Promise<T>): Promise<T> {
    const db = this.db;
    const tx: Statements = {
      execute: (query, values = []) => db.execute(query, values),
      select: <R>(query: string, values: SqlValue[] = []) => db.select<R>(query, values),
    };
    return this.line.run(async () => {
      await db.execute(BEGIN_TRANSACTION);
      try {
        const result = await work(tx);
        await db.execute(COMMIT_TRANSACTION);
        return result;
      } catch (error) {
        // The original failure is what the caller reports; a rollback that
        // fails as well (no transaction left open) changes nothing about it.
        await db.execute(ROLLBACK_TRANSACTION).catch(() => undefined);
        throw error;
      }
    });
  }
}

// Loads the database afresh through the host and wraps the handle so that its
// statements queue behind every other statement on the same identifier.
export async function openDatabase(path: string = CLIPS_DB): Promise<Database> {
  const db = await SqlDatabase.load(path);
  return new SerialDatabase(db, lineFor(db.path));
}
