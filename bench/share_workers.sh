#!/usr/bin/env bash
# The automatic worker count against forced ones on the three kinds of share
# client, simulated by vt_faulty on a local disk:
#
#   bench/share_workers.sh BUILD_DIR [FILES]
#
# Each call on the audited files is delayed (VT_LATENCY: 200 us, 2 ms and
# 10 ms, for a share on the same machine and at 1 ms and 5 ms each way), and
# the delayed calls meet as on each client (VT_LATENCY_OVERLAP): overlapping
# (a client that pipelines requests), one at a time (a client that serves one
# request at a time), crowded (a client that opens a connection per
# concurrent request: 1 ms more per call for every call in flight beyond 8).
# VT_REMOTE makes the directory count as a share, so the automatic choice is
# the one a share gets. An audit (the verification pass, where the workers
# matter most) runs with -THREADS:0, 8, 32 and without -THREADS; the table
# gives the seconds of each and the automatic one's ratio to the best forced
# one. FILES (default 1000) sets the sample's size.
set -euo pipefail
build=$(cd "${1:?usage: bench/share_workers.sh BUILD_DIR [FILES]}" && pwd)
files=${2:-1000}
root=$(mktemp -d "${TMPDIR:-/tmp}/vt-share-workers.XXXXXX")
trap 'rm -rf "$root"' EXIT
"$build/vt_bglgen" --seed 11 --standard-names --chains 6 --files "$files" --days 40 \
  --payload 16-400 "$root/sample" > /dev/null

# Seconds of one audit with the given latency, overlap and -THREADS switch.
run() {
  local latency=$1 overlap=$2 threads=$3 dir
  dir=$(mktemp -d "$root/run.XXXXXX")
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && VT_REMOTE=sample VT_LATENCY="$latency@sample" VT_LATENCY_OVERLAP="$overlap" \
     "$build/vt_faulty" "$root/sample" $threads > /dev/null 2>&1) || true
  end=$(date +%s.%N)
  rm -rf "$dir"
  echo "$end - $start" | bc
}

printf '%-15s %8s %8s %8s %8s %8s %6s\n' client latency T0 T8 T32 auto auto/best
for overlap in overlapping one-at-a-time crowded:8:1000; do
  for latency in 200 2000 10000; do
    # One at a time: runs side by side disturb each other's timing.
    t0=$(run "$latency" "$overlap" -THREADS:0)
    t8=$(run "$latency" "$overlap" -THREADS:8)
    t32=$(run "$latency" "$overlap" -THREADS:32)
    ta=$(run "$latency" "$overlap" "")
    best=$(printf '%s\n' "$t0" "$t8" "$t32" | sort -g | head -1)
    printf '%-15s %6sus %8.2f %8.2f %8.2f %8.2f %6.2f\n' "${overlap%%:*}" "$latency" \
      "$t0" "$t8" "$t32" "$ta" "$(echo "$ta / $best" | bc -l)"
  done
done
