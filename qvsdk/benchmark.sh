#!/bin/bash
# A recording downloaded and packed by libqvsdk.so (qvsdk_bench) against the curl command line
# fetching the same files, both from oxla-standin's files road on 127.0.0.1.
# Usage (from the source folder; builds qvsdk_bench and oxla-standin in build/release, or uses
# the programs of BUILD when it is set):
#   qvsdk/benchmark.sh [PAIRS] [FILES] [MIB]
# Default: one file of 256 MiB fetched by "curl -o". With FILES > 1 (a lesson of many pieces,
# e.g. 64 files of 4 MiB) curl reads one config file (-K) naming every file, so that it fetches
# them one after another over one kept-alive connection, as the library does.
# Prints pair-bench's figures of the whole processes (time, processor time, bytes written: the
# bytes each side's processes dirtied for the disk, 0 on tmpfs), then the download alone: ours
# from the start to the final status as qvsdk_bench measures it (without the library's start and
# its exit, where the base library waits 200 ms while a log file is open), curl's the sum of its
# transfers' times (-w %{time_total}), pair by pair. Fails when our bytes written on disk differ
# from the recording's size by more than 4 MiB. Last, how far the record of what the package
# holds trailed the bytes written in each run (the library's own log line), and how often the
# transfer held for it. Then the whole processes again against curl whose files are then on the
# disk as the library's package is when it says "finished" (sync --data of each file, then of the
# folder): the same durability on both sides.
set -euo pipefail
pairs=${1:-7}
files=${2:-1}
mib=${3:-256}
. "$(dirname "$0")/benchmark-standin.sh"
bench_begin qvsdk_bench
mkdir -p "$work/files/rec" "$work/curl"
# The library's log files (one a run, the newest ten kept) go here, not to the user's.
export XDG_DATA_HOME="$work/data"
index="<recording>"
for i in $(seq 1 "$files"); do
    head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/files/rec/v$i.flv"
    index+="<file name=\"v$i.flv\" size=\"$(stat -c %s "$work/files/rec/v$i.flv")\"/>"
done
printf '%s</recording>\n' "$index" > "$work/files/rec/index.xml"
bench_standin
printf '{"result":"1","xmlUrl":"http://127.0.0.1:%s/files/rec/index.xml"}' "$port" \
    > "$work/fixtures/webcast/site/loginVodEnhanced"
{
    echo "silent"
    echo "fail"
    echo 'write-out = "%{time_total}\n"'
    for i in $(seq 1 "$files"); do
        echo "url = \"http://127.0.0.1:$port/files/rec/v$i.flv\""
        echo "output = \"$work/curl/v$i.flv\""
    done
} > "$work/curl.conf"
# Three single runs first: how much of a download is the packing. Each starts from nothing: a
# whole package left at the output path would be taken up without a request.
for _ in 1 2 3; do
    rm -rf "$work/cache" "$work/out.gr"
    "$build/qvsdk/qvsdk_bench" "127.0.0.1:$port" "$work/cache" "$work/out.gr"
done
# The package must hold the files fetched (it is a little larger: names and sizes).
if [ "$(stat -c %s "$work/out.gr")" -lt $((files * mib * 1024 * 1024)) ]; then
    echo "benchmark.sh: the package is smaller than the files: not this benchmark's recording" >&2
    exit 1
fi
# Both sides start every run from the same state: an empty folder (curl writing over its last
# run's files, which the file system must free first, would be slower for that alone).
if [ "$files" -eq 1 ]; then
    peer="curl -sf -w '%{time_total}\n' -o $work/curl/v1.flv http://127.0.0.1:$port/files/rec/v1.flv"
else
    peer="curl -K $work/curl.conf"
fi
# Each side's download times, a line "run" after each run of curl's transfers.
: > "$work/ours.times"
: > "$work/curl.times"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$(dirname "$0")/../scripts/pair-bench" -n "$pairs" -- \
    "rm -rf $work/cache $work/out.gr && $build/qvsdk/qvsdk_bench 127.0.0.1:$port $work/cache $work/out.gr >> $work/ours.times" \
    "rm -rf $work/curl && mkdir -p $work/curl && $peer >> $work/curl.times && echo run >> $work/curl.times" \
    | tee "$work/pairs.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/ours.times" "$work/curl.times" "$work/pairs.txt" "$((files * mib))" <<'PY'
import statistics
import sys

ours_path, curl_path, pairs_path, recording = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# The first run of each side is pair-bench's warm-up.
ours = [float(line.split()[0]) for line in open(ours_path) if line.strip()][1:]
curl, total = [], 0.0
for line in open(curl_path):
    if line.strip() == "run":
        curl.append(total)
        total = 0.0
    elif line.strip():
        total += float(line)
curl = curl[1:]
def row(name, values):
    print(f"{name:22s} {min(values):9.3f} {statistics.median(values):9.3f} {max(values):9.3f}")
print("download alone (s)        min    median       max")
row("ours (start to status)", ours)
row("curl (its transfers)", curl)
ratios = sorted(a / b for a, b in zip(ours, curl) if b > 0)
row("ours/curl, pair by pair", ratios)
wrote = {}
for line in open(pairs_path):
    parts = line.split()
    if len(parts) >= 6 and parts[1:3] == ["wrote", "MiB"]:
        wrote[parts[0]] = [float(v) for v in parts[3:6]]
print(f"recording: {recording} MiB; bytes written (MiB, min median max): "
      f"ours {wrote['A']}, curl {wrote['B']}")
if max(wrote["A"]) == 0:
    print("no bytes written counted (tmpfs): the bytes are not checked")
elif min(wrote["A"]) < recording - 4 or max(wrote["A"]) > recording + 4:
    print("benchmark.sh: our bytes written differ from the recording's size by more than 4 MiB",
          file=sys.stderr)
    sys.exit(1)
PY
python3 - "$work/data/trelixData/log" <<'PY'
import os, re, statistics, sys

lacked, holds = [], []
for name in os.listdir(sys.argv[1]):
    for line in open(os.path.join(sys.argv[1], name), errors="replace"):
        found = re.search(r"the record lacked at most (\d+) bytes of those written; held (\d+)", line)
        if found:
            lacked.append(int(found.group(1)) / 1048576.0)
            holds.append(int(found.group(2)))
if lacked:
    print(f"the record trailed the bytes written by at most (MiB, min median max, {len(lacked)} "
          f"runs): {min(lacked):.1f} {statistics.median(lacked):.1f} {max(lacked):.1f}; "
          f"the transfer held {min(holds)}-{max(holds)} times a run")
PY
echo "the same against curl whose files are then synced to the disk:"
"$(dirname "$0")/../scripts/pair-bench" -n "$pairs" -- \
    "rm -rf $work/cache $work/out.gr && $build/qvsdk/qvsdk_bench 127.0.0.1:$port $work/cache $work/out.gr > /dev/null" \
    "rm -rf $work/curl && mkdir -p $work/curl && $peer > /dev/null && sync --data $work/curl/*.flv && sync $work/curl"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
