#!/usr/bin/env bash
# ping over keep-alive HTTP beside nginx serving the same reply bytes for POST /rpc, all
# driven by wrk with the same Lua script at 1, 16 and 64 connections in one run. Two sidecars
# are measured: one with SPDLOG_LEVEL unset, as the editor starts it (a debug line per
# request), and one at info level (no line per request). Prints each requests/s, p50 and p99,
# each sidecar's ratios to nginx and the default level's ratios to info.
# Then, at debug level, 16 connections with standard output on a pipe drained slowly beside
# the same run with output to a file: the pipe must not slow pings down.
# Installs Debian's nginx-light when nginx is missing (benchmark machines only).
# With CORVANE_BASELINE_BIN set (another build: the one before a change), it measures turns
# instead: at 16 connections, ROUNDS times (default 5), the baseline at each level, this build
# at each level and nginx one after another, then the median of each and its ratio to nginx.
# SERVER_CPUS / CLIENT_CPUS pin the servers and wrk (taskset -c), see bench/lib/sidecar.sh.
# Usage: bench/rpc_ping/run.sh [seconds per run, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
SECS="${1:-5}"
ROUNDS="${ROUNDS:-5}"
source bench/lib/sidecar.sh

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  apt-get install -y -q nginx-light >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# The default-level sidecar first, in a folder of its own; start_sidecar then tracks the info one.
unset SPDLOG_LEVEL
mkdir "$WORK/default"
WORK="$WORK/default" start_sidecar
DEFAULT_PID=$PID DEFAULT_PORT=$PORT DEFAULT_TOKEN=$CORVANE_BENCH_TOKEN
SPDLOG_LEVEL=info start_sidecar
INFO_PID=$PID INFO_PORT=$PORT INFO_TOKEN=$CORVANE_BENCH_TOKEN
CORES=$("${SERVER_PIN[@]}" nproc)

# nginx answers with the bytes of a real ping reply: same length, same content type and Vary.
REPLY=$(curl -s -X POST -H 'Content-Type: application/json' -H "x-sidecar-token: $CORVANE_BENCH_TOKEN" \
  --data '{"jsonrpc":"2.0","id":1,"method":"ping"}' "http://127.0.0.1:$PORT/rpc")
mkdir -p "$WORK/nginx"
chmod 755 "$WORK" "$WORK/nginx"  # nginx workers drop to an unprivileged user
printf '%s' "$REPLY" >"$WORK/nginx/rpc"
NGINX_PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes $CORES;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /rpc {
      root $WORK/nginx;
      default_type application/json;
      add_header Vary "origin, access-control-request-method, access-control-request-headers";
      # POST on a static file is a 405 unless it is turned back into the file.
      error_page 405 =200 \$uri;
    }
  }
}
CONF
"${SERVER_PIN[@]}" "$NGINX" -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" 2>/dev/null
DRAIN="" BASE_PIDS=""
trap 'kill "$(cat "$WORK/nginx/nginx.pid" 2>/dev/null)" 2>/dev/null || true; kill "$PID" $DEFAULT_PID $DRAIN $BASE_PIDS 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do [ -s "$WORK/nginx/nginx.pid" ] && break; sleep 0.01; done
if ! cmp -s <(curl -s -X POST --data x "http://127.0.0.1:$NGINX_PORT/rpc") "$WORK/nginx/rpc"; then
  echo "nginx does not answer the reply bytes" >&2; cat "$WORK/nginx/error.log" >&2; curl -si -X POST --data x "http://127.0.0.1:$NGINX_PORT/rpc" >&2
  exit 1
fi

