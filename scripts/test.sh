#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer; the Windows module; the GIMP 3 plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARINE_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
bash scripts/install-recipe.sh bookworm  # the README's Linux recipe in Debian 12: the source package, lintian, debian/tests
bash scripts/readme-blocks.sh  # the README's demo and GIMP blocks, word for word in clean Debian 12 and 13 roots

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DLUMARINE_WERROR=ON -DLUMARINE_SANITIZE=ON -DLUMARINE_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
bash scripts/fuzz.sh  # the fuzz targets, a minute each, under the sanitizers
LUMARINE_NATIVE_BUILD=build bash scripts/windows.sh  # Lumarine.8bi, cross-built and tested under Wine
bash scripts/gimp3.sh  # the GIMP 3 plug-in, built and tested in a Debian 13 root
bash scripts/install-recipe.sh trixie  # the same in Debian 13: lumarine and lumarine-gimp3
