#!/bin/bash
# A recording downloaded and packed by libqvsdk.so (qvsdk_bench) against the curl command line
# fetching the same files, both from oxla-standin's files road on 127.0.0.1.
# Usage (from the source folder; builds qvsdk_bench and oxla-standin in build/release, or uses
# the programs of BUILD when it is set):
#   qvsdk/benchmark.sh [PAIRS] [FILES] [MIB]
# Default: one file of 256 MiB fetched by "curl -o". With FILES > 1 (a lesson of many pieces,
# e.g. 64 files of 4 MiB) curl reads one config file (-K) naming every file, so that it fetches
# them one after another over one kept-alive connection, as the library does.
set -euo pipefail
pairs=${1:-7}
files=${2:-1}
mib=${3:-256}
if [ -z "${BUILD:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target qvsdk_bench oxla-standin -j 3 >/dev/null
fi
build=${BUILD:-build/release}
work=$(mktemp -d "${TMPDIR:-/tmp}/qvsdk_bench.XXXXXX")
# ${server:-}: under set -u an unset name would end the trap before the folder is removed.
trap 'if [ -n "${server:-}" ]; then kill "$server" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
mkdir -p "$work/files/rec" "$work/fixtures/webcast/site" "$work/curl"
index="<recording>"
for i in $(seq 1 "$files"); do
    head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/files/rec/v$i.flv"
    index+="<file name=\"v$i.flv\" size=\"$(stat -c %s "$work/files/rec/v$i.flv")\"/>"
done
printf '%s</recording>\n' "$index" > "$work/files/rec/index.xml"
# No demo recording (its sign-in reply would win over the fixture below): the stand-in says it
# cannot install the demo's files and serves the fixture.
"$build/tools/standin/oxla-standin" --fixtures "$work/fixtures" --files "$work/files" \
    --demo-files "$work/no-demo" --port-file "$work/port" > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
printf '{"result":"1","xmlUrl":"http://127.0.0.1:%s/files/rec/index.xml"}' "$port" \
    > "$work/fixtures/webcast/site/loginVodEnhanced"
{
    echo "silent"
    echo "fail"
    for i in $(seq 1 "$files"); do
        echo "url = \"http://127.0.0.1:$port/files/rec/v$i.flv\""
        echo "output = \"$work/curl/v$i.flv\""
    done
} > "$work/curl.conf"
# Three single runs first: how much of a download is the packing.
for _ in 1 2 3; do "$build/qvsdk/qvsdk_bench" "127.0.0.1:$port" "$work/cache" "$work/out.gr"; done
# The package must hold the files fetched (it is a little larger: names and sizes).
if [ "$(stat -c %s "$work/out.gr")" -lt $((files * mib * 1024 * 1024)) ]; then
    echo "benchmark.sh: the package is smaller than the files: not this benchmark's recording" >&2
    exit 1
fi
# Both sides start every run from the same state: an empty folder (curl writing over its last
# run's files, which the file system must free first, would be slower for that alone).
if [ "$files" -eq 1 ]; then
    peer="curl -sf -o $work/curl/v1.flv http://127.0.0.1:$port/files/rec/v1.flv"
else
    peer="curl -K $work/curl.conf"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$(dirname "$0")/../scripts/pair-bench" -n "$pairs" -- \
    "rm -rf $work/cache $work/out.gr && $build/qvsdk/qvsdk_bench 127.0.0.1:$port $work/cache $work/out.gr" \
    "rm -rf $work/curl && mkdir -p $work/curl && $peer"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
