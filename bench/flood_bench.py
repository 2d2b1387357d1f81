#!/usr/bin/env python3
"""Connection flood against the clip intake server, on loopback only.

Starts intake_bench (the intake server with a counting application handle) with the soft
descriptor limit of a desktop session (1,024), then, for each flood size N, keeps N slow
connections open against it: each sends one byte of a header that never ends every few seconds,
and when the server has closed it, opens a new one at its next tick, as slowloris-style tools
keep a flood up.
Meanwhile it posts a clip on a fresh connection every half second and times the answer.

Prints for every N: the time the clips took to be answered (median and slowest), how often the
server closed a slow connection, and the server's RSS idle (before any flood, after a warm-up),
during the flood (the highest sample) and after it (once the flood's connections are gone).
Targets: every clip answered within 1 s, RSS after each flood within 10 % of the idle figure.
Exits 1 when a target is missed or a clip was not answered "OK".

Settings (environment): FLOOD_SIZES=1000,5000,20000  FLOOD_HOLD=20 (seconds per size)
  FLOOD_INTERVAL=3 (seconds between two bytes of one slow connection)
  SERVER_DESCRIPTOR_LIMIT=1024  INTAKE_THREADS=8  SNIPFOLD_BUILD_DIR=build
  INTAKE_BENCH (an intake_bench built elsewhere, to compare with; nothing is built then)
"""

import asyncio
import multiprocessing
import os
import resource
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.path.join(ROOT, subprocess.run([os.path.join(ROOT, "scripts", "build-dir.sh")],
                                              check=True, capture_output=True, text=True).stdout.strip())
SIZES = [int(n) for n in os.environ.get("FLOOD_SIZES", "1000,5000,20000").split(",")]
HOLD = float(os.environ.get("FLOOD_HOLD", "20"))
INTERVAL = float(os.environ.get("FLOOD_INTERVAL", "3"))
SERVER_LIMIT = int(os.environ.get("SERVER_DESCRIPTOR_LIMIT", "1024"))
THREADS = int(os.environ.get("INTAKE_THREADS", "8"))
PER_PROCESS = 4000  # slow connections per client process
PROBE_EVERY = 0.5
PROBE_TIMEOUT = 10.0
CLIP = b'{"text":"a","url":"b"}'
POST = (b"POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(CLIP), CLIP))
SLOW_HEADER = b"POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def post_clip(port):
    """Posts one clip on a fresh connection; returns (seconds, answered OK)."""
    began = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PROBE_TIMEOUT) as s:
            s.sendall(POST)
            answer = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        ok = answer.startswith(b"HTTP/1.1 200") and answer.endswith(b"\r\n\r\nOK")
    except OSError:
        ok = False
    return time.monotonic() - began, ok


# ---- the flood, in client processes of their own (each with its share of the connections) ----

async def slow_connection(index, port, stop, stats):
    """One slot of the flood: one connection at a time, one byte every INTERVAL, and a new
    connection at the next tick once the server has closed the last one."""
    loop = asyncio.get_running_loop()
    # Many source addresses of 127/8, so the flood does not run out of ephemeral ports.
    source = f"127.0.{1 + index // 250 % 250}.{2 + index % 250}"
    # Spread the connections' bytes over the interval.
    first_wait = INTERVAL * (index % 997) / 997
    next_tick = loop.time()
    while not stop.is_set():
        await asyncio.sleep(max(0, next_tick - loop.time()))
        next_tick = loop.time() + INTERVAL
        sock = socket.socket()
        sock.setblocking(False)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        try:
            sock.bind((source, 0))
            await asyncio.wait_for(loop.sock_connect(sock, ("127.0.0.1", port)), 30)
        except (OSError, asyncio.TimeoutError):
            stats["connect_failures"] += 1
            sock.close()
            continue
        stats["opened"] += 1
        sent = 0
        closed = loop.create_task(loop.sock_recv(sock, 1))
        try:
            while not stop.is_set():
                done, _ = await asyncio.wait({closed}, timeout=first_wait or INTERVAL)
                first_wait = 0
                if done:
                    stats["closed_by_server"] += 1
                    break
                byte = SLOW_HEADER[sent:sent + 1] or b"a"
                await loop.sock_sendall(sock, byte)
                sent += 1
                next_tick = loop.time() + INTERVAL
        except OSError:
            stats["closed_by_server"] += 1
        finally:
            closed.cancel()
            sock.close()


async def flood(first, count, port, stop_pipe, result_pipe):
    stop = asyncio.Event()
    stats = {"opened": 0, "closed_by_server": 0, "connect_failures": 0}
    loop = asyncio.get_running_loop()

    def stop_now():
        loop.remove_reader(stop_pipe.fileno())
        stop.set()

    loop.add_reader(stop_pipe.fileno(), stop_now)
    tasks = [asyncio.create_task(slow_connection(first + i, port, stop, stats))
             for i in range(count)]
    await stop.wait()
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    result_pipe.send(stats)


