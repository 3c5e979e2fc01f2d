#!/usr/bin/env bash
# Runs every speed case of vantreck against its floor and prints the ratios.
#
#   bench/run_benchmarks.sh BUILD_DIR
#
# BUILD_DIR is a build configured with -DVANTRECK_BENCH=ON (it holds vantreck,
# vt_bglgen, vt_faulty and the bench programs floor and pair). Each case runs the floor
# (bench/floor.c: the same I/O done as cheaply as C allows) and vantreck in
# pairs, warm cache, alternating which goes first, and prints the median time
# of each side, the median of the per-pair ratios and vantreck's peak memory.
# The sample directories are written once, under BENCH_ROOT (default: a new
# directory under /tmp, removed at the end).
#
# Environment: VANTRECK=path runs another vantreck binary against the same
# floors; BENCH_LARGE=0 skips the 1 GiB merge (it needs about 2.5 GiB of disk);
# BENCH_RUNS=n sets the pairs of every case (default: per case, below);
# BENCH_SHARE=0 skips the cases on a simulated network share, BENCH_LOCAL=0
# the local ones before them. VANTRECK_BEFORE=path also runs every local case
# head to head against another build (an earlier commit's vantreck), in
# alternating pairs: its ratio is the change, free of the drift between two
# separate runs of the script. BENCH_ONLY=REGEX runs only the cases whose
# label matches (bash's extended expression), for example
# BENCH_ONLY='-[MD]X' for the retention cases.
#
# The share cases run vantreck's own code through vt_faulty, whose test file
# system delays every call on the audited files by a fixed time (VT_LATENCY),
# as each call on a share is a round trip. The local disk says nothing of a
# share, so -THREADS:32 stands for the automatic choice there. The audits are
# held against the floor doing the same calls with 32 threads; -MX and the
# day merge against the same run one file at a time (-THREADS:0), the
# program before read-ahead; the merge into a full merge folder against the
# same merge into an empty one; -MX and -DX against the floor doing the same
# audit and one call per old file, both with 32 threads.
#
# A line "target: ..." after a case states what the case is held to.
set -euo pipefail

build=$(cd "${1:?usage: bench/run_benchmarks.sh BUILD_DIR}" && pwd)
vantreck=${VANTRECK:-$build/vantreck}
gen=$build/vt_bglgen
faulty=$build/vt_faulty
floor=$build/floor
pair=$build/pair
for tool in "$vantreck" "$gen" "$faulty" "$floor" "$pair"; do
  [ -x "$tool" ] || { echo "missing $tool (configure with -DVANTRECK_BENCH=ON and build)" >&2; exit 2; }
done

if [ -n "${BENCH_ROOT:-}" ]; then
  root=$BENCH_ROOT
  mkdir -p "$root"
else
  root=$(mktemp -d /tmp/vantreck-bench.XXXXXX)
  trap 'rm -rf "$root"' EXIT
fi
cd "$root"  # vantreck writes its run log here

runs() { echo "${BENCH_RUNS:-$1}"; }
# run_case LABEL ARGS...: one case through pair, when BENCH_ONLY chooses it.
only=${BENCH_ONLY:-}
ran=1
chosen() { [ -z "$only" ] || [[ $1 =~ $only ]]; }
run_case() {
  ran=0
  chosen "$1" || return 0
  ran=1
  "$pair" "$@"
}
# The merge cases merge every day (-MERGE_PER_DAY:-1), which vantreck warns
# about on standard error; the warning is no news here.
exec 2> >(grep -v --line-buffered 'day count -1 is not positive' >&2)
before=${VANTRECK_BEFORE:-}
[ -z "$before" ] || [ -x "$before" ] || { echo "missing $before" >&2; exit 2; }
# against_before LABEL RUNS RESET ARGS...: vantreck against VANTRECK_BEFORE.
against_before() {
  local label=$1 n=$2 reset=$3
  shift 3
  [ -n "$before" ] && chosen "$label" || return 0
  "$pair" "$label (base: before)" "$n" --reset "$reset" -- "$before" "$@" -- "$vantreck" "$@"
}
sample() {  # sample DIR generator-args...: written once
  local dir=$1
  shift
  [ -d "$dir" ] || "$gen" "$@" "$dir" > /dev/null
}

