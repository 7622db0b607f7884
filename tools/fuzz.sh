#!/usr/bin/env bash
# Fuzzing campaigns over the fuzz targets of tests/fuzz.
#
#   tools/fuzz.sh [--build DIR] [--out OUT] [--no-build] [--seconds N] [--jobs N] [TARGET...]
#       Configures DIR (default build-fuzz) as a fuzzing build (QM_FUZZ) when it is not one yet,
#       builds the targets and their seeds (unless --no-build; CMAKE_BUILD_PARALLEL_LEVEL caps
#       the build's jobs), and runs each TARGET (all of them by default) for N seconds (default
#       300), N targets at a time (default 2) at low priority. Each target keeps its corpus in
#       OUT/fuzz-corpus/TARGET across campaigns (OUT is DIR unless given: a folder anywhere,
#       which outlives the build folder), writes what it finds to OUT/fuzz-findings/TARGET/ and
#       its log to OUT/fuzz-logs/TARGET.log. Prints one line a target: runs, final coverage
#       (edges and features), corpus (inputs the fuzzer holds, and the files its folder holds),
#       designed fatal stops and findings. Exit status 1 when anything was found.
#
#   tools/fuzz.sh --brief PROGRAM SEEDS [libFuzzer options...]
#       One short run of a target from its seed folder (and the dictionary SEEDS.dict beside it)
#       in a fresh corpus folder, as ctest runs each target (label "fuzz"). A finding is printed
#       and fails the run.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Options every run shares: the target's own output closed (the readers print a line for each
# refusal; the fuzzer's and the sanitizers' reports still show), 2 GiB of memory and 25 s an
# input at most, and the statistics at the end.
common=(-close_fd_mask=3 -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=25 -print_final_stats=1)

if [ "${1:-}" = "--brief" ]; then
  program=$(realpath -s "$2") seeds=$(realpath -s "$3")
  shift 3
  work=$(mktemp -d "${TMPDIR:-/tmp}/qm-fuzz-brief.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/corpus"
  dict=()
  [ -f "$seeds.dict" ] && dict=(-dict="$seeds.dict")
  QM_FUZZ_STATS="$work/stats" "$program" "${common[@]}" -seed=1 -artifact_prefix="$work/" "${dict[@]}" "$@" \
    "$work/corpus" "$seeds" 2>&1 | grep -v -e '^#[0-9]' -e '^INFO:' -e '^\s*$'
  status=${PIPESTATUS[0]}
  cat "$work/stats" 2>/dev/null
  for finding in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
    [ -e "$finding" ] || continue
    echo "finding $(basename "$finding") (base64): $(base64 -w0 "$finding")"
    status=1
  done
  exit "$status"
fi

build=build-fuzz out= seconds=300 jobs=2 rebuild=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) rebuild=0; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
cd "$root"
build=$(realpath -m "$build")
out=$(realpath -m "${out:-$build}")
if [ "$rebuild" = 1 ]; then
  if ! grep -q '^QM_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    bash tools/install-deps.sh
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_FUZZ=ON -DQM_BUILD_BENCH=OFF
  fi
  nice cmake --build "$build" --target qm_fuzz_targets -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" || exit 1
fi
bin="$build/tests/fuzz"
if [ ${#targets[@]} -eq 0 ]; then
  for link in "$bin"/fuzz_*; do targets+=("$(basename "$link" | sed 's/^fuzz_//')"); done
fi

run_one() {
  local name=$1 corpus="$out/fuzz-corpus/$1" findings="$out/fuzz-findings/$1" log="$out/fuzz-logs/$1.log"
  mkdir -p "$corpus" "$findings"
  local dict=()
  [ -f "$bin/seeds/$name.dict" ] && dict=(-dict="$bin/seeds/$name.dict")
  QM_FUZZ_STATS="$out/fuzz-logs/$name.stats" nice -n 10 "$bin/fuzz_$name" "${common[@]}" \
    -max_total_time="$seconds" -artifact_prefix="$findings/" "${dict[@]}" "$corpus" "$bin/seeds/$name" >"$log" 2>&1
}

summary() {
  local name=$1 log="$out/fuzz-logs/$1.log"
  local runs cov corp files halts found
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}')
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  corp=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -1 | awk '{print $2}')
  files=$(find "$out/fuzz-corpus/$name" -type f | wc -l)
  halts=$(sed -n 's/fatal_halts=//p' "$out/fuzz-logs/$name.stats" 2>/dev/null)
  found=$(find "$out/fuzz-findings/$name" -type f -newer "$log.start" 2>/dev/null | wc -l)
  printf '%-24s runs %-9s %-22s corpus %-12s files %-6s fatal stops %-6s findings %s\n' "$name" "${runs:-?}" \
    "${cov:-?}" "${corp:-?}" "$files" "${halts:-?}" "$found"
  [ "$found" -eq 0 ]
}

mkdir -p "$out/fuzz-logs"
for name in "${targets[@]}"; do
  [ -x "$bin/fuzz_$name" ] || { echo "no target $name"; exit 2; }
  touch "$out/fuzz-logs/$name.log.start"
done
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
wait
status=0
for name in "${targets[@]}"; do summary "$name" || status=1; done
exit "$status"
