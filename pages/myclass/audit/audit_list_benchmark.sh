#!/usr/bin/env bash
# Reading an audit-list reply of 3 x 600 audit records (23 members each) 200 times: the audit
# window's reader (safe parse, typed getters that never throw, records) against Python's json
# module doing the same extraction. Prints pair-bench's medians and the paired ratio (ours /
# Python: below 1 is faster).
#
#   pages/myclass/audit/audit_list_benchmark.sh [RUNS]
set -euo pipefail

RUNS="${1:-7}"
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
# The release build of the program it runs (build/release), brought up to date first.
(cd "$ROOT" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target oxla_audit_benchmark -j 3 -- --quiet)
BENCH="$ROOT/build/release/pages/myclass/oxla_audit_benchmark"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/oxla_audit_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
REPLY="$WORK/reply.json"
python3 - "$REPLY" <<'PY'
import json, sys
def record(i):
    return {"authorityUserId": 9007199254740000 + i, "baseClassScheduleId": 8000000 + i,
            "chapterId": 7000000 + i, "chapterName": "第%d章 旁听" % i, "chapterOrder": i % 20,
            "classDate": 1552104000000 + i, "classId": 600000 + i, "classNo": "AC-%05d" % i,
            "classOrder": i % 15, "classScheduleId": 500000 + i, "classTypeId": 11,
            "completeEndTime": 1552399200000 + i, "completeStartTime": 1552392000000 + i,
            "endDate": "2019-03-12", "endTime": "22:00", "sku": 3, "startDate": "2019-03-12",
            "startTime": "20:00", "status": 1, "teachName": "老师 %d" % i,
            "teacherSmallImg": "//avatar//%d.png" % i, "uuid": "u-%d" % i, "validity": 1}
lists = {k: [record(i) for i in range(600)] for k in ("auditRecord", "classesStart", "classesOver")}
json.dump({"code": 200, "timeStamp": 1552104000000, "result": lists},
          open(sys.argv[1], "w"), ensure_ascii=False)
PY
PEER="$WORK/peer.py"
cat > "$PEER" <<'PY'
import json, sys
KEYS = ("classNo", "startDate", "endDate", "classTypeId", "status", "sku", "uuid",
        "classScheduleId", "baseClassScheduleId", "authorityUserId", "validity", "classId",
        "chapterId", "chapterName", "chapterOrder", "classDate", "startTime", "endTime",
        "completeStartTime", "completeEndTime", "teachName", "teacherSmallImg", "classOrder")
text = open(sys.argv[1], encoding="utf-8").read()
count = 0
for _ in range(int(sys.argv[2])):
    root = json.loads(text)
    if isinstance(root, dict) and root.get("code") == 200:
        result = root.get("result")
        for key in ("auditRecord", "classesOver", "classesStart"):
            items = result.get(key) if isinstance(result, dict) else None
            if isinstance(items, list):
                for e in items:
                    record = tuple(e.get(k) for k in KEYS) if isinstance(e, dict) else ()
                    count += 1
print(count)
PY
echo "ours: $("$BENCH" "$REPLY" 200)  peer: $(python3 "$PEER" "$REPLY" 200)"
"$ROOT/scripts/pair-bench" -n "$RUNS" "$BENCH $REPLY 200" "python3 $PEER $REPLY 200"