mkdir -p empty
sample a1000 --seed 1 --standard-names --chains 8 --files 1000 --days 60 --payload 64-4096
sample a12200 --seed 1 --standard-names --chains 8 --files 12200 --days 60 --payload 64-4096
sample a12200-mixed --seed 1 --chains 8 --files 12200 --days 60 --payload 64-4096
# 1,056 sources of 1 KiB: 2 chains, 24 files a day for 22 days: 44 merged files.
sample small --seed 1 --standard-names --chains 2 --per-day 24 --days 22 --payload 1024 \
  --merge-dir small-merged
mkdir -p small-merged-floor small-merged-full
# A merge folder that already holds 10,000 merged files (of 2009, so no name
# meets the ones the run writes).
[ -n "$(ls small-merged-full)" ] ||
  "$gen" --seed 2 --standard-names --chains 50 --files 10000 --days 200 --start 2009-01-01 \
    --payload 64 small-merged-full > /dev/null
# 12,200 files over 211 days: about 10,000 are more than 38 days older than
# the newest.
sample retention --seed 1 --standard-names --chains 8 --files 12200 --days 211 \
  --payload 64-4096

# Moves the files that a retention run put into month folders back.
unmove='cd retention && for d in [0-9][0-9][0-9][0-9][0-9][0-9]; do [ -d "$d" ] || continue; find "$d" -maxdepth 1 -name "*.BGL" -exec mv -t . {} +; rmdir "$d"; done'

# The floor and vantreck must agree on what they do before they are timed.
bash -c "$unmove"  # a kept BENCH_ROOT may hold the moves of an earlier run
moved=$("$vantreck" retention -MX | sed -n 's/^\([0-9]*\) files removed from.*/\1/p')
bash -c "$unmove"
floorMoved=$("$floor" retention --move-old | sed -n 's/.*written, \([0-9]*\) files moved/\1/p')
bash -c "$unmove"
if [ "$moved" != "$floorMoved" ]; then
  echo "retention: vantreck moved $moved files, the floor $floorMoved" >&2
  exit 1
fi
# -DX works on a copy of the same files made of hard links, made again
# before every run from the files back in place.
redelete="($unmove) && rm -rf retention-dx && cp -al retention retention-dx"
bash -c "$redelete"
deleted=$("$vantreck" retention-dx -DX | sed -n 's/^\([0-9]*\) files removed from.*/\1/p')
bash -c "$redelete"
floorDeleted=$("$floor" retention-dx --delete-old | sed -n 's/.*written, \([0-9]*\) files deleted/\1/p')
bash -c "$redelete"
if [ "$deleted" != "$floorDeleted" ]; then
  echo "retention: vantreck deleted $deleted files, the floor $floorDeleted" >&2
  exit 1
fi
target() { [ "$ran" = 0 ] || echo "  target: $*"; }

echo "vantreck: $vantreck"
printf '%-46s %10s %10s %8s %9s\n' "case (base: the floor unless named)" "base ms" "case ms" \
  "ratio" "peak KiB"
if [ "${BENCH_LOCAL:-1}" != 0 ]; then
run_case "audit, empty directory" "$(runs 21)" -- "$floor" empty -- "$vantreck" empty
against_before "audit, empty directory" "$(runs 21)" true empty
run_case "audit, 1,000 files" "$(runs 15)" -- "$floor" a1000 -- "$vantreck" a1000
against_before "audit, 1,000 files" "$(runs 15)" true a1000
run_case "audit, 12,200 files" "$(runs 11)" -- "$floor" a12200 -- "$vantreck" a12200
target "at most 1.2x the floor (user-space instructions per file: valgrind --tool=callgrind)"
# The floor above takes no lock; vantreck takes the share-mode lock on each
# file it reads (how POSIX stands in for Windows' share modes): the same floor
# with that lock says what the rest of the run costs.
run_case "audit, 12,200 files (base: the floor with locks)" "$(runs 11)" \
  -- "$floor" a12200 --lock -- "$vantreck" a12200
against_before "audit, 12,200 files" "$(runs 11)" true a12200
run_case "audit, 12,200 files, mixed name forms" "$(runs 5)" -- "$floor" a12200-mixed \
  -- "$vantreck" a12200-mixed
