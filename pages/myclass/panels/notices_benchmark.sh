#!/usr/bin/env bash
# Reading red-package replies: the window's reader (parse, check "code" and "data"."list", join
# the "key1" texts with line breaks only after some text) against jq doing the same join, over
# one file of 20000 replies of 40 lines each. Runs through scripts/pair-bench
# (ours / jq: below 1 is faster than jq).
#
#   pages/myclass/panels/notices_benchmark.sh [RUNS]
set -euo pipefail

RUNS="${1:-7}"
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
# The release build of the program it runs (build/release), brought up to date first.
(cd "$ROOT" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target oxla_notices_benchmark -j 3 -- --quiet)
BENCH="$ROOT/build/release/pages/myclass/oxla_notices_benchmark"
PAIR_BENCH=$ROOT/scripts/pair-bench
command -v jq >/dev/null || { echo "jq is the peer: scripts/install-deps --bench" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/oxla_notices_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
python3 - "$WORK/replies.jsonl" <<'PY'
import json, sys
with open(sys.argv[1], "w", encoding="utf-8") as out:
    for n in range(20000):
        lines = [{"key1": "" if i % 7 == 0 else "\u7b2c%d\u9898 \u7b54\u6848\u89e3\u6790 %d" % (i, n),
                  "key2": i} for i in range(40)]
        out.write(json.dumps({"code": 200, "data": {"list": lines}}, ensure_ascii=False) + "\n")
PY
# The same text: the checks, then a break before each element after the first once some text
# was collected.
JQ='select(.code == 200 and (.data | type) == "object" and (.data.list | type) == "array"
           and (.data.list | length) > 0)
    | reduce (.data.list | to_entries[]) as $e ("";
        (if $e.key > 0 and . != "" then . + "\n" else . end)
        + ($e.value.key1 | if type == "string" then . else "" end))'
echo "$($BENCH "$WORK/replies.jsonl")  ($(du -h "$WORK/replies.jsonl" | cut -f1) of replies)"
"$PAIR_BENCH" -n "$RUNS" "$BENCH $WORK/replies.jsonl" "jq -r '$JQ' $WORK/replies.jsonl"
