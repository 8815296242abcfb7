#!/usr/bin/env bash
# Installs the build dependencies (Debian 12, as root), then configures and builds.
# Usage: scripts/setup.sh [--sanitize | --tsan | --fuzz]
#   (builds into build/, build-asan/, build-tsan/ or build-fuzz/)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config zip unzip
  libboost-json1.81-dev libboost-url1.81-dev libboost-regex1.81-dev libboost-container1.81-dev
  libicu-dev libsqlite3-dev libssl-dev zlib1g-dev libzstd-dev liblz4-dev libhyperscan-dev
  libabsl-dev libfmt-dev libspdlog-dev libgtest-dev libgmock-dev libbenchmark-dev tzdata
  python3 unicode-data bzip2 sqlite3
)
# The libFuzzer targets need clang and its runtime, installed only when asked for.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The SQLite extension sources compiled into the library.
scripts/fetch-sqlite-ext.sh

build_dir=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-asan
  cmake_args+=(-DQUILLOMAT_SANITIZE=ON)
fi

if [ "${1:-}" = "--fuzz" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz "${cmake_args[@]}" \
    -DQUILLOMAT_BUILD_FUZZ=ON -DQUILLOMAT_BUILD_TESTS=OFF -DQUILLOMAT_BUILD_BENCH=OFF
  cmake --build build-fuzz -j "$(nproc)" --target quillomat_fuzz_targets
  exit 0
fi

# ThreadSanitizer: only the test programs that run host threads.
if [ "${1:-}" = "--tsan" ]; then
  cmake -S . -B build-tsan "${cmake_args[@]}" -DQUILLOMAT_TSAN=ON -DQUILLOMAT_BUILD_BENCH=OFF
  cmake --build build-tsan -j "$(nproc)" --target \
    quillomat_foundation_tests quillomat_db_tests quillomat_match_tests quillomat_core_tests
  exit 0
fi

cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$(nproc)"
