#!/usr/bin/env bash
# The Linux package as a user installs it: cpack's .deb, named lumarine_VERSION_ARCH.deb, with its
# dependencies from the shared libraries, its files where an installed lumarine looks for them,
# accepted by apt, and unpacked into a scratch root whose lumarine runs from anywhere.
#
#   deb-package.sh package|demo|version BUILD_DIR VERSION CPACK SCRATCH
#
# "package" makes the .deb and unpacks it into SCRATCH/root (the other two run from there).
set -euo pipefail
step=$1 build=$2 version=$3 cpack=$4 scratch=$5
root=$scratch/root
program=$root/usr/bin/lumarine

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case "$step" in
package)
  rm -rf "$scratch"
  mkdir -p "$scratch"
  "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
  deb=$scratch/lumarine_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no $deb: $(ls "$scratch")"

  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for package in libpng16-16 libc6; do
    grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
  done
  # The module calls zlib only through libpng, so zlib1g comes in as libpng16-16's dependency,
  # not as one of this package's own.
  grep -Eq "(^|, )zlib1g( |,|$)" <<<"$(dpkg-query -W -f='${Depends}' libpng16-16)" ||
    fail "libpng16-16 does not bring zlib1g"

  dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/contents"
  expected=(./usr/bin/lumarine ./usr/lib/lumarine/Lumarine.so ./usr/share/doc/lumarine/README.md
            ./usr/share/doc/lumarine/LICENSE ./usr/share/doc/lumarine/cli.md)
  [ -f "$build/lumarine.1" ] && expected+=(./usr/share/man/man1/lumarine.1)
  for path in "${expected[@]}"; do
    grep -qxF "$path" "$scratch/contents" || fail "the package lacks $path"
  done
  if grep -vE '^\./(usr(/.*)?)?$' "$scratch/contents"; then fail "files outside /usr"; fi

  dpkg -x "$deb" "$root"
  for elf in "$program" "$root/usr/lib/lumarine/Lumarine.so"; do
    if readelf -S "$elf" | grep -q '\.debug_info'; then fail "$elf is not stripped"; fi
  done
  # apt resolves the package's dependencies as `apt install ./lumarine_VERSION_ARCH.deb` would.
  apt-get install -s "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get install -s"; }
  grep -Eq "^Inst lumarine |lumarine is already the newest version" "$scratch/apt.log" ||
    { cat "$scratch/apt.log"; fail "apt would not install lumarine"; }
  echo "$deb: installs; unpacked into $root"
  ;;
demo)
  work=$scratch/elsewhere
  rm -rf "$work"
  mkdir -p "$work"
  cd "$work"
  env -u LUMARINE_MODULE "$program" demo -o demo.png >"$scratch/demo.log" 2>&1 ||
    { cat "$scratch/demo.log"; fail "the installed lumarine demo failed"; }
  cat "$scratch/demo.log"
  grep -qF "module   $(realpath "$root")/usr/lib/lumarine/Lumarine.so" "$scratch/demo.log" ||
    fail "the demo did not use the installed module"
  [ -s demo.png ] || fail "no demo.png in $work"
  ;;
version)
  status=0
  out=$("$program" --version 2>&1) || status=$?
  echo "$out"
  if [ "$status" != 0 ]; then
    grep -q "unknown option --version" <<<"$out" && { echo "lumarine has no --version option: skipped"; exit 77; }
    fail "lumarine --version exited with $status"
  fi
  grep -Eq "(^|[^0-9.])${version//./\\.}([^0-9.]|$)" <<<"$out" || fail "lumarine --version does not print $version"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
