#!/usr/bin/env bash
# Builds the Windows module, Lumarine.8bi (32-bit x86 DLL), with Debian's MinGW-w64 cross
# compilers, and runs its tests under Wine.
#
#   bash scripts/windows.sh          install what is missing, build, run the tests under Wine, and
#                                    check that a second clean build gives the same bytes
#   bash scripts/windows.sh build    install what is missing, build: build-win/Lumarine.8bi (stripped)
#                                    and build-win/Lumarine.8bi.debug
#   bash scripts/windows.sh package  the same, then the release archive,
#                                    build-win/Lumarine-VERSION-win32.zip, checked: a second clean
#                                    build of a copy of the sources gives the same bytes (module,
#                                    debug file, archive), and its texts end their lines in CRLF
#
# Environment:
#   LUMARINE_NATIVE_BUILD   a native build directory to take lumarine_rsrc and the Linux module
#                           from (scripts/test.sh passes its own); default build-win-native
#   LUMARINE_WINDOWS_BUILD  the cross build directory; default build-win
#
# libpng has no MinGW package: it is built from the original tarball of Debian's libpng1.6 source
# package, checked against a pinned checksum, together with GoogleTest from Debian's googletest
# sources. Both are cached in build-win-deps/ (ignored by git) and rebuilt when their inputs change.
# The tarball is fetched with a private apt configuration (build-win-deps/apt, removed after):
# the machine's apt sources, lists and cache are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-test}
case "$mode" in
  build | test | package) ;;
  *) echo "usage: bash scripts/windows.sh [build|test|package]" >&2; exit 2 ;;
