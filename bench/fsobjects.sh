#!/usr/bin/env bash
# Enumerating and comparing two identical trees of 100,000 files through the file-system
# objects, against `find -printf` over both trees and `rsync -an --delete` between them.
# Prints each tool's best time of three warm runs and the ratios (ours / peer; below 1 is
# faster).
#
#   bench/fsobjects.sh [BUILD_DIR]        FILES=100000 to change the size
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${FILES:-100000}
program="$build/bench/bench_fsobjects"
[[ -x "$program" ]] || { echo "build $program first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tdm-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# 100 folders of 10 sub-folders each, files spread evenly, small contents of varied size.
/usr/bin/python3 - "$work/left" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
folders = [os.path.join(root, "d%03d" % i, "s%02d" % j) for i in range(100) for j in range(10)]
for f in folders:
    os.makedirs(f)
for n in range(files):
    with open(os.path.join(folders[n % len(folders)], "file-%06d.dat" % n), "wb") as out:
        out.write(b"x" * (n % 97))
PY
cp -a "$work/left" "$work/right"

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

"$program" "$work/left" "$work/right"  # warms the caches and shows the counts
t_ours=$(best "$program" "$work/left" "$work/right")
t_find=$(best find "$work/left" "$work/right" -printf '%p %s %T@ %m %U %G\n')
t_rsync=$(best rsync -an --delete "$work/left/" "$work/right/")

printf 'files            %d\n' "$files"
printf 'fsobjects        %.3f s\n' "$t_ours"
printf 'find -printf     %.3f s   ratio %.2f\n' "$t_find" "$(echo "$t_ours $t_find" | awk '{print $1 / $2}')"
printf 'rsync -an        %.3f s   ratio %.2f\n' "$t_rsync" "$(echo "$t_ours $t_rsync" | awk '{print $1 / $2}')"
