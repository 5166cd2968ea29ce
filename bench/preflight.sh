#!/usr/bin/env bash
# The preflight of a clone between two trees of 100,000 files in 10,000 folders, identical and
# then with 1% of the files changed, against `rsync -a --delete --dry-run` between the same
# trees. Prints each tool's best time of three warm runs and the ratio (ours / rsync; below 1
# is faster).
#
#   bench/preflight.sh [BUILD_DIR]        FILES=100000 FOLDERS=10000 to change the size
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${FILES:-100000}
folders=${FOLDERS:-10000}
program="$build/bench/bench_preflight"
[[ -x "$program" ]] || { echo "build $program first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tdm-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# 100 folders of folders/100 sub-folders each, files spread evenly, small contents of varied
# size, all dated alike.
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
touch -d @1600000000 $(find "$work/source" -type d)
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

measure() {  # label
  "$program" "$work/source" "$work/destination"  # warms the caches and shows the counts
  local ours rsync
  ours=$(best "$program" "$work/source" "$work/destination")
  rsync=$(best rsync -a --delete --dry-run "$work/source/" "$work/destination/")
  printf '%-18s preflight %.3f s   rsync -a --delete --dry-run %.3f s   ratio %.2f\n' \
    "$1" "$ours" "$rsync" "$(echo "$ours $rsync" | awk '{print $1 / $2}')"
}

printf 'files %d in %d folders\n' "$files" "$folders"
measure "identical"
# 1% of the files rewritten in the source, later than the destination.
find "$work/source" -name 'file-*.dat' | awk 'NR % 100 == 0' | while read -r f; do
  printf 'changed' >> "$f"
done
measure "1% changed"
