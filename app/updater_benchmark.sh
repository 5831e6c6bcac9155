#!/usr/bin/env bash
# Benchmark, not a test: one verified update download by the updater's download thread next to
# the curl command line doing the same work (the package to a file, its ".sha256" beside it,
# then sha256sum -c), both over https from the stand-in's file server on 127.0.0.1.
#
#   app/updater_benchmark.sh [runs, default 7] [package MiB, default 512]
#
# Uses the release build (made when missing) and scripts/pair-bench (or
# $PAIR_BENCH). The files live in a temporary folder under TMPDIR (default /tmp), removed at the
# end.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
mib=${2:-512}
pair_bench=${PAIR_BENCH:-scripts/pair-bench}
release=build/release
if [ ! -x "$release/app/updater_benchmark" ] || [ ! -x "$release/tools/standin/oxla-standin" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target updater_benchmark oxla-standin -j 3
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/oxla_updater_bench_XXXXXX")
standin_pid=""
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/files" "$work/ours" "$work/peer"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/files/oxla-update.pkg"
(cd "$work/files" && sha256sum oxla-update.pkg >oxla-update.pkg.sha256)

# The updater speaks https only: a certificate for 127.0.0.1, trusted by both sides.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
"$release/tools/standin/oxla-standin" --files "$work/files" --port-file "$work/port" \
  --cert "$work/cert.pem" --key "$work/key.pem" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
url="https://127.0.0.1:$(cat "$work/port")/files/oxla-update.pkg"
ca="$work/cert.pem"

ours="$release/app/updater_benchmark '$url' '$work/ours/oxla-update.pkg' '$ca'"
peer="curl -sf --cacert '$ca' -o '$work/peer/oxla-update.pkg' '$url' && curl -sf --cacert '$ca' -o '$work/peer/oxla-update.pkg.sha256' '$url.sha256' && cd '$work/peer' && sha256sum -c --quiet oxla-update.pkg.sha256"
echo "package: $mib MiB; ours: updater_benchmark; peer: curl + curl + sha256sum -c"
"$pair_bench" -n "$runs" "$ours" "$peer"
