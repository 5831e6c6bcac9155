# The check that a run left nothing in its temporary folder, shared by scripts/test and
# scripts/test-programs. Sourced; bash.
#
# private_tmpdir: makes a new, short-named temporary folder in TMPDIR (a headless browser started
# by a test keeps a socket under it, 108 bytes at most) and prints its path.
private_tmpdir() {
  mktemp -d "${TMPDIR:-/tmp}/oxla.XXXXXX"
}

# leftovers DIR: prints what a run left in DIR, sorted, at most 50 paths (the files inside tell
# whose they were); prints nothing when DIR is empty.
leftovers() {
  find "$1" -mindepth 1 | sort | head -50
}
