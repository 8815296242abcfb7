#!/usr/bin/env bash
# Runs the libFuzzer targets: scripts/fuzz.sh [TARGET] [SECONDS]
#   TARGET   a target (fuzz_lang_markers, ...), several separated by commas, or "all" (the
#            default); several run side by side
#   SECONDS  how long each target runs (default 60)
# Builds build-fuzz/ with clang when a target is missing (scripts/setup.sh --fuzz installs
# clang). Every target runs under nice -n 19 with its seed corpus and dictionary; what it
# finds goes to build-fuzz/fuzz/<target>/ (corpus/, artifacts/, log), never into the
# committed seeds.
# Environment: FUZZ_JOBS targets at once (default 6), FUZZ_ARGS more libFuzzer options
# (e.g. FUZZ_ARGS=-runs=10000000).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-6}
build=build-fuzz
sources=tests/fuzz

all_targets() {
  sed -n '/^set(QUILLOMAT_FUZZ_TARGETS/,/)/p' "$sources/CMakeLists.txt" | tr ' ()' '\n\n\n' | grep '^fuzz_'
}

if [ "$target" = all ]; then
  mapfile -t targets < <(all_targets)
else
  IFS=, read -r -a targets <<<"$target"
fi
for t in "${targets[@]}"; do
  [ -f "$sources/$t.cpp" ] || { echo "no fuzz target $t (targets: $(all_targets | tr '\n' ' '))" >&2; exit 2; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLOMAT_BUILD_FUZZ=ON -DQUILLOMAT_BUILD_TESTS=OFF -DQUILLOMAT_BUILD_BENCH=OFF
fi
nice -n 19 cmake --build "$build" -j "${BUILD_JOBS:-3}" --target "${targets[@]}"

run_one() {
  local t=$1 out="$build/fuzz/$1"
  mkdir -p "$out/corpus" "$out/artifacts"
  local args=(-max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=25
              -print_final_stats=1 -artifact_prefix="$out/artifacts/")
  [ -f "$sources/dict/$t.dict" ] && args+=(-dict="$sources/dict/$t.dict")
  # shellcheck disable=SC2086
  local rc=0
  nice -n 19 "$build/tests/fuzz/$t" "${args[@]}" ${FUZZ_ARGS:-} "$out/corpus" "$sources/corpus/$t" \
    >"$out/log" 2>&1 || rc=$?
  local stats
  stats=$(grep -E '^#[0-9]+.*cov:' "$out/log" | tail -1 || true)
  echo "$t: exit $rc, $(ls "$out/artifacts" | wc -l) artifacts; $stats"
  return $rc
}

failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
