#!/usr/bin/env bash
# Reading an audit class's chapter-list reply (50 chapters of 40 lessons, every lesson key the
# page reads) 100 times: the page's reader (safe parse, chapter and lesson records with homework
# states, one row view per lesson) against Python's json module extracting the same keys.
# Prints pair-bench's medians and the paired ratio (ours / Python: below 1 is faster).
#
#   pages/myclass/audit/audit_chapters_benchmark.sh [RUNS]
set -euo pipefail

RUNS="${1:-7}"
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
# The release build of the program it runs (build/release), brought up to date first.
(cd "$ROOT" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target oxla_myclass_audit_benchmark -j 3 -- --quiet)
BENCH="$ROOT/build/release/pages/myclass/oxla_myclass_audit_benchmark"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/oxla_myclass_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
REPLY="$WORK/reply.json"
KEYS="$WORK/keys.txt"
# The lesson keys the page reads, texts first.
cat > "$KEYS" <<'KEYS'
accuracy auxMaterialDownloadUrl ccRoomId chapterName classNo classroomType courseDate
courseEndTime courseName courseStartTime courseUUID courseVideoId docClassDataFilename
docFileUrl examPoints liveRoomId pdfClassDataFilename pdfDownloadUrl pdfUrl playPass
schduleUUID videoLength watchProgress extra
aiStatus baseClassScheduleCourseId chapterId chapterOrder classId classOrder classroomIsBig
courseId courseIsBuy courseStatus courseTodayStatus courseUnlock currentScheduleId
docClassDataId downloadDataStatus downloadPptStatus examPointsNum exampointStatus
hasAuxMaterial hasPdf hasReplayCourseVideo homeworkStatus lectureId pdfClassDataId playType
playerType primaryClassId recite saveWork shareUnlockStatus skuId type upgradeClassId useWork
workNumber hasBigClassData
KEYS
python3 - "$REPLY" "$KEYS" <<'PY'
import json, sys
keys = open(sys.argv[2]).read().split()
texts = keys[:keys.index("extra") + 1]
def lesson(n):
    e = {k: ("第 %d 课 %s" % (n, k) if k in texts else n % 7) for k in keys}
    e.update({"courseId": n, "classId": 601, "courseIsBuy": True, "courseStatus": 1 + n % 3,
              "hasPdf": True, "pdfUrl": "/doc//%d.pdf" % n, "type": 1,
              "courseVideoId": "v%d" % n, "hasBigClassData": False,
              "extra": json.dumps({"video": {"status": 1}})})
    return e
chapters = [{"chapterId": c, "chapterName": "章 %d" % c, "chapterIsBuy": True,
             "courseList": [lesson(c * 40 + i) for i in range(40)]} for c in range(50)]
json.dump({"code": 200, "result": {"token": "t", "chapters": chapters}},
          open(sys.argv[1], "w"), ensure_ascii=False)
PY
PEER="$WORK/peer.py"
cat > "$PEER" <<'PY'
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
keys = open(sys.argv[3]).read().split()
count = 0
for _ in range(int(sys.argv[2])):
    root = json.loads(text)
    if not isinstance(root, dict) or root.get("code") != 200:
        continue
    for chapter in root.get("result", {}).get("chapters", []):
        name = (chapter.get("chapterId"), chapter.get("chapterName"))
        for e in chapter.get("courseList", []):
            record = [e.get(k) for k in keys]
            extra = json.loads(e["extra"]) if isinstance(e.get("extra"), str) else None
            count += 1 if e.get("courseIsBuy") else 0
print(count)
PY
echo "ours: $("$BENCH" "$REPLY" 100)  peer: $(python3 "$PEER" "$REPLY" 100 "$KEYS")"
"$ROOT/scripts/pair-bench" -n "$RUNS" "$BENCH $REPLY 100" "python3 $PEER $REPLY 100 $KEYS"
