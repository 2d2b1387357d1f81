#!/usr/bin/env bash
# Load test of the clip intake server's POST /add, side by side with nginx answering "OK" to the
# same request, both on loopback. Runs wrk against each in turn (intake, nginx, intake, nginx,
# ...), prints requests/s, p50/p99 latency and processor time per request of every run, then the
# medians of both and the ratios intake/nginx, and checks that the intake saw every request wrk
# completed. With STRACE=1 (or PERF=1) it then counts each server's system calls per request in
# one more short run under strace (or perf stat). Exits 1 when a request was lost or failed, or when a ratio misses its
# target.
#
# The intake is snipfold-intake (INTAKE_PROGRAM=standalone, the program as shipped, which prints
# every clip as a line; here into a file, whose lines are the events) or intake_bench
# (INTAKE_PROGRAM=bench: INTAKE_THREADS workers, an application handle that only counts).
#
# Settings (environment): WRK_THREADS=4 WRK_CONNECTIONS=64 WRK_DURATION=10 ROUNDS=3
#   INTAKE_PROGRAM=standalone INTAKE_THREADS=8 NGINX_WORKERS=8 TARGET_RATIO=0.8
#   TARGET_CPU_RATIO=1.5 STRACE=0 PERF=0 STRACE_DURATION=3 SNIPFOLD_BUILD_DIR=build
#   INTAKE_BINARY (a snipfold-intake or intake_bench, as INTAKE_PROGRAM says, built elsewhere, to
#   compare with; nothing is built then)
set -euo pipefail
cd "$(dirname "$0")/.."

wrk_threads=${WRK_THREADS:-4}
wrk_connections=${WRK_CONNECTIONS:-64}
wrk_duration=${WRK_DURATION:-10}
rounds=${ROUNDS:-3}
intake_program=${INTAKE_PROGRAM:-standalone}
intake_threads=${INTAKE_THREADS:-8}
nginx_workers=${NGINX_WORKERS:-8}
target_ratio=${TARGET_RATIO:-0.8}
target_cpu_ratio=${TARGET_CPU_RATIO:-1.5}
strace_pass=${STRACE:-0}
perf_pass=${PERF:-0}
strace_duration=${STRACE_DURATION:-3}
build_dir=$(scripts/build-dir.sh)
case "$intake_program" in
  standalone) intake_target=snipfold-intake intake_binary=$build_dir/intake/standalone/snipfold-intake ;;
  bench) intake_target=intake_bench intake_binary=$build_dir/bench/intake_bench ;;
  *)
    echo "INTAKE_PROGRAM must be standalone or bench" >&2
    exit 2
    ;;
esac
lua_script=$PWD/bench/post_clip.lua
# Neither server may outlive the run by long, even if this script is killed without its trap.
server_time_limit=$((rounds * 2 * (wrk_duration + 30) + 4 * (strace_duration + 30) + 60))

tools=(wrk nginx)
((strace_pass)) && tools+=(strace)
((perf_pass)) && tools+=(perf)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null 2>&1 ||
    scripts/install-deps.sh
done
PATH=$PATH:/usr/sbin
if ((strace_pass)) && ! command -v strace >/dev/null 2>&1; then
  echo "STRACE=1 needs strace (apt-get install strace)" >&2
  exit 2
fi
if ((perf_pass)) && ! command -v perf >/dev/null 2>&1; then
  echo "PERF=1 needs perf (apt-get install linux-perf)" >&2
  exit 2
fi
if [[ -n ${INTAKE_BINARY:-} ]]; then
  intake_binary=$INTAKE_BINARY
elif [[ -f $build_dir/CMakeCache.txt ]]; then
  cmake --build "$build_dir" --target "$intake_target" >/dev/null
else
  scripts/build.sh >/dev/null
fi

work_dir=$(mktemp -d /tmp/intake-bench.XXXXXX)
chmod 755 "$work_dir"
intake_pid=""
nginx_pid=""
cleanup() {
  if [[ -n $intake_pid ]]; then kill "$intake_pid" 2>/dev/null || true; fi
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work_dir"
  if [[ -n ${intake_lines:-} ]]; then rm -f "$intake_lines"; fi
}
trap cleanup EXIT

