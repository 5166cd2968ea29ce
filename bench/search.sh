#!/usr/bin/env bash
# A saved search over a tree of 200,000 files in 10,000 folders against the engine's comparison
# of the same tree with an identical copy (the preflight of a clone). Prints each one's best
# time of three warm runs and the ratio (search / comparison; at most 1 is the goal).
#
#   bench/search.sh [BUILD_DIR]        FILES=200000 FOLDERS=10000 QUERY='...' to change them
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${FILES:-200000}
folders=${FOLDERS:-10000}
query=${QUERY:-'name LIKE[c] "*1?.dat" && size > 40 && modified >= $time.iso(2000-01-01)'}
search="$build/bench/bench_search"
preflight="$build/bench/bench_preflight"
[[ -x "$search" && -x "$preflight" ]] || { echo "build $search and $preflight first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tdm-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/source" "$files" "$folders" <<'PY'
import os, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
top = 100
paths = [os.path.join(root, "d%03d" % (i % top), "s%05d" % i) for i in range(folders)]
for p in paths:
    os.makedirs(p)
for n in range(files):
    with open(os.path.join(paths[n % len(paths)], "file-%06d.dat" % n), "wb") as out:
        out.write(b"x" * (n % 97))
PY
cp -a "$work/source" "$work/destination"

best() {  # best of three runs of a command, in seconds
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 ${best:-999999}" | awk '{d = $2 - $1; print (d < $3 ? d : $3)}')
  done
  echo "$best"
}

"$search" "$query" "$work/source"  # warms the caches and shows the count
"$preflight" "$work/source" "$work/destination"
ours=$(best "$search" "$query" "$work/source")
compare=$(best "$preflight" "$work/source" "$work/destination")
printf 'files %d in %d folders\nsearch %.3f s   comparison %.3f s   ratio %.2f\n' "$files" \
  "$folders" "$ours" "$compare" "$(echo "$ours $compare" | awk '{print $1 / $2}')"
