#!/usr/bin/env bash
# Reading a course-list reply of 2000 courses 200 times: the page's reader (safe parse, typed
# getters that never throw, records) against Python's json module doing the same extraction.
# Prints pair-bench's medians and the paired ratio (ours / Python: below 1 is faster).
#
#   pages/videos/benchmark.sh [RUNS]
set -euo pipefail

RUNS="${1:-7}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# The release build of the program it runs (build/release), brought up to date first.
(cd "$ROOT" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target oxla_videos_benchmark -j 3 -- --quiet)
BENCH="$ROOT/build/release/pages/videos/oxla_videos_benchmark"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/oxla_videos_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
REPLY="$WORK/reply.json"
python3 - "$REPLY" <<'PY'
import json, sys
courses = [{"id": 9007199254740000 + i, "title": "课程 %d" % i, "type": i % 3,
            "partNum": 12, "watchPartNum": i % 12, "firstLectureId": 7000000 + i,
            "officialCoverUrl": "group1//cover///%d.png" % i} for i in range(2000)]
json.dump({"code": 200, "timeStamp": 1700000000000, "result": courses},
          open(sys.argv[1], "w"), ensure_ascii=False)
PY
PEER="$WORK/peer.py"
cat > "$PEER" <<'PY'
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
count = 0
for _ in range(int(sys.argv[2])):
    root = json.loads(text)
    result = root.get("result") if isinstance(root, dict) else None
    if root.get("code") == 200 and isinstance(result, list):
        for e in result:
            if isinstance(e, dict):
                record = (e.get("id"), e.get("title"), e.get("type"), e.get("partNum"),
                          e.get("watchPartNum"), e.get("firstLectureId"),
                          e.get("officialCoverUrl"))
                count += 1
print(count)
PY
echo "ours: $("$BENCH" "$REPLY" 200)  peer: $(python3 "$PEER" "$REPLY" 200)"
"$ROOT/scripts/pair-bench" -n "$RUNS" "$BENCH $REPLY 200" "python3 $PEER $REPLY 200"
