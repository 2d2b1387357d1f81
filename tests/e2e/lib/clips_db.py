"""The program's clips.db as another process sees it, for the end-to-end tests.

  clips_db.py query FILE SQL [PARAMS_JSON]   prints the rows as a JSON list of objects
  clips_db.py script FILE SQL                runs several statements in one go
  clips_db.py lock FILE                      holds an exclusive lock until it is ended
"""

import json
import signal
import sqlite3
import sys


def connect(file):
    # A short wait: the program's own statements finish quickly, and a test that finds the file
    # busy for longer should fail rather than hang.
    connection = sqlite3.connect(file, timeout=5, isolation_level=None)
    connection.row_factory = sqlite3.Row
    return connection


def query(file, sql, params="[]"):
    with connect(file) as connection:
        rows = connection.execute(sql, json.loads(params)).fetchall()
    print(json.dumps([dict(row) for row in rows], ensure_ascii=False))


def script(file, sql):
    connection = connect(file)
    connection.executescript(sql)
    connection.close()


def lock(file):
    connection = connect(file)
    connection.execute("BEGIN EXCLUSIVE")
    print("locked", flush=True)
    # SIGTERM ends the process, and with it the lock; nothing was written, so nothing is left.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.pause()


if __name__ == "__main__":
    command, *arguments = sys.argv[1:]
    {"query": query, "script": script, "lock": lock}[command](*arguments)