against_before "audit, 12,200 files, mixed name forms" "$(runs 5)" true a12200-mixed
# The merge cases differ from their bases by a few milliseconds in some 30:
# 21 pairs each, so that the median ratio holds still from one run to the next.
run_case "day merge, 1,056 sources of 1 KiB" "$(runs 21)" \
  --reset 'rm -f small-merged/*.BGL small-merged-floor/*.BGL' \
  -- "$floor" small --merge-into small-merged-floor \
  -- "$vantreck" small -MERGE_PER_DAY:-1 -MERGE_PATH:small-merged
target "at most 1.3x the floor"
against_before "day merge, 1,056 sources of 1 KiB" "$(runs 21)" 'rm -f small-merged/*.BGL' \
  small -MERGE_PER_DAY:-1 -MERGE_PATH:small-merged
run_case "merge into 10,000 merged files (base: empty)" "$(runs 21)" \
  --reset 'rm -f small-merged/*.BGL small-merged-full/???42011*.BGL' \
  -- "$vantreck" small -MERGE_PER_DAY:-1 -MERGE_PATH:small-merged \
  -- "$vantreck" small -MERGE_PER_DAY:-1 -MERGE_PATH:small-merged-full
# The file system's own work grows with the folder too (the floor's cases
# below: some 1.2x locally, without a listing), which the line above counts
# as vantreck's. Net of it: the same two merges, each round held against the
# floor's same two (both listing the merge folder once, as vantreck does).
run_case "merge into 10,000, net of the floor's (base: empty)" "$(runs 21)" \
  --reset 'rm -f small-merged/*.BGL small-merged-floor/*.BGL small-merged-full/???42011*.BGL' \
  -- "$vantreck" small -MERGE_PER_DAY:-1 -MERGE_PATH:small-merged \
  -- "$vantreck" small -MERGE_PER_DAY:-1 -MERGE_PATH:small-merged-full \
  -- "$floor" small --merge-into small-merged-floor --list-merge-dir \
  -- "$floor" small --merge-into small-merged-full --list-merge-dir
target "at most 1.1x the same merge into an empty folder, beyond what the folder costs the floor"
# What the folder's size costs the file system itself (the syncs of a larger
# directory): the floor's own merge into both folders.
run_case "floor: merge into 10,000 merged files (base: empty)" "$(runs 21)" \
  --reset 'rm -f small-merged-floor/*.BGL small-merged-full/???42011*.BGL' \
  -- "$floor" small --merge-into small-merged-floor -- "$floor" small --merge-into small-merged-full
# And with the one listing of the merge folder a run needs to know its names
# (some 10,000): what the folder's size costs at the least.
run_case "floor: the same, the folder listed once (base: empty)" "$(runs 21)" \
  --reset 'rm -f small-merged-floor/*.BGL small-merged-full/???42011*.BGL' \
  -- "$floor" small --merge-into small-merged-floor \
  -- "$floor" small --merge-into small-merged-full --list-merge-dir
against_before "merge into 10,000 merged files" "$(runs 21)" 'rm -f small-merged-full/???42011*.BGL' \
  small -MERGE_PER_DAY:-1 -MERGE_PATH:small-merged-full
run_case "retention -MX, $moved of 12,200 files" "$(runs 7)" --reset "$unmove" \
  -- "$floor" retention --move-old -- "$vantreck" retention -MX
target "no worse than before"
against_before "retention -MX, $moved of 12,200 files" "$(runs 7)" "$unmove" retention -MX
run_case "retention -DX, $deleted of 12,200 files" "$(runs 7)" --reset "$redelete" \
  -- "$floor" retention-dx --delete-old -- "$vantreck" retention-dx -DX
target "no worse than before"
against_before "retention -DX, $deleted of 12,200 files" "$(runs 7)" "$redelete" retention-dx -DX
fi

