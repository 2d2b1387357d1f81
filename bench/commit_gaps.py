#!/usr/bin/env python3
"""Where an SQLite writer's time goes, from a perf recording of its sync system calls.

Record the writer (the program's SQL worker, or clips_db_bench insert) with
  perf record -e 'syscalls:sys_*_fdatasync' -e 'syscalls:sys_*_fsync' -e 'syscalls:sys_*_unlink' ...
and pass the recordings. For the busiest thread of each it prints the commits (in the rollback
journal mode each ends by deleting the journal), the time spent syncing and deleting, and the
gaps between one commit's end and the next one's first sync: the time the writer spent on
anything else, waiting for its next statement included.
"""
import collections
import re
import subprocess
import sys

EVENT = re.compile(r"\s*(\d+)\s+([\d.]+):\s+syscalls:sys_(enter|exit)_(\w+)")


def calls_by_thread(recording):
    script = subprocess.run(["perf", "script", "-i", recording, "-F", "tid,time,event"],
                            capture_output=True, text=True, check=True).stdout
    threads = collections.defaultdict(list)
    for line in script.splitlines():
        match = EVENT.match(line)
        if match:
            threads[int(match[1])].append((float(match[2]), match[3], match[4]))
    return threads


def report(recording):
    threads = calls_by_thread(recording)
    if not threads:
        print(f"{recording}: no sync calls recorded")
        return
    tid, calls = max(threads.items(), key=lambda item: len(item[1]))
    in_calls = 0.0
    entered = None
    commit_end = None
    gaps = []
    for time, kind, name in calls:
        if kind == "enter":
            entered = time
            if name != "unlink" and commit_end is not None:
                gaps.append(time - commit_end)
                commit_end = None
        else:
            if entered is not None:
                in_calls += time - entered
                entered = None
            if name == "unlink":
                commit_end = time
    span = calls[-1][0] - calls[0][0]
    gaps.sort()

    def ms(share):
        return gaps[int(share * (len(gaps) - 1))] * 1000 if gaps else 0.0

    print(f"{recording}: thread {tid}, {len(gaps) + 1} commits over {span:.2f} s; syncing and "
          f"deleting {in_calls:.2f} s ({in_calls / span:.0%}); between commits {sum(gaps):.2f} s "
          f"(median {ms(0.5):.2f} ms, p90 {ms(0.9):.2f} ms, p99 {ms(0.99):.2f} ms, "
          f"max {ms(1):.1f} ms)")


for path in sys.argv[1:]:
    report(path)
