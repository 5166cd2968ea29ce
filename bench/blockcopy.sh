#!/usr/bin/env bash
# Block copy of a 1 GiB ext4 volume holding 100 MiB, against `dd` of the whole device: the time
# of each, the bytes each read from the source device, and the ratios (ours / dd). The copy
# reads the used blocks only, so it should read about a tenth of what dd reads. Needs root and
# loop devices.
#
#   bench/blockcopy.sh [BUILD_DIR]      SIZE_MB=n USED_MB=n change the sizes
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${SIZE_MB:-1024}
used=${USED_MB:-100}
program="$build/bench/bench_blockcopy"
[[ -x "$program" ]] || { echo "build $program first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tdm-bench-blockcopy-XXXXXX")
devices=()
cleanup() {
  umount "$work/mnt" 2>/dev/null || true
  for d in "${devices[@]}"; do losetup -d "$d" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s "${size}M" "$work/source.img" "$work/dest.img" "$work/dd.img"
mkfs.ext4 -q -F "$work/source.img"
src=$(losetup -f --show "$work/source.img"); devices+=("$src")
dst=$(losetup -f --show "$work/dest.img"); devices+=("$dst")
ddd=$(losetup -f --show "$work/dd.img"); devices+=("$ddd")
mkdir "$work/mnt"
mount "$src" "$work/mnt"
head -c "$((used << 20))" /dev/urandom > "$work/mnt/data"
umount "$work/mnt"

read_bytes() { echo $(( $(awk '{print $3}' "/sys/block/$(basename "$1")/stat") * 512 )); }

sync; echo 3 > /proc/sys/vm/drop_caches
before=$(read_bytes "$src")
ours=$("$program" "$src" "$dst")
ours_read=$(( $(read_bytes "$src") - before ))

sync; echo 3 > /proc/sys/vm/drop_caches
before=$(read_bytes "$src")
start=$(date +%s.%N)
dd if="$src" of="$ddd" bs=1M conv=fsync status=none
dd_time=$(echo "$(date +%s.%N) - $start" | bc)
dd_read=$(( $(read_bytes "$src") - before ))

printf 'block copy: %6.2f s, %5d MiB read\n' "$ours" $((ours_read >> 20))
printf 'dd:         %6.2f s, %5d MiB read\n' "$dd_time" $((dd_read >> 20))
printf 'ratios (ours / dd): time %.2f, bytes read %.2f\n' \
  "$(echo "$ours / $dd_time" | bc -l)" "$(echo "$ours_read / $dd_read" | bc -l)"