esac
jobs=$(nproc)
deps=$root/build-win-deps
cross=${LUMARINE_WINDOWS_BUILD:-$root/build-win}
native=${LUMARINE_NATIVE_BUILD:-$root/build-win-native}
case "$cross" in /*) ;; *) cross=$root/$cross ;; esac
case "$native" in /*) ;; *) native=$root/$native ;; esac

png_version=1.6.39
png_tarball=libpng1.6_${png_version}.orig.tar.gz
png_sha256=a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441
toolchain=$root/cmake/MinGW-i686.cmake

say() { printf '== %s\n' "$*"; }

# ---- Packages ----
bash scripts/install-deps.sh
packages=(gcc-mingw-w64-i686 g++-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev googletest)
[ "$mode" = test ] && packages+=(wine wine32:i386)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "scripts/windows.sh: $1 (run as root, or do it by hand)" >&2
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  need_root "missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$mode" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# ---- libpng's source: Debian's original tarball, checked before use ----
mkdir -p "$deps/src"
tarball=$deps/src/$png_tarball
checked() { [ -f "$tarball" ] && echo "$png_sha256  $tarball" | sha256sum -c --status; }

# apt with a configuration of its own, under $deps/apt: one deb-src entry for the main archive, on
# the mirror that the system's own entries use, and its own lists and cache, so that fetching the
# source changes nothing in the machine's apt set-up (its sources, lists and cache stay as they
# are) and needs no root. The system's apt.conf.d (a proxy, say) still applies.
private_apt() {
  local line url suite apt=$deps/apt
  line=$(apt-cache policy 2>/dev/null |
         awk '$1 ~ /^[0-9]+$/ && $2 ~ /^(https?|file):/ && $2 !~ /security/ && $3 ~ /^[a-z]+\/main$/ {print $2, $3; exit}')
  if [ -z "$line" ]; then
    echo "scripts/windows.sh: no Debian main archive among the apt sources" >&2
    exit 1
  fi
  url=${line% *}
  suite=${line#* }
  suite=${suite%/main}
  rm -rf "$apt"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  local signed=
  [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] && signed=" [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]"
  echo "deb-src$signed $url $suite main" >"$apt/sources.list"
  cat >"$apt/apt.conf" <<EOF_APT
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/sources.list.d";
Dir::State::lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
EOF_APT
  export APT_CONFIG=$apt/apt.conf
  say "source packages from $url $suite main, with apt's configuration in $apt"
  apt-get update -q
}

if ! checked; then
  rm -f "$tarball"
  private_apt
  # Only the original tarball is needed, and a mirror may serve it without the rest of the source
  # package: apt's own downloader fetches that one file and checks it on the way in.
  uri=$(apt-get source --print-uris libpng1.6 | awk -v f="$png_tarball" '$2 == f {gsub("\047", "", $1); print $1; exit}')
  if [ -n "$uri" ]; then
    say "fetching $uri"
    /usr/lib/apt/apt-helper download-file "$uri" "$tarball" "SHA256:$png_sha256" || rm -f "$tarball"
  fi
  if ! checked; then
    # As a last resort the whole source package, of which the tarball may still arrive.
    (cd "$deps/src" && apt-get source --download-only libpng1.6) || true
  fi
  unset APT_CONFIG
  rm -rf "$deps/apt"
  if ! checked; then
    echo "scripts/windows.sh: $png_tarball is missing or does not have SHA-256 $png_sha256" >&2
    rm -f "$tarball"
    exit 1
  fi
fi
say "$png_tarball: SHA-256 $png_sha256 checked"

# ---- libpng and GoogleTest for MinGW ----
prefix=$deps/prefix
stamp_text=$(printf '%s\n' "libpng $png_sha256" "gtest $(dpkg-query -W -f='${Version}' googletest)" \
                            "zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)" \
                            "compiler $(i686-w64-mingw32-g++-posix -dumpfullversion)" \
                            "toolchain $(sha256sum "$toolchain" | cut -d' ' -f1)")
if [ ! -f "$prefix/.inputs" ] || [ "$(cat "$prefix/.inputs")" != "$stamp_text" ]; then
  say "building libpng $png_version and GoogleTest for MinGW into $prefix"
  rm -rf "$prefix" "$deps/libpng-$png_version" "$deps/libpng-build" "$deps/gtest-build"
  tar -xzf "$tarball" -C "$deps"
  cmake -S "$deps/libpng-$png_version" -B "$deps/libpng-build" --toolchain "$toolchain" \
    -DLUMARINE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
  cmake --build "$deps/libpng-build" -j"$jobs"
  cmake --install "$deps/libpng-build"
  cmake -S /usr/src/googletest -B "$deps/gtest-build" --toolchain "$toolchain" \
    -DLUMARINE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=OFF -DBUILD_SHARED_LIBS=OFF
  cmake --build "$deps/gtest-build" -j"$jobs"
  cmake --install "$deps/gtest-build"
  echo "$stamp_text" >"$prefix/.inputs"
fi

# libpng's license, for the release archive; rewritten only when it changes, since the cross
# build is configured again when it does.
mkdir -p "$prefix/share/doc/libpng"
tar -xzf "$tarball" -O "libpng-$png_version/LICENSE" >"$prefix/share/doc/libpng/LICENSE.new"
if cmp -s "$prefix/share/doc/libpng/LICENSE.new" "$prefix/share/doc/libpng/LICENSE"; then
  rm "$prefix/share/doc/libpng/LICENSE.new"
else
  mv "$prefix/share/doc/libpng/LICENSE.new" "$prefix/share/doc/libpng/LICENSE"
fi

# The Linux module links Debian's libpng; the Windows one this copy. Built the same way, they
# write the same files: libpng's build settings must agree.
if ! diff <(grep '^#define' /usr/include/libpng16/pnglibconf.h) <(grep '^#define' "$prefix/include/pnglibconf.h"); then
  echo "scripts/windows.sh: libpng for MinGW is configured unlike Debian's libpng (pnglibconf.h differs)" >&2
  exit 1
fi

# ---- Native tools: the resource compiler, and for the tests the Linux module and its exporter ----
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARINE_WERROR=ON -DLUMARINE_BUILD_BENCHMARKS=OFF
fi
native_targets=(lumarine_rsrc)
[ "$mode" = test ] && native_targets+=(Lumarine lumarine_windows_reference)
cmake --build "$native" -j"$jobs" --target "${native_targets[@]}"

# ---- The cross build ----
tests=OFF
[ "$mode" = test ] && tests=ON
cmake -S . -B "$cross" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARINE_WERROR=ON \
  -DLUMARINE_WINDOWS_DEPS="$prefix" -DLUMARINE_RSRC="$native/resources/lumarine_rsrc" \
  -DLUMARINE_BUILD_TESTS=$tests -DLUMARINE_BUILD_BENCHMARKS=OFF \
  -DLUMARINE_LINUX_REFERENCE="$cross/linux-reference"
cmake --build "$cross" -j"$jobs"
module=$cross/Lumarine.8bi
file "$module"
i686-w64-mingw32-objdump -p "$module" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'
say "built $module and $module.debug"
[ "$mode" = build ] && exit 0

# ---- Reproducibility: a clean build of a copy of the sources in other folders, byte for byte ----
zip=Lumarine-$(sed -n 's/^project(Lumarine VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-win32.zip
reproducible() {
  local repro=$cross-repro build f
  say "a second clean build, of a copy of the sources in $repro"
  rm -rf "$repro"
  mkdir -p "$repro/src"
  # With .git, whose last commit gives the archive's times when SOURCE_DATE_EPOCH is unset.
  tar -C "$root" --exclude='./build*' --exclude=./out -cf - . | tar -xf - -C "$repro/src"
  cmake -S "$repro/src" -B "$repro/build" --toolchain "$repro/src/cmake/MinGW-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARINE_WERROR=ON \
    -DLUMARINE_WINDOWS_DEPS="$prefix" -DLUMARINE_RSRC="$native/resources/lumarine_rsrc" \
    -DLUMARINE_BUILD_TESTS=OFF -DLUMARINE_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$repro/build" -j"$jobs" --target lumarine_windows_release >/dev/null
  # The archive as `package` makes it (cpack in the build folder), from each build.
  for build in "$cross" "$repro/build"; do
    (cd "$build" && cpack >/dev/null)
  done
  for f in Lumarine.8bi Lumarine.8bi.debug "$zip"; do
    if ! cmp "$cross/$f" "$repro/build/$f"; then
      echo "scripts/windows.sh: $f differs between two clean builds ($cross, $repro/build)" >&2
      exit 1
    fi
  done
  say "Lumarine.8bi, Lumarine.8bi.debug and $zip: the same bytes from both builds"
  rm -rf "$repro"
}

if [ "$mode" = package ]; then
  reproducible
  # The archive's texts as Windows editors show them: every line ends in CRLF.
  unpacked=$cross/package-check
  rm -rf "$unpacked" && mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$cross/$zip")
  while IFS= read -r -d '' text; do
    if grep -q -v $'\r$' "$text"; then
      echo "scripts/windows.sh: ${text#"$unpacked"/} in $zip has lines without CRLF" >&2
      exit 1
    fi
  done < <(find "$unpacked" -name '*.txt' -print0)
  rm -rf "$unpacked"
  say "made $cross/$zip"
  exit 0
fi

# ---- Tests under Wine ----
say "the Linux module's files for the comparison"
rm -rf "$cross/linux-reference"
"$native/tests/windows/lumarine_windows_reference" "$native/Lumarine.so" "$cross/linux-reference"

export WINEPREFIX=$cross/wineprefix WINEARCH=win32 WINEDEBUG=-all LC_ALL=C
# No Mono or Gecko installer at the first start, and no window: without a display MessageBoxA
# gives up at once instead of waiting for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
say "starting Wine in $WINEPREFIX"
wineboot --init </dev/null
ctest --test-dir "$cross" --output-on-failure -j"$jobs" </dev/null

reproducible
