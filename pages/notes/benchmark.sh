#!/usr/bin/env bash
# Reading message-list replies: the page's reader against jq extracting the same five fields of
# every message, over the same file of 20000 replies (10 messages each, about 1 KB of HTML per
# message). Runs through scripts/pair-bench (ours / jq: below 1 is faster than jq).
#
#   pages/notes/benchmark.sh [RUNS]
set -euo pipefail

RUNS="${1:-7}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# The release build of the program it runs (build/release), brought up to date first.
(cd "$ROOT" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target oxla_notes_benchmark -j 3 -- --quiet)
BENCH="$ROOT/build/release/pages/notes/oxla_notes_benchmark"
PAIR_BENCH=$ROOT/scripts/pair-bench
command -v jq >/dev/null || { echo "jq is the peer: scripts/install-deps --bench" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/oxla_notes_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
python3 - "$WORK/replies.jsonl" <<'PY'
import json, sys
html = "<p>" + "\u73ed\u7ea7\u6d88\u606f notice text " * 30 + "</p><a href=\"https://example.test/x\">more</a>"
with open(sys.argv[1], "w", encoding="utf-8") as out:
    for page in range(20000):
        notes = [{"id": 9007199254000000 + page * 10 + i, "notice": "Notice %d" % i,
                  "content": html, "date": 1700000000000 - i * 86400000, "readSign": i % 2}
                 for i in range(10)]
        reply = {"code": 200, "result": {"pageNum": page % 50 + 1, "pages": 50, "total": 500,
                                         "list": notes}}
        out.write(json.dumps(reply, ensure_ascii=False) + "\n")
PY
echo "$($BENCH "$WORK/replies.jsonl")  ($(du -h "$WORK/replies.jsonl" | cut -f1) of replies)"
"$PAIR_BENCH" -n "$RUNS" \
  "$BENCH $WORK/replies.jsonl" \
  "jq -c '.result.list[] | [.id, .content, .notice, .date, .readSign]' $WORK/replies.jsonl"