port_is_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port below the kernel's ephemeral range (so no outgoing connection holds it) that nothing
# listens on.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((10000 + RANDOM % 20000))
    if ! port_is_open "$port"; then
      echo "$port"
      return
    fi
  done
  echo "no free port found" >&2
  exit 1
}

wait_for_port() {
  local deadline=$((SECONDS + 10))
  until port_is_open "$1"; do
    if ((SECONDS >= deadline)); then
      echo "$2 did not start listening on 127.0.0.1:$1" >&2
      exit 1
    fi
    sleep 0.05
  done
}

intake_port=${INTAKE_PORT:-$(free_port)}
nginx_port=${NGINX_PORT:-$(free_port)}
while [[ $nginx_port == "$intake_port" ]]; do nginx_port=$(free_port); done

if [[ $intake_program == bench ]]; then
  # intake_bench, talked to through a pipe pair: "count" is answered with "events N".
  coproc INTAKE { exec "$intake_binary" "$intake_port" "$intake_threads" "$server_time_limit"; }
  intake_pid=$INTAKE_PID
  intake_in=${INTAKE[1]}
  intake_out=${INTAKE[0]}
  event_count() {
    local line
    echo count >&"$intake_in"
    while IFS= read -r -t 5 line <&"$intake_out"; do
      if [[ $line == "events "* ]]; then
        echo "${line#events }"
        return
      fi
    done
    echo "intake_bench did not answer" >&2
    exit 1
  }
else
  # snipfold-intake prints each clip as the line "new-clip {…}", here into a file that is emptied
  # before each run; in memory (/dev/shm) where there is such a folder, so that the disk's speed
  # does not enter the figures.
  lines_dir=$work_dir
  [[ -d /dev/shm && -w /dev/shm ]] && lines_dir=/dev/shm
  intake_lines=$(mktemp "$lines_dir/intake-bench-lines.XXXXXX")
  timeout "$server_time_limit" "$intake_binary" "$intake_port" >>"$intake_lines" \
    2>"$work_dir/intake.err" &
  intake_pid=$!
  event_count() { grep -c '^new-clip ' "$intake_lines" || true; }
fi
# Waits until the count stops moving: requests wrk sent just before it stopped are still being
# handled for a moment after it exits.
settled_event_count() {
  local before after deadline=$((SECONDS + 5))
  after=$(event_count)
  while ((SECONDS < deadline)); do
    sleep 0.2
    before=$after
    after=$(event_count)
    [[ $after == "$before" ]] && break
  done
  echo "$after"
}

# nginx in the foreground with its own prefix, logs and temporary folders, unprivileged.
mkdir -p "$work_dir/nginx"
cat >"$work_dir/nginx/nginx.conf" <<CONF
worker_processes $nginx_workers;
pid $work_dir/nginx/nginx.pid;
error_log $work_dir/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work_dir/nginx/body;
  proxy_temp_path $work_dir/nginx/proxy;
  fastcgi_temp_path $work_dir/nginx/fastcgi;
  uwsgi_temp_path $work_dir/nginx/uwsgi;
  scgi_temp_path $work_dir/nginx/scgi;
  default_type "text/plain; charset=utf-8";
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /add { return 200 "OK"; }
  }
}
CONF
run_unprivileged=()
if ((EUID == 0)); then
  chown -R nobody:nogroup "$work_dir/nginx"
  run_unprivileged=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
timeout "$server_time_limit" "${run_unprivileged[@]}" \
  nginx -p "$work_dir/nginx" -c "$work_dir/nginx/nginx.conf" -e "$work_dir/nginx/error.log" \
  -g 'daemon off;' &
nginx_pid=$!

wait_for_port "$intake_port" "$(basename "$intake_binary")"
wait_for_port "$nginx_port" nginx

