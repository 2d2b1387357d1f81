import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import initSqlJs, { type Database as SqliteFile, type SqlJsStatic } from "sql.js";
import { afterEach, beforeEach, expect, vi } from "vitest";
import { PAGE_RUNTIME_GLOBAL, type PageRuntime } from "../runtime";

type Args = Record<string, unknown>;
type Handler = (args: Args) => unknown;

export interface Call {
  cmd: string;
  args: Args;
}

let sqlJs: Promise<SqlJsStatic> | undefined;

function loadSqlJs(): Promise<SqlJsStatic> {
  if (!sqlJs) {
    const require = createRequire(import.meta.url);
    const wasm = readFileSync(require.resolve("sql.js/dist/sql-wasm.wasm"));
    sqlJs = initSqlJs({ wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) as ArrayBuffer });
  }
  return sqlJs;
}

// Stands in for the host behind the page runtime. Only commands it was told
// about are answered; any other call is rejected and recorded, and `verify`
// fails the test on it.
export class FakeHost {
  readonly calls: Call[] = [];
  readonly unexpected: string[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly callbacks = new Map<number, (payload: unknown) => void>();
  private readonly listeners = new Map<number, { event: string; handler: number }>();
  private readonly files = new Map<string, SqliteFile>();
  // Like the host, each file runs its statements one at a time in arrival order.
  private readonly fileQueues = new Map<string, Promise<unknown>>();
  // Deliveries the host no longer waits for: stored already, or answered without being stored.
  private readonly settledDeliveries = new Set<number>();
  // Calls received and not yet answered.
  pending = 0;
  private nextCallback = 1;
  private nextEventId = 1;
  private sql?: SqlJsStatic;

  readonly runtime: PageRuntime = {
    invoke: (cmd, args) => this.receive(cmd, args),
    transformCallback: (fn) => {
      const id = this.nextCallback++;
      this.callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => {
      this.callbacks.delete(id);
    },
  };

  // Answers `cmd` with what `handler` returns; a thrown value becomes the
  // call's error, as the host answers failures with their error text.
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  has(cmd: string): boolean {
    return this.handlers.has(cmd);
  }

  callsOf(cmd: string): Args[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  // Serves the event subscription commands and delivers `emit`ted events.
  acceptEvents(): this {
    this.on("plugin:event|listen", (args) => {
      const eventId = this.nextEventId++;
      this.listeners.set(eventId, { event: String(args.event), handler: Number(args.handler) });
      return eventId;
    });
    this.on("plugin:event|unlisten", (args) => {
      this.listeners.delete(Number(args.eventId));
      return null;
    });
    return this;
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  emit(event: string, payload: unknown): void {
    for (const [id, listener] of this.listeners) {
      if (listener.event !== event) continue;
      this.callbacks.get(listener.handler)?.({ event, id, payload });
    }
  }

  // Serves the SQL bridge from in-memory SQLite files, one per connection
  // string, as the host keeps one connection per loaded file.
  async acceptSql(): Promise<this> {
    if (this.sql) return this;
    this.sql = await loadSqlJs();
    this.on("plugin:sql|load", (args) => {
      this.file(String(args.db));
      return args.db;
    });
    this.on("plugin:sql|execute", (args) => {
      const file = this.loaded(args);
      // As the host's bridge: an insert of a delivery runs only while the host waits for it.
      if (args.delivery !== undefined) {
        if (this.settledDeliveries.has(Number(args.delivery))) return [0, 0];
        this.settledDeliveries.add(Number(args.delivery));
      }
      file.run(String(args.query), args.values as never);
      const rowsAffected = file.getRowsModified();
      const lastInsertId = file.exec("SELECT last_insert_rowid()")[0].values[0][0];
      return [rowsAffected, lastInsertId];
    });
    this.on("plugin:sql|select", (args) => {
      const statement = this.loaded(args).prepare(String(args.query));
      try {
        statement.bind(args.values as never);
        const rows: unknown[][] = [];
        while (statement.step()) rows.push(statement.get());
        return { columns: statement.getColumnNames(), rows };
      } finally {
        statement.free();
      }
    });
    return this;
  }

  // The host answers the clips of these deliveries without the page: their inserts do not run.
  answerWithoutPage(...deliveries: number[]): this {
    for (const delivery of deliveries) this.settledDeliveries.add(delivery);
    return this;
  }

  // The SQLite file behind a connection string, created empty when missing.
  file(db = "sqlite:clips.db"): SqliteFile {
    let file = this.files.get(db);
    if (!file) {
      if (!this.sql) throw new Error("acceptSql() first");
      file = new this.sql.Database();
      this.files.set(db, file);
    }
    return file;
  }

  rows(query: string, db = "sqlite:clips.db"): Record<string, unknown>[] {
    const result = this.file(db).exec(query)[0];
    if (!result) return [];
    return result.values.map((values) => Object.fromEntries(result.columns.map((c, i) => [c, values[i]])));
  }

  // Makes every statement whose text satisfies `matches` fail with `error`,
  // the way a locked file or a broken statement answers.
  failSql(matches: (query: string) => boolean, error: string): this {
    const guard = (next: Handler): Handler => (args) => {
      if (matches(String(args.query))) throw error;
      return next(args);
    };
    return this.wrap("plugin:sql|execute", guard).wrap("plugin:sql|select", guard);
  }

  // Puts `around` in front of the handler of `cmd`, which it may call on.
  wrap(cmd: string, around: (next: Handler) => Handler): this {
    const next = this.handlers.get(cmd);
    if (!next) throw new Error(`no handler for ${cmd} to wrap`);
    return this.on(cmd, around(next));
  }

  verify(): void {
    expect(this.unexpected, "calls the fake host was not told to expect").toEqual([]);
  }

  private loaded(args: Args): SqliteFile {
    const db = String(args.db);
    if (!this.files.has(db)) throw `database ${db} is not loaded`;
    return this.file(db);
  }

  // Takes a call as the page runtime sends it: the arguments serialised, or the call rejected
  // with the error's text when they cannot be.
  private async receive(cmd: string, sent: object): Promise<unknown> {
    let args: Args;
    try {
      args = (JSON.parse(JSON.stringify({ cmd, args: sent })) as Call).args;
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
    this.calls.push({ cmd, args });
    this.pending++;
    try {
      await Promise.resolve();
      const handler = this.handlers.get(cmd);
      if (!handler) {
        this.unexpected.push(`${cmd} ${JSON.stringify(args)}`);
        throw `unexpected call ${cmd}`;
      }
      if (cmd === "plugin:sql|execute" || cmd === "plugin:sql|select") {
        const db = String(args.db);
        const run = (this.fileQueues.get(db) ?? Promise.resolve()).then(() => handler(args));
        this.fileQueues.set(db, run.catch(() => undefined));
        return await run;
      }
      return await handler(args);
    } catch (error) {
      // The host answers every failure with its text.
      throw error instanceof Error ? error.message : error;
    } finally {
      this.pending--;
    }
  }
}

// Installs a fresh fake host for each test and fails the test on any call it
// was not told to expect.
export function installFakeHost(): () => FakeHost {
  // The first test of a file also pays for starting the DOM and the SQLite
  // engine, which on a busy machine can take longer than the usual limit.
  vi.setConfig({ testTimeout: 30_000 });
  let host: FakeHost | undefined;
  beforeEach(() => {
    host = new FakeHost();
    window[PAGE_RUNTIME_GLOBAL] = host.runtime;
  });
  afterEach(() => {
    host?.verify();
    delete window[PAGE_RUNTIME_GLOBAL];
  });
  return () => host!;
}