def flood_process(first, count, port, stop_pipe, result_pipe):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 256
    if soft < wanted:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, max(hard, wanted)))
        except (ValueError, OSError):
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    asyncio.run(flood(first, count, port, stop_pipe, result_pipe))


def run_flood(size, port, server_pid):
    processes = []
    for first in range(0, size, PER_PROCESS):
        count = min(PER_PROCESS, size - first)
        stop_read, stop_write = multiprocessing.Pipe(duplex=False)
        result_read, result_write = multiprocessing.Pipe(duplex=False)
        process = multiprocessing.Process(
            target=flood_process, args=(first, count, port, stop_read, result_write), daemon=True)
        process.start()
        processes.append((process, stop_write, result_read))

    times, failures, rss_during = [], 0, 0
    began = time.monotonic()
    while time.monotonic() - began < HOLD:
        next_probe = time.monotonic() + PROBE_EVERY
        seconds, ok = post_clip(port)
        times.append(seconds)
        failures += not ok
        rss_during = max(rss_during, rss_kib(server_pid))
        time.sleep(max(0, next_probe - time.monotonic()))

    stats = {"opened": 0, "closed_by_server": 0, "connect_failures": 0}
    for process, stop_write, result_read in processes:
        stop_write.send(b"x")
    for process, stop_write, result_read in processes:
        if result_read.poll(60):
            for key, value in result_read.recv().items():
                stats[key] += value
        process.join(10)
        if process.is_alive():
            process.kill()
    return times, failures, rss_during, stats


def main():
    binary = os.environ.get("INTAKE_BENCH") or os.path.join(BUILD_DIR, "bench", "intake_bench")
    if os.environ.get("INTAKE_BENCH"):
        pass  # a build of someone else's, to compare with
    elif os.path.exists(os.path.join(BUILD_DIR, "CMakeCache.txt")):
        subprocess.run(["cmake", "--build", BUILD_DIR, "--target", "intake_bench"], check=True,
                       stdout=subprocess.DEVNULL)
    else:
        subprocess.run([os.path.join(ROOT, "scripts", "build.sh")], check=True,
                       stdout=subprocess.DEVNULL)

    port = free_port()
    time_limit = int(len(SIZES) * (HOLD + 120) + 120)
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    server_limit = (min(SERVER_LIMIT, hard), hard)
    server = subprocess.Popen(
        [binary, str(port), str(THREADS), str(time_limit)], stdin=subprocess.PIPE,
        stdout=subprocess.DEVNULL,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, server_limit))
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    sys.exit("intake_bench did not start listening")
                time.sleep(0.05)

        # Warm up every worker of the server, so that idle counts the code and stacks a clip uses.
        for _ in range(THREADS * 8):
            post_clip(port)
        time.sleep(1)
        idle = rss_kib(server.pid)

        print(f"server: intake_bench, {THREADS} worker threads, descriptor limit "
              f"{server_limit[0]} (hard {server_limit[1]}) at its start; "
              f"{os.cpu_count()} cores; load average {load_average()}")
        print(f"flood: each connection sends a byte every {INTERVAL:g} s and is opened again at "
              f"its next tick when closed; {HOLD:g} s per size; a clip posted every "
              f"{PROBE_EVERY:g} s meanwhile")
        print(f"RSS idle: {idle} KiB")
        print()
        print(f"{'slow conns':>10} {'clips':>6} {'median':>9} {'slowest':>9} {'RSS during':>11} "
              f"{'RSS after':>10} {'after/idle':>10} {'closed':>8} {'reopened':>9}  check")
        failed = False
        for size in SIZES:
            times, failures, rss_during, stats = run_flood(size, port, server.pid)
            time.sleep(3)  # the server notices the flood's connections are gone and lets go
            after = rss_kib(server.pid)
            ratio = after / idle
            problems = []
            if failures:
                problems.append(f"{failures} clips not answered OK")
            if max(times) >= 1.0:
                problems.append("a clip took 1 s or more")
            if ratio > 1.10:
                problems.append("RSS not back within 10 %")
            failed |= bool(problems)
            print(f"{size:>10} {len(times):>6} {statistics.median(times) * 1000:>6.1f} ms "
                  f"{max(times) * 1000:>6.1f} ms {rss_during:>7} KiB {after:>6} KiB "
                  f"{ratio:>10.3f} {stats['closed_by_server']:>8} "
                  f"{stats['opened'] - size:>9}  {'; '.join(problems) or 'ok'}", flush=True)
            if stats["connect_failures"]:
                print(f"{'':>10} ({stats['connect_failures']} connection attempts of the flood "
                      f"failed)")
        print()
        print(f"load average at the end: {load_average()}")
        return 1 if failed else 0
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
