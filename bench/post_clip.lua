-- wrk script: every request posts one small clip as JSON, and the run ends with one line of
-- figures that run_intake_bench.sh reads (latencies in microseconds).
wrk.method = "POST"
wrk.body = '{"text":"a","url":"b"}'
wrk.headers["Content-Type"] = "application/json"

function done(summary, latency, requests)
  local errors = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_us=%d p50_us=%d p99_us=%d non2xx=%d connect=%d read=%d write=%d timeout=%d\n",
    summary.requests, summary.duration,
    math.floor(latency:percentile(50)), math.floor(latency:percentile(99)),
    errors.status, errors.connect, errors.read, errors.write, errors.timeout))
end
