#!/usr/bin/env bash
# Builds the library and the scale benchmark, then runs it: 10k, 100k and 200k rules, every
# stage through the C API beside its reference. Generated libraries are kept in
# ${QUILLOMAT_SCALE_CACHE:-/tmp/quillomat-scale-cache}, one folder per size with the library as
# generated and the copy a run changes (about 1 GB for all three); delete it to generate them
# again.
# Usage: scripts/bench-scale.sh [--sizes 10000,100000,200000] [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${QUILLOMAT_BUILD_DIR:-build}
# A fresh clone has no SQLite extension sources yet; the configure step needs them.
scripts/fetch-sqlite-ext.sh
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja
fi
cmake --build "$build_dir" -j "${QUILLOMAT_BUILD_JOBS:-3}" --target quillomat_scale quillomat_scale_generate
exec "$build_dir/bench/quillomat_scale" --cache "${QUILLOMAT_SCALE_CACHE:-/tmp/quillomat-scale-cache}" "$@"
