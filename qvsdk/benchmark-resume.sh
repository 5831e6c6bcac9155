#!/bin/bash
# The wait of a recorded-lesson download started again over an unfinished package: how long after
# the recording's index the first request for the missing bytes goes out, with the package in
# the page cache and not (its pages dropped with posix_fadvise, as after a reboot; fincore says
# how much of it stayed), at each size. Each run leaves a package about half done (qvsdk_bench
# stops at 40 % and lets the library record what it wrote), then starts the download again
# under strace, which times the index request and the first file request as they leave (an
# independent clock: what the program says plays no part);
# qvsdk_bench adds when the check was first told and when it ended. With OLD set to another
# build's folder, that build's qvsdk_bench is measured the same way in turn (the package is
# left by this build's: the record is the same).
# Usage (from the source folder; builds qvsdk_bench and oxla-standin in build/release, or uses
# the programs of BUILD when it is set):
#   [OLD=build folder] qvsdk/benchmark-resume.sh [RUNS] [MIB...]
# Default: 3 runs of 256 and 1024 MiB.
set -euo pipefail
runs=${1:-3}
shift || true
sizes=${*:-256 1024}
. "$(dirname "$0")/benchmark-standin.sh"
bench_begin qvsdk_resume
for mib in $sizes; do
    mkdir -p "$work/files/rec$mib"
    head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/files/rec$mib/v1.flv"
    printf '<recording><file name="v1.flv" size="%s"/></recording>\n' \
        "$(stat -c %s "$work/files/rec$mib/v1.flv")" > "$work/files/rec$mib/index.xml"
done
bench_standin

# The package's pages out of the page cache (synced first: dirty pages stay); prints what stayed.
drop() {
    python3 - "$1" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.fdatasync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)
PY
    fincore --bytes --noheadings --output RES "$1"
}

# Seconds between the strace lines (-tt) of the first two requests whose text holds $2 and $3.
between() {
    python3 - "$@" <<'PY'
import sys
def at(line):
    h, m, s = line.split()[1].split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)
first = second = None
for line in open(sys.argv[1]):
    if first is None and sys.argv[2] in line:
        first = at(line)
    elif first is not None and second is None and sys.argv[3] in line:
        second = at(line)
print("%.3f" % (second - first) if first is not None and second is not None else "none")
PY
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for mib in $sizes; do
    printf '{"result":"1","xmlUrl":"http://127.0.0.1:%s/files/rec%s/index.xml"}' "$port" "$mib" \
        > "$work/fixtures/webcast/site/loginVodEnhanced"
    for cached in yes no; do
        for build_name in new ${OLD:+old}; do
            bench=$build/qvsdk/qvsdk_bench
            [ "$build_name" = old ] && bench=$OLD/qvsdk/qvsdk_bench
            for run in $(seq 1 "$runs"); do
                rm -rf "$work/cache" "$work/out.gr"
                "$build/qvsdk/qvsdk_bench" "127.0.0.1:$port" "$work/cache" "$work/out.gr" 40 \
                    > /dev/null
                package=$work/cache/.qvpackage.gr
                counted=$(head -c 32 "$work/cache/.qvstate" | tr -d ' \n')
                stayed=all
                if [ "$cached" = no ]; then
                    stayed=$(drop "$package")
                else
                    cat "$package" > /dev/null
                fi
                said=$(strace --seccomp-bpf -f -tt -s 48 -e trace=sendto -o "$work/trace" \
                    "$bench" "127.0.0.1:$port" "$work/cache" "$work/out.gr")
                wait=$(between "$work/trace" "GET /files/rec$mib/index.xml" \
                    "GET /files/rec$mib/v1.flv")
                echo "$mib MiB, cached $cached, $build_name, run $run: counted $((counted / 1048576)) MiB" \
                    "(page cache kept: $stayed bytes); index to first request $wait s; $said"
            done
        done
    done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
