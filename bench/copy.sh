#!/usr/bin/env bash
# Copying two trees into a fresh destination through the file-system objects (no preflight),
# against `cp -a` and `rsync -aHAX`: 20,000 small files (1-64 KiB in 200 folders) and 20 files
# of 50 MiB. Every run starts with cold caches (as root: the page cache is dropped before it)
# and ends when the data is on disk (`sync` is timed with the copy). Prints each tool's best
# time of three runs and the ratios (ours / peer; below 1 is faster).
#
#   bench/copy.sh [BUILD_DIR]      WARM=1 keeps the caches; SMALL=n, BIG=n change the sizes
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
small=${SMALL:-20000}
big=${BIG:-20}
program="$build/bench/bench_copy"
[[ -x "$program" ]] || { echo "build $program first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tdm-bench-copy-XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/small" "$small" "$work/big" "$big" <<'PY'
import os, random, sys
small_root, small, big_root, big = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
random.seed(1)
folders = [os.path.join(small_root, "d%03d" % i) for i in range(200)]
for f in folders:
    os.makedirs(f)
block = os.urandom(64 * 1024)
for n in range(small):
    size = random.randint(1024, 64 * 1024)
    start = random.randint(0, 64 * 1024 - size)
    with open(os.path.join(folders[n % len(folders)], "file-%06d.dat" % n), "wb") as out:
        out.write(block[start:start + size])
os.makedirs(big_root)
chunk = os.urandom(1 << 20)
for n in range(big):
    with open(os.path.join(big_root, "big-%02d.bin" % n), "wb") as out:
        for i in range(50):
            out.write(bytes([i, n]) + chunk[2:])
PY
sync

cold() {
  if [[ -z "${WARM:-}" && $(id -u) -eq 0 ]]; then
    echo 3 > /proc/sys/vm/drop_caches
  fi
}

best() {  # best of three runs into a fresh destination, in seconds
  local best=
  for _ in 1 2 3; do
    rm -rf "$work/dst"
    mkdir "$work/dst"
    sync
    cold
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    sync
    t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 ${best:-999999}" | awk '{d = $2 - $1; print (d < $3 ? d : $3)}')
  done
  echo "$best"
}

for tree in small big; do
  src="$work/$tree"
  t_ours=$(best "$program" "$src" "$work/dst")
  t_cp=$(best cp -a "$src/." "$work/dst/")
  t_rsync=$(best rsync -aHAX "$src/" "$work/dst/")
  printf '%-6s objects        %.3f s\n' "$tree" "$t_ours"
  printf '%-6s cp -a          %.3f s   ratio %.2f\n' "$tree" "$t_cp" \
    "$(echo "$t_ours $t_cp" | awk '{print $1 / $2}')"
  printf '%-6s rsync -aHAX    %.3f s   ratio %.2f\n' "$tree" "$t_rsync" \
    "$(echo "$t_ours $t_rsync" | awk '{print $1 / $2}')"
done
