import { SqlDatabase, type ExecuteOptions, type QueryResult, type SqlValue } from "../bridge";
import { BEGIN_TRANSACTION, COMMIT_TRANSACTION, ROLLBACK_TRANSACTION } from "./statements";

export const CLIPS_DB = "sqlite:clips.db";

export interface Statements {
  execute(query: string, values?: SqlValue[], options?: ExecuteOptions): Promise<QueryResult>;
  select<T>(query: string, values?: SqlValue[]): Promise<T[]>;
}

export interface Database extends Statements {
  // Runs `work` inside one write transaction that no other statement of the
  // page can enter; any failure rolls it back and is handed on.
  transaction<T>(work: (tx: Statements) => Promise<T>): Promise<T>;
}

// Every handle of one identifier shares a single connection in the host, which
// runs its statements in the order they were sent. Statements on their own may
// therefore be in flight together; but one sent while a transaction is open
// would join it, so a transaction waits until those before it have answered and
// holds back every statement sent after it until it has committed or rolled back.
class StatementGate {
  private inFlight = 0;
  private inTransaction = false;
  private readonly waiting: { exclusive: boolean; start: () => void }[] = [];

  statement<T>(job: () => Promise<T>): Promise<T> {
    return this.enter(false, job);
  }

  transaction<T>(job: () => Promise<T>): Promise<T> {
    return this.enter(true, job);
  }

  private enter<T>(exclusive: boolean, job: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        if (exclusive) this.inTransaction = true;
        else this.inFlight++;
        job()
          .then(resolve, reject)
          .finally(() => {
            if (exclusive) this.inTransaction = false;
            else this.inFlight--;
            this.admit();
          });
      };
      this.waiting.push({ exclusive, start });
      this.admit();
    });
  }

  // Starts waiting work in arrival order, as far as the rules above allow.
  private admit(): void {
    while (this.waiting.length > 0 && !this.inTransaction) {
      const next = this.waiting[0];
      if (next.exclusive && this.inFlight > 0) return;
      this.waiting.shift();
      next.start();
    }
  }
}

const gates = new Map<string, StatementGate>();

function gateFor(id: string): StatementGate {
  let gate = gates.get(id);
  if (!gate) {
    gate = new StatementGate();
    gates.set(id, gate);
  }
  return gate;
}

class GatedDatabase implements Database {
  constructor(
    private readonly db: SqlDatabase,
    private readonly gate: StatementGate,
  ) {}

  execute(query: string, values: SqlValue[] = [], options?: ExecuteOptions): Promise<QueryResult> {
    return this.gate.statement(() => this.db.execute(query, values, options));
  }

  select<T>(query: string, values: SqlValue[] = []): Promise<T[]> {
    return this.gate.statement(() => this.db.select<T>(query, values));
  }

  transaction<T>(work: (tx: Statements) => Promise<T>): Promise<T> {
    const db = this.db;
    const tx: Statements = {
      execute: (query, values = []) => db.execute(query, values),
      select: <R>(query: string, values: SqlValue[] = []) => db.select<R>(query, values),
    };
    return this.gate.transaction(async () => {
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
// statements pass the one gate of their identifier.
export async function openDatabase(path: string = CLIPS_DB): Promise<Database> {
  const db = await SqlDatabase.load(path);
  return new GatedDatabase(db, gateFor(db.path));
}
