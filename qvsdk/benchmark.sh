#!/bin/bash
# A recording of one 256 MiB file downloaded and packed by libqvsdk.so (qvsdk_bench) against
# the curl command line fetching the same file, both from oxla-standin's files road on
# 127.0.0.1. Usage (from the source folder, after a release build of qvsdk_bench and
# oxla-standin): qvsdk/benchmark.sh [PAIRS]
set -euo pipefail
pairs=${1:-7}
build=${BUILD:-build/release}
work=$(mktemp -d /tmp/qvsdk_bench.XXXXXX)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/files/rec" "$work/fixtures/webcast/site"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$work/files/rec/v1.flv"
size=$(stat -c %s "$work/files/rec/v1.flv")
printf '<recording><file name="v1.flv" size="%s"/></recording>\n' "$size" > "$work/files/rec/index.xml"
"$build/tools/standin/oxla-standin" --fixtures "$work/fixtures" --files "$work/files" \
    --port-file "$work/port" > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
printf '{"result":"1","xmlUrl":"http://127.0.0.1:%s/files/rec/index.xml"}' "$port" \
    > "$work/fixtures/webcast/site/loginVodEnhanced"
# Three single runs first: how much of a download is the packing.
for _ in 1 2 3; do "$build/qvsdk/qvsdk_bench" "127.0.0.1:$port" "$work/cache" "$work/out.gr"; done
/work/shared/tools/pair-bench -n "$pairs" -- \
    "$build/qvsdk/qvsdk_bench 127.0.0.1:$port $work/cache $work/out.gr" \
    "curl -sf -o $work/curl.flv http://127.0.0.1:$port/files/rec/v1.flv"