# The processor time (user + system, in clock ticks) used so far by a process and everything
# under it: what a server spent, independent of how busy the rest of the machine is.
clock_ticks=$(getconf CLK_TCK)
cpu_ticks() {
  local total=0 stat child
  if stat=$(cat "/proc/$1/stat" 2>/dev/null); then
    stat=${stat##*) }  # the fields after the command name
    total=$(awk '{ print $12 + $13 }' <<<"$stat")
  fi
  for child in $(pgrep -P "$1"); do total=$((total + $(cpu_ticks "$child"))); done
  echo "$total"
}

# Runs wrk once against a port and sets the figures of the run as wrk_* variables.
run_wrk() {
  local output
  output=$(timeout $((wrk_duration + 30)) wrk -t"$wrk_threads" -c"$wrk_connections" \
    -d"${wrk_duration}s" -s "$lua_script" "http://127.0.0.1:$1/add")
  local result
  result=$(grep '^RESULT ' <<<"$output") || {
    echo "$output" >&2
    echo "wrk gave no result" >&2
    exit 1
  }
  local field
  for field in ${result#RESULT }; do
    printf -v "wrk_${field%%=*}" '%s' "${field#*=}"
  done
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

failures=0
declare -A all_rps all_cpu
printf '%-6s %-7s %12s %10s %10s %9s %11s %11s  %s\n' \
  round server requests/s p50 p99 cpu/req completed events check
for round in $(seq "$rounds"); do
  for server in intake nginx; do
    if [[ $server == intake ]]; then port=$intake_port; else port=$nginx_port; fi
    if [[ $server == intake ]]; then server_pid=$intake_pid; else server_pid=$nginx_pid; fi
    if [[ $server == intake ]]; then
      events_before=$(settled_event_count)
      if [[ $intake_program == standalone ]]; then
        : >"$intake_lines"
        events_before=0
      fi
    fi
    ticks_before=$(cpu_ticks "$server_pid")
    run_wrk "$port"
    ticks=$(($(cpu_ticks "$server_pid") - ticks_before))
    cpu_us=$(awk -v t="$ticks" -v hz="$clock_ticks" -v n="$wrk_requests" \
      'BEGIN { printf "%.1f", n ? t * 1e6 / hz / n : 0 }')
    rps=$(awk -v n="$wrk_requests" -v us="$wrk_duration_us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')
    all_rps[$server]+=" $rps"
    all_cpu[$server]+=" $cpu_us"
    check=ok
    events=-
    if ((wrk_non2xx + wrk_connect + wrk_read + wrk_write + wrk_timeout > 0)); then
      check="errors: non-2xx $wrk_non2xx, connect $wrk_connect, read $wrk_read, write $wrk_write, timeout $wrk_timeout"
      failures=$((failures + 1))
    fi
    if [[ $server == intake ]]; then
      events=$(( $(settled_event_count) - events_before ))
      # wrk leaves at most one request per connection unanswered when its time is up; the server
      # still handles those, so they show up as events without a completed request.
      unanswered=$((events - wrk_requests))
      if ((unanswered < 0)); then
        check="LOST $(( -unanswered )) requests"
        failures=$((failures + 1))
      elif ((unanswered > wrk_connections)); then
        check="$unanswered more events than completed requests"
        failures=$((failures + 1))
      elif [[ $check == ok ]]; then
        check="ok, none lost ($unanswered cut off in flight by wrk's stop)"
      fi
    fi
    printf '%-6s %-7s %12s %7.2f ms %7.2f ms %6s us %11s %11s  %s\n' "$round" "$server" "$rps" \
      "$(awk -v us="$wrk_p50_us" 'BEGIN { print us / 1000 }')" \
      "$(awk -v us="$wrk_p99_us" 'BEGIN { print us / 1000 }')" \
      "$cpu_us" "$wrk_requests" "$events" "$check"
  done
done

# shellcheck disable=SC2086 # the lists are words
{
  median_rps_intake=$(median ${all_rps[intake]})
  median_rps_nginx=$(median ${all_rps[nginx]})
  median_cpu_intake=$(median ${all_cpu[intake]})
  median_cpu_nginx=$(median ${all_cpu[nginx]})
}
ratio=$(awk -v a="$median_rps_intake" -v b="$median_rps_nginx" 'BEGIN { printf "%.3f", a / b }')
cpu_ratio=$(awk -v a="$median_cpu_intake" -v b="$median_cpu_nginx" 'BEGIN { printf "%.3f", a / b }')
verdict=$(awk -v r="$ratio" -v t="$target_ratio" 'BEGIN { print (r >= t) ? "meets" : "BELOW" }')
cpu_verdict=$(awk -v r="$cpu_ratio" -v t="$target_cpu_ratio" 'BEGIN { print (r <= t) ? "meets" : "ABOVE" }')
echo
echo "median of $rounds rounds: requests/s intake $median_rps_intake, nginx $median_rps_nginx;" \
  "processor time per request intake $median_cpu_intake us, nginx $median_cpu_nginx us"
echo "ratio intake/nginx: requests/s $ratio ($verdict the target of at least $target_ratio)," \
  "processor time per request $cpu_ratio ($cpu_verdict the target of at most $target_cpu_ratio)"
echo "wrk: $wrk_threads threads, $wrk_connections connections, ${wrk_duration} s per run;" \
  "intake: $intake_target$([[ $intake_program == bench ]] && echo " with $intake_threads worker threads");" \
  "nginx: $nginx_workers workers; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# One short wrk run (STRACE_DURATION) against `port` while the counting process `counter`, started
# just before, looks on; then the counter is stopped and waited for.
counted_wrk_run() {
  local counter=$1 port=$2
  sleep 1
  local saved_duration=$wrk_duration
  wrk_duration=$strace_duration
  run_wrk "$port"
  wrk_duration=$saved_duration
  sleep 0.5
  kill -INT "$counter" 2>/dev/null || true
  wait "$counter" 2>/dev/null || true
}
# System calls per request: one short run of each under strace (which slows the server down, so
# its requests/s mean nothing, but the counts per request stay right).
strace_run() {
  local name=$1 port=$2 pid=$3 pids=() child out=$work_dir/strace-$1.txt
  pids=(-p "$pid")
  for child in $(pgrep -P "$pid"); do pids+=(-p "$child"); done
  strace -c -f -o "$out" "${pids[@]}" 2>/dev/null &
  counted_wrk_run $! "$port"
  echo "$name: system calls per request (strace -c -f, $wrk_requests requests):"
  awk -v n="$wrk_requests" '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {
      calls[$NF] = $4 } END { for (c in calls) if (calls[c] / n >= 0.01) printf "  %-14s %6.3f\n", c, calls[c] / n }' \
    "$out" | sort -k2 -gr
}
# The same counted by the kernel's system-call tracepoints (perf stat), which costs the servers
# little: strace slows the server down so much that the next request has mostly come by the time
# it reads, so that it then counts fewer reads that find nothing and fewer waits than a run at
# full speed makes.
perf_run() {
  local name=$1 port=$2 pid=$3 pids child out=$work_dir/perf-$1.txt events=() call
  pids=$pid
  for child in $(pgrep -P "$pid"); do pids+=",$child"; done
  for call in recvfrom read sendmsg sendto writev write epoll_wait epoll_ctl rt_sigprocmask \
    rt_sigpending; do
    events+=(-e "syscalls:sys_enter_$call")
  done
  perf stat -x, "${events[@]}" -p "$pids" -o "$out" 2>/dev/null &
  counted_wrk_run $! "$port"
  echo "$name: system calls per request (perf stat, $wrk_requests requests):"
  awk -F, -v n="$wrk_requests" '$3 ~ /^syscalls:sys_enter_/ && $1 ~ /^[0-9]+$/ {
      sub(/^syscalls:sys_enter_/, "", $3); if ($1 / n >= 0.01) printf "  %-14s %6.3f\n", $3, $1 / n }' \
    "$out" | sort -k2 -gr
}
# nginx's workers are the children of its master process; timeout runs the master.
nginx_master=$(pgrep -P "$nginx_pid" nginx || echo "$nginx_pid")
if ((strace_pass)); then
  echo
  strace_run intake "$intake_port" "$intake_pid"
  strace_run nginx "$nginx_port" "$nginx_master"
fi
if ((perf_pass)); then
  echo
  perf_run intake "$intake_port" "$intake_pid"
  perf_run nginx "$nginx_port" "$nginx_master"
fi

[[ $intake_program == bench ]] && echo quit >&"$intake_in"
if ((failures > 0)); then
  echo "$failures run(s) failed the checks" >&2
  exit 1
fi
[[ $verdict == meets && $cpu_verdict == meets ]] || exit 1