ratio() { /usr/bin/python3 -c 'import sys
def us(t):
    for u, f in (("us", 1), ("ms", 1e3), ("s", 1e6)):
        if t.endswith(u): return float(t[:-len(u)]) * f
    return float(t)
a, b, kind = sys.argv[1:]
print(f"{float(a)/float(b):.2f}" if kind == "rate" else f"{us(a)/us(b):.2f}")' "$@"; }

ratios() {  # label, then rps p50 p99 of the measured server and of its peer
  printf '%-6s %-14s %12s %10s %10s\n' "$c" "$1" "$(ratio "$2" "$5" rate)x" \
    "$(ratio "$3" "$6" time)x" "$(ratio "$4" "$7" time)x"
}

if [ -n "${CORVANE_BASELINE_BIN:-}" ]; then
  unset SPDLOG_LEVEL
  mkdir "$WORK/base-default" "$WORK/base-info"
  BIN="$CORVANE_BASELINE_BIN" WORK="$WORK/base-default" start_sidecar
  BASE_DEFAULT="$PORT $CORVANE_BENCH_TOKEN" BASE_PIDS="$PID"
  BIN="$CORVANE_BASELINE_BIN" WORK="$WORK/base-info" SPDLOG_LEVEL=info start_sidecar
  BASE_INFO="$PORT $CORVANE_BENCH_TOKEN" BASE_PIDS="$BASE_PIDS $PID"
  PID=$INFO_PID
  declare -A SERVERS=(
    ["before default"]="$BASE_DEFAULT" ["after default"]="$DEFAULT_PORT $DEFAULT_TOKEN"
    ["before info"]="$BASE_INFO" ["after info"]="$INFO_PORT $INFO_TOKEN" [nginx]="$NGINX_PORT -"
  )
  ORDER=("before default" "after default" "before info" "after info" nginx)
  echo "turns at 16 connections, ${SECS}s each; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-6s %-15s %12s %10s %10s\n' round server requests/s p50 p99
  for round in $(seq "$ROUNDS"); do
    for name in "${ORDER[@]}"; do
      read -r port token <<<"${SERVERS[$name]}"
      read -r rps p50 p99 err < <(PORT=$port CORVANE_BENCH_TOKEN=$token \
        wrk_figures -t4 -c16 -d"${SECS}s" -s bench/rpc_ping/ping.lua)
      printf '%-6s %-15s %12s %10s %10s %s\n' "$round" "$name" "$rps" "$p50" "$p99" "$err"
      printf '%s|%s|%s|%s\n' "$name" "$rps" "$p50" "$p99" >>"$WORK/turns"
    done
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  /usr/bin/python3 - "$WORK/turns" <<'PY'
import statistics, sys
def us(t):
    for u, f in (("us", 1), ("ms", 1e3), ("s", 1e6)):
        if t.endswith(u): return float(t[:-len(u)]) * f
    return float(t)
rows = {}
for line in open(sys.argv[1]):
    name, rps, p50, p99 = line.strip().split("|")
    rows.setdefault(name, []).append((float(rps), us(p50), us(p99)))
per_round = {n: [r[0] for r in v] for n, v in rows.items()}
print(f"{'server':15} {'median rps':>12} {'p99 max':>9} {'x nginx (median of rounds)':>28}")
for name, v in rows.items():
    ratios = [a / b for a, b in zip(per_round[name], per_round["nginx"])]
    print(f"{name:15} {statistics.median(r[0] for r in v):12.0f} {max(r[2] for r in v):7.0f}us "
          f"{statistics.median(ratios):10.2f}  ({' '.join(f'{x:.2f}' for x in ratios)})")
PY
  exit 0
fi

printf '%-6s %-14s %12s %10s %10s\n' conns server requests/s p50 p99
for c in 1 16 64; do
  threads=$(( c < 4 ? c : 4 ))
  args=(-t"$threads" -c"$c" -d"${SECS}s" -s bench/rpc_ping/ping.lua)
  read -r d_rps d_p50 d_p99 d_err < <(PORT=$DEFAULT_PORT CORVANE_BENCH_TOKEN=$DEFAULT_TOKEN wrk_figures "${args[@]}")
  read -r s_rps s_p50 s_p99 s_err < <(wrk_figures "${args[@]}")
  read -r n_rps n_p50 n_p99 n_err < <(PORT=$NGINX_PORT wrk_figures "${args[@]}")
  printf '%-6s %-14s %12s %10s %10s %s\n' "$c" "sidecar default" "$d_rps" "$d_p50" "$d_p99" "$d_err"
  printf '%-6s %-14s %12s %10s %10s %s\n' "$c" "sidecar info" "$s_rps" "$s_p50" "$s_p99" "$s_err"
  printf '%-6s %-14s %12s %10s %10s %s\n' "$c" nginx "$n_rps" "$n_p50" "$n_p99" "$n_err"
  ratios "default/nginx" "$d_rps" "$d_p50" "$d_p99" "$n_rps" "$n_p50" "$n_p99"
  ratios "info/nginx" "$s_rps" "$s_p50" "$s_p99" "$n_rps" "$n_p50" "$n_p99"
  ratios "default/info" "$d_rps" "$d_p50" "$d_p99" "$s_rps" "$s_p50" "$s_p99"
done

kill "$DEFAULT_PID" 2>/dev/null || true
wait "$DEFAULT_PID" 2>/dev/null || true
stop_sidecar
SPDLOG_LEVEL=debug SIDECAR_OUT="$WORK/debug.log" start_sidecar
read -r f_rps f_p50 f_p99 f_err < <(wrk_figures -t4 -c16 -d"${SECS}s" -s bench/rpc_ping/ping.lua)
stop_sidecar
# The reader takes 4 KiB every 50 ms (80 KiB/s): far less than the log lines written.
mkfifo "$WORK/stdout.fifo"
/usr/bin/python3 -c 'import sys, time
while sys.stdin.buffer.read1(4096):
    time.sleep(0.05)' <"$WORK/stdout.fifo" &
DRAIN=$!
SPDLOG_LEVEL=debug SIDECAR_OUT="$WORK/stdout.fifo" start_sidecar
read -r p_rps p_p50 p_p99 p_err < <(wrk_figures -t4 -c16 -d"${SECS}s" -s bench/rpc_ping/ping.lua)
echo
printf '%-6s %-12s %12s %10s %10s\n' conns "debug log" requests/s p50 p99
printf '%-6s %-12s %12s %10s %10s %s\n' 16 "to a file" "$f_rps" "$f_p50" "$f_p99" "$f_err"
printf '%-6s %-12s %12s %10s %10s %s\n' 16 "slow pipe" "$p_rps" "$p_p50" "$p_p99" "$p_err"
printf '%-6s %-12s %12s %10s %10s\n' 16 ratio "$(ratio "$p_rps" "$f_rps" rate)x" \
  "$(ratio "$p_p50" "$f_p50" time)x" "$(ratio "$p_p99" "$f_p99" time)x"
