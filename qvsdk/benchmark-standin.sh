# Sourced by qvsdk/benchmark.sh and qvsdk/benchmark-resume.sh (bash, set -euo pipefail): the
# programs they run (build/release, built here, or those of BUILD when it is set), a scratch
# folder under TMPDIR removed at the end with the stand-in started in it, and that stand-in.
#   bench_begin NAME       sets build and work (mktemp -d "$TMPDIR/NAME.XXXXXX")
#   bench_standin          starts oxla-standin over $work/files and $work/fixtures; sets port
if [ -z "${BUILD:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target qvsdk_bench oxla-standin -j 3 >/dev/null
fi
build=${BUILD:-build/release}

bench_begin() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    # ${server:-}: under set -u an unset name would end the trap before the folder is removed.
    trap 'if [ -n "${server:-}" ]; then kill "$server" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
    mkdir -p "$work/files" "$work/fixtures/webcast/site"
}

bench_standin() {
    # No demo recording (its sign-in reply would win over the fixtures): the stand-in says it
    # cannot install the demo's files and serves the fixtures.
    "$build/tools/standin/oxla-standin" --fixtures "$work/fixtures" --files "$work/files" \
        --demo-files "$work/no-demo" --port-file "$work/port" > "$work/server.log" 2>&1 &
    server=$!
    for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
    port=$(cat "$work/port")
}
