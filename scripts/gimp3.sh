#!/usr/bin/env bash
# file-lumarine for GIMP 3, built and tested on a machine whose own Debian has no GIMP 3: in a
# Debian 13 root made by scripts/debian-root.sh (kept as a tarball, so that later runs unpack it
# in seconds), with this source tree bound in at its own path.
#
#   bash scripts/gimp3.sh          make the root, build the module and the GIMP 3 plug-in in it
#                                  (in build-gimp3/), and run the GIMP 3 tests there headless
#   bash scripts/gimp3.sh build    the same without the tests
#   bash scripts/gimp3.sh bench [ARG...]
#                                  the same build, then bench/gimp/file_png_bench.py --gimp 3
#                                  there (with the ARGs, e.g. --rounds 3 --runs 0): the plug-in
#                                  against GIMP 3's own file-png on 4096 x 4096 images
#   bash scripts/gimp3.sh package  the packages lumarine and lumarine-gimp3 from debian/, as the
#                                  README's Linux recipe makes them, in a Debian 13 root of their
#                                  own (scripts/install-recipe.sh trixie): lintian, debian/tests
#   bash scripts/gimp3.sh shell    a shell in the root (the root is kept as it is if it exists)
#
# Environment:
#   LUMARINE_GIMP3_ROOT   where the root is unpacked; default /var/tmp/lumarine-gimp3-HASH, by this
#                         tree's path, so that two trees do not share one
#   LUMARINE_GIMP3_BUILD  the build directory, inside this tree; default build-gimp3
# Needs root (debootstrap, chroot, mounts), like scripts/debian-root.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
mode=${1:-test}
case "$mode" in
  test | build | bench | package | shell) ;;
  -h | --help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: bash scripts/gimp3.sh [test|build|bench|package|shell] (--help)" >&2; exit 2 ;;
esac
# The packages are built by the README's recipe in a root of their own.
if [ "$mode" = package ]; then
  exec bash scripts/install-recipe.sh trixie
fi
# The root's package list is its cache key: a change here makes a new root once.
packages=(gimp libgimp-3.0-dev g++ cmake make pkg-config libpng-dev zlib1g-dev libgtest-dev python3 fonts-dejavu-core)
root=${LUMARINE_GIMP3_ROOT:-/var/tmp/lumarine-gimp3-$(printf '%s' "$src" | sha256sum | cut -c1-12)}
build=${LUMARINE_GIMP3_BUILD:-build-gimp3}
case "$build" in /*) echo "gimp3.sh: LUMARINE_GIMP3_BUILD must lie inside the tree" >&2; exit 2 ;; esac
jobs=$(nproc)

say() { printf '== %s\n' "$*"; }
inside() { bash scripts/debian-root.sh run "$root" --bind "$src:$src" -- "$@"; }

if [ "$mode" != shell ] || [ ! -d "$root/usr" ]; then
  say "Debian 13 root in $root"
  bash scripts/debian-root.sh make trixie "$root" "${packages[@]}"
fi
if [ "$mode" = shell ]; then
  exec bash scripts/debian-root.sh run "$root" --bind "$src:$src" -- bash -c "cd '$src' && exec bash -i"
fi

say "building the module and the GIMP 3 plug-in in $build/"
# The benchmarks need Google Benchmark, which the root does not carry; the rest of the tests are
# configured but only the GIMP 3 ones are built and run.
inside sh -c "cd '$src' && cmake -S . -B '$build' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARINE_WERROR=ON -DLUMARINE_BUILD_BENCHMARKS=OFF >'$build.configure.log' 2>&1 ||
  { cat '$build.configure.log'; exit 1; }
  grep -q 'building the GIMP 3 plug-in' '$build.configure.log' || { cat '$build.configure.log'; echo 'gimp3.sh: CMake found no GIMP 3' >&2; exit 1; }
  rm -f '$build.configure.log'
  cmake --build '$build' -j$jobs --target file-lumarine-3 gimp3_plugin_tests"
[ "$mode" = build ] && exit 0
if [ "$mode" = bench ]; then
  say "file-lumarine against GIMP 3's file-png (bench/gimp/file_png_bench.py)"
  inside sh -c "cd '$src' && exec python3 bench/gimp/file_png_bench.py --gimp 3 --build '$build' \"\$@\"" sh "${@:2}"
  exit 0
fi

say "the GIMP 3 tests (gimp-console-3.0, headless)"
inside sh -c "cd '$src' && ctest --test-dir '$build' -R '^gimp3_' --output-on-failure --no-tests=error"
