#!/usr/bin/env bash
# Throughput of the HTTP tools library against the curl command line, both served by nginx on
# 127.0.0.1 (installed here if missing: a benchmark need, not a build dependency):
#   download  one 1 GiB file to tmpfs         oxla_http_benchmark download  vs  curl -o
#   requests  10000 small GETs posted at once  oxla_http_benchmark requests  vs  curl -Z
# Each pair runs through scripts/pair-bench, which prints the medians and the paired
# ratio (ours / curl: below 1 is faster than curl).
#
#   compat/httptools/benchmark.sh [RUNS]
set -euo pipefail

RUNS="${1:-7}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# The release build of the program it runs (build/release), brought up to date first.
(cd "$ROOT" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target oxla_http_benchmark -j 3 -- --quiet)
BENCH="$ROOT/build/release/compat/httptools/oxla_http_benchmark"
PAIR_BENCH=$ROOT/scripts/pair-bench
PORT="${OXLA_BENCH_PORT:-18931}"
COUNT=10000

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nginx-light
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/oxla_http_bench_XXXXXX")"
# Downloads land in memory, so the disk does not set the pace.
OUT="$(mktemp -d /dev/shm/oxla_http_bench_XXXXXX 2>/dev/null || mktemp -d "${TMPDIR:-/tmp}/oxla_http_out_XXXXXX")"
cleanup() {
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  rm -rf "$WORK" "$OUT"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/tmp"
chmod 755 "$WORK" "$WORK/www"  # nginx's workers run as another user
# ... and must pass every folder above it (a private TMPDIR is 0700): run as root, they stay root.
WORKER_USER=""
if [ "$(id -u)" -eq 0 ]; then WORKER_USER="user root;"; fi
truncate -s 1G "$WORK/www/big.bin"
printf '{"code":200,"msg":"ok","result":{"list":[],"total":0}}' > "$WORK/www/small.json"
cat > "$WORK/nginx.conf" <<EOF
$WORKER_USER
worker_processes 4;
daemon on;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/tmp;
  proxy_temp_path $WORK/tmp;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
  }
}
EOF
"$NGINX" -p "$WORK" -c "$WORK/nginx.conf"
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$PORT/small.json" && break
  sleep 0.1
done
# A server that cannot serve the files would give figures of failed requests.
if ! curl -sf -o /dev/null "http://127.0.0.1:$PORT/small.json"; then
  echo "nginx does not serve $WORK/www (see $WORK/error.log):" >&2
  cat "$WORK/error.log" >&2
  exit 1
fi

BASE="http://127.0.0.1:$PORT"
echo "== download of 1 GiB: ours / curl"
"$PAIR_BENCH" -n "$RUNS" -- \
  "$BENCH download $BASE/big.bin $OUT/ours.bin" \
  "curl -sf -o $OUT/curl.bin $BASE/big.bin"
echo "== $COUNT small requests at once: ours / curl -Z"
"$PAIR_BENCH" -n "$RUNS" -- \
  "$BENCH requests $BASE/small.json $COUNT" \
  "curl -sf -Z '$BASE/small.json?[1-$COUNT]' > /dev/null 2>&1"
