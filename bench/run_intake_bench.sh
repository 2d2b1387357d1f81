#!/usr/bin/env bash
# Load test of the clip intake server's POST /add, side by side with nginx answering "OK" to the
# same request, both on loopback. Runs wrk against each in turn (intake, nginx, intake, nginx),
# prints requests/s and p50/p99 latency of every run and the ratio intake/nginx, and checks that
# the intake's event sink saw every request wrk completed. Exits 1 when a request was lost or
# failed, or when the ratio is below the target.
#
# Settings (environment): WRK_THREADS=8 WRK_CONNECTIONS=64 WRK_DURATION=10 ROUNDS=2
#   INTAKE_THREADS=8 NGINX_WORKERS=8 TARGET_RATIO=0.8 SNIPFOLD_BUILD_DIR=build
set -euo pipefail
cd "$(dirname "$0")/.."

wrk_threads=${WRK_THREADS:-8}
wrk_connections=${WRK_CONNECTIONS:-64}
wrk_duration=${WRK_DURATION:-10}
rounds=${ROUNDS:-2}
intake_threads=${INTAKE_THREADS:-8}
nginx_workers=${NGINX_WORKERS:-8}
target_ratio=${TARGET_RATIO:-0.8}
build_dir=$(scripts/build-dir.sh)
bench_binary=$build_dir/bench/intake_bench
lua_script=$PWD/bench/post_clip.lua
# Neither server may outlive the run by long, even if this script is killed without its trap.
server_time_limit=$((rounds * 2 * (wrk_duration + 30) + 60))

for tool in wrk nginx; do
  command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null 2>&1 ||
    scripts/install-deps.sh
done
PATH=$PATH:/usr/sbin
if [[ -f $build_dir/CMakeCache.txt ]]; then
  cmake --build "$build_dir" --target intake_bench >/dev/null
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

# The intake server, talked to through a pipe pair: "count" is answered with "events N".
coproc INTAKE { exec "$bench_binary" "$intake_port" "$intake_threads" "$server_time_limit"; }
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

wait_for_port "$intake_port" intake_bench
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

failures=0
declare -A total_rps
printf '%-6s %-7s %12s %10s %10s %9s %11s %11s  %s\n' \
  round server requests/s p50 p99 cpu/req completed events check
for round in $(seq "$rounds"); do
  for server in intake nginx; do
    if [[ $server == intake ]]; then port=$intake_port; else port=$nginx_port; fi
    if [[ $server == intake ]]; then server_pid=$intake_pid; else server_pid=$nginx_pid; fi
    [[ $server == intake ]] && events_before=$(event_count)
    ticks_before=$(cpu_ticks "$server_pid")
    run_wrk "$port"
    ticks=$(($(cpu_ticks "$server_pid") - ticks_before))
    cpu_us=$(awk -v t="$ticks" -v hz="$clock_ticks" -v n="$wrk_requests" \
      'BEGIN { printf "%.1f", n ? t * 1e6 / hz / n : 0 }')
    rps=$(awk -v n="$wrk_requests" -v us="$wrk_duration_us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')
    total_rps[$server]=$(( ${total_rps[$server]:-0} + rps ))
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

ratio=$(awk -v a="${total_rps[intake]}" -v b="${total_rps[nginx]}" 'BEGIN { printf "%.3f", a / b }')
verdict=$(awk -v r="$ratio" -v t="$target_ratio" 'BEGIN { print (r >= t) ? "meets" : "BELOW" }')
echo
echo "mean requests/s: intake $((total_rps[intake] / rounds)), nginx $((total_rps[nginx] / rounds))"
echo "ratio intake/nginx: $ratio ($verdict the target of $target_ratio)"
echo "wrk: $wrk_threads threads, $wrk_connections connections, ${wrk_duration} s per run;" \
  "intake: $intake_threads worker threads; nginx: $nginx_workers workers"

echo quit >&"$intake_in"
if ((failures > 0)); then
  echo "$failures run(s) failed the checks" >&2
  exit 1
fi
[[ $verdict == meets ]] || exit 1
