#!/usr/bin/env bash
# The Linux packages as a user installs them: cpack's .deb, named lumarine_VERSION_ARCH.deb, with its
# dependencies from the shared libraries, its files where an installed lumarine looks for them,
# hardened and without maintainer scripts, accepted by apt, and unpacked into a scratch root whose
# lumarine runs from anywhere; and lumarine-gimp_VERSION_ARCH.deb when the GIMP plug-in is built.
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

  # The module is a plug-in loaded by its path: no ldconfig, nor any other maintainer script.
  if dpkg-deb -I "$deb" | grep -E '^ +[0-9]+ bytes, +[0-9]+ lines +[^ ]' | grep -vE ' (control|md5sums) *$'; then
    fail "the package has maintainer scripts"
  fi

  dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/contents"
  doc=./usr/share/doc/lumarine
  expected=(./usr/bin/lumarine ./usr/lib/lumarine/Lumarine.so "$doc/README.md" "$doc/LICENSE" "$doc/cli.md"
            "$doc/copyright" "$doc/changelog.gz" ./usr/share/man/man1/lumarine.1.gz
            ./usr/share/bash-completion/completions/lumarine)
  for path in "${expected[@]}"; do
    grep -qxF "$path" "$scratch/contents" || fail "the package lacks $path"
  done
  if grep -vE '^\./(usr(/.*)?)?$' "$scratch/contents"; then fail "files outside /usr"; fi

  dpkg -x "$deb" "$root"
  for elf in "$program" "$root/usr/lib/lumarine/Lumarine.so"; do
    if readelf -S "$elf" | grep '\.debug_info' >/dev/null; then fail "$elf is not stripped"; fi
    # Hardened as Debian builds its packages: bound at load, with checked libc calls.
    case ${LUMARINE_HARDENED:-full} in
      full|relro)
        readelf -d "$elf" | grep -E 'FLAGS.*BIND_NOW|\(BIND_NOW\)' >/dev/null || fail "$elf is not linked with -z now"
        readelf -lW "$elf" | grep GNU_RELRO >/dev/null || fail "$elf has no read-only relocations (-z relro)" ;;
    esac
    if [ "${LUMARINE_HARDENED:-full}" = full ]; then
      readelf --dyn-syms -W "$elf" | grep '__[a-z]*_chk@' >/dev/null || fail "$elf calls no checked libc function (_FORTIFY_SOURCE)"
    fi
  done
  zcat "$root/usr/share/man/man1/lumarine.1.gz" | grep '^\.TH LUMARINE 1' >/dev/null || fail "lumarine.1.gz is no manual page"
  zcat "$root/${doc#./}/changelog.gz" | sed -n 1p | grep -xF "lumarine ($version) unstable; urgency=medium" >/dev/null ||
    fail "changelog.gz does not begin with the entry of $version"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$root/${doc#./}/copyright" ||
    fail "copyright is not in Debian's machine-readable form"
  bash -c 'source "$1" && complete -p lumarine' _ "$root/usr/share/bash-completion/completions/lumarine" >/dev/null ||
    fail "the completion file defines no completion for lumarine"

  # The GIMP plug-in's package, when the build has the plug-in: in GIMP's plug-in folder, and the
  # module where the plug-in looks for it, relative to its own folder.
  plug_in=$build/gimp-plug-ins/file-lumarine/file-lumarine
  if [ -x "$plug_in" ]; then
    gimp_deb=$scratch/lumarine-gimp_${version}_$(dpkg --print-architecture).deb
    [ -f "$gimp_deb" ] || fail "no $gimp_deb: $(ls "$scratch")"
    gimp_depends=$(dpkg-deb -f "$gimp_deb" Depends)
    echo "lumarine-gimp Depends: $gimp_depends"
    grep -Eq "(^|, )lumarine \(= ${version//./\\.}\)(,|$)" <<<"$gimp_depends" || fail "lumarine-gimp does not depend on lumarine $version"
    grep -Eq "(^|, )gimp( |,|$)" <<<"$gimp_depends" || fail "lumarine-gimp does not depend on gimp"
    folder=$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins/file-lumarine
    dpkg-deb -c "$gimp_deb" | awk '{print $6}' >"$scratch/gimp-contents"
    for path in ".$folder/file-lumarine" ./usr/share/doc/lumarine-gimp/copyright ./usr/share/doc/lumarine-gimp/changelog.gz; do
      grep -qxF "$path" "$scratch/gimp-contents" || fail "lumarine-gimp lacks $path"
    done
    dpkg -x "$gimp_deb" "$root"
    if readelf -S "$root$folder/file-lumarine" | grep '\.debug_info' >/dev/null; then fail "file-lumarine is not stripped"; fi
    strings "$root$folder/file-lumarine" | grep -xF "$(realpath -m --relative-to="$folder" /usr/lib/lumarine/Lumarine.so)" >/dev/null ||
      fail "file-lumarine does not look for the module at /usr/lib/lumarine/Lumarine.so"
  fi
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