if [ "${BENCH_SHARE:-1}" != 0 ]; then
  # A share of 1,000 files to move and merge: 2 chains, 10 a day for 50 days.
  sample share1000 --seed 1 --standard-names --chains 2 --per-day 10 --days 50 \
    --payload 64-4096 --merge-dir share-merged
  unmoveShare=${unmove//retention/share1000}
  bash -c "$unmoveShare"
  for us in 500 2000; do
    ms=$(awk "BEGIN { print $us / 1000 }")
    slow() { echo env "VT_LATENCY=$us@$1" "$faulty"; }
    # shellcheck disable=SC2046
    run_case "share $ms ms/call: audit, 1,000 files" "$(runs 5)" \
      -- "$floor" a1000 --delay-us "$us" --threads 32 -- $(slow a1000) a1000 -THREADS:32
    # shellcheck disable=SC2046
    run_case "share $ms ms/call: audit, 12,200 files" "$(runs 3)" \
      -- "$floor" a12200 --delay-us "$us" --threads 32 -- $(slow a12200) a12200 -THREADS:32
    # shellcheck disable=SC2046
    run_case "share $ms ms/call: audit + -MX, 1,000 (base: serial)" "$(runs 3)" \
      --reset "$unmoveShare" \
      -- $(slow share) share1000 -MX -THREADS:0 -- $(slow share) share1000 -MX -THREADS:32
    # shellcheck disable=SC2046
    run_case "share $ms ms/call: day merge, 1,000 (base: serial)" "$(runs 3)" \
      --reset 'rm -f share-merged/*.BGL' \
      -- $(slow share) share1000 -MERGE_PER_DAY:-1 -MERGE_PATH:share-merged -THREADS:0 \
      -- $(slow share) share1000 -MERGE_PER_DAY:-1 -MERGE_PATH:share-merged -THREADS:32
  done
  # At 2 ms per call: a merge folder that fills up, and retention of 12,200
  # files against a 32-thread floor doing one call per old file.
  us=2000
  # shellcheck disable=SC2046
  run_case "share 2 ms/call: merge into 10,000 merged files (base: empty)" "$(runs 3)" \
    --reset 'rm -f small-merged/*.BGL small-merged-full/???42011*.BGL' \
    -- $(slow small) small -MERGE_PER_DAY:-1 -MERGE_PATH:small-merged -THREADS:32 \
    -- $(slow small) small -MERGE_PER_DAY:-1 -MERGE_PATH:small-merged-full -THREADS:32
  target "at most 1.1x the same merge into an empty folder"
  # shellcheck disable=SC2046
  run_case "share 2 ms/call: -MX, $moved of 12,200 files" "$(runs 3)" --reset "$unmove" \
    -- "$floor" retention --move-old --delay-us "$us" --threads 32 \
    -- $(slow retention) retention -MX -THREADS:32
  target "at most 1.5x the floor"
  # shellcheck disable=SC2046
  run_case "share 2 ms/call: -DX, $deleted of 12,200 files" "$(runs 3)" --reset "$redelete" \
    -- "$floor" retention-dx --delete-old --delay-us "$us" --threads 32 \
    -- $(slow retention-dx) retention-dx -DX -THREADS:32
  target "at most 1.5x the floor"
  # The floors above remove the old files in any order, 32 at a time;
  # vantreck removes each chain's oldest first, one after the other (a run
  # killed midway then leaves no chain with a gap), the chains side by side.
  # The same floors keeping that order: what the order itself costs.
  # shellcheck disable=SC2046
  run_case "share 2 ms/call: -MX (base: the floor in chain order)" "$(runs 3)" --reset "$unmove" \
    -- "$floor" retention --move-old --chain-order --delay-us "$us" --threads 32 \
    -- $(slow retention) retention -MX -THREADS:32
  # shellcheck disable=SC2046
  run_case "share 2 ms/call: -DX (base: the floor in chain order)" "$(runs 3)" \
    --reset "$redelete" \
    -- "$floor" retention-dx --delete-old --chain-order --delay-us "$us" --threads 32 \
    -- $(slow retention-dx) retention-dx -DX -THREADS:32
fi

if [ "${BENCH_LARGE:-1}" != 0 ]; then
  # 1 GiB: 2 chains of 512 files of 1 MiB over 16 days: 32 merged files.
  sample large --seed 1 --standard-names --chains 2 --per-day 32 --days 16 \
    --payload 1048576 --merge-dir large-merged
  mkdir -p large-merged-floor
  run_case "day merge, 1 GiB of 1 MiB sources" "$(runs 3)" \
    --reset 'rm -f large-merged/*.BGL large-merged-floor/*.BGL' \
    -- "$floor" large --merge-into large-merged-floor \
    -- "$vantreck" large -MERGE_PER_DAY:-1 -MERGE_PATH:large-merged
  against_before "day merge, 1 GiB of 1 MiB sources" "$(runs 3)" 'rm -f large-merged/*.BGL' \
    large -MERGE_PER_DAY:-1 -MERGE_PATH:large-merged
fi
