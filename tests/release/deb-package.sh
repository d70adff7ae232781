#!/usr/bin/env bash
# The Debian packages that dpkg-buildpackage made from debian/, checked as a user gets them:
# lumarine_VERSION_ARCH.deb and the plug-in package of the GIMP that the release has
# (lumarine-gimp for GIMP 2.10, lumarine-gimp3 for GIMP 3), each holding exactly the files that
# `cmake --install` puts in place plus its copyright file and changelog; their dependencies from
# the shared libraries; hardened, stripped, without maintainer scripts.
#
#   deb-package.sh DEB_DIR VERSION SOURCE_DIR
#
# Run where the packages were built (scripts/install-recipe.sh runs it in the Debian root).
set -euo pipefail
dir=$1 version=$2 src=$3
arch=$(dpkg --print-architecture)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files (not the folders) of a package, sorted, against the list given.
same_files() {
  local deb=$1; shift
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$scratch/got"
  printf '%s\n' "$@" | sort >"$scratch/want"
  diff -u "$scratch/want" "$scratch/got" >"$scratch/diff" || { cat "$scratch/diff"; fail "$(basename "$deb") holds other files than these"; }
}

# The module is a plug-in loaded by its path: no ldconfig, nor any other maintainer script.
no_scripts() {
  if dpkg-deb -I "$1" | grep -E '^ +[0-9]+ bytes, +[0-9]+ lines +[^ ]' | grep -vE ' (control|md5sums) *$'; then
    fail "$(basename "$1") has maintainer scripts"
  fi
}

# Stripped (the debug information is in the -dbgsym package), bound at load under read-only
# relocations, with checked libc calls.
hardened() {
  local elf=$1
  if readelf -S "$elf" | grep '\.debug_info' >/dev/null; then fail "$elf is not stripped"; fi
  readelf -d "$elf" | grep -E 'FLAGS.*BIND_NOW|\(BIND_NOW\)' >/dev/null || fail "$elf is not linked with -z now"
  readelf -lW "$elf" | grep GNU_RELRO >/dev/null || fail "$elf has no read-only relocations (-z relro)"
  readelf --dyn-syms -W "$elf" | grep '__[a-z]*_chk@' >/dev/null || fail "$elf calls no checked libc function (_FORTIFY_SOURCE)"
}

deb=$dir/lumarine_${version}_$arch.deb
[ -f "$deb" ] || fail "no $deb: $(ls "$dir")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "lumarine Depends: $depends"
# libpng16-16 is libpng16-16t64 in Debian 13 (64-bit time).
for package in 'libpng16-16(t64)?' libc6 zlib1g; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
no_scripts "$deb"
doc=./usr/share/doc/lumarine
docs=()
for file in "$src"/docs/*.md; do docs+=("$doc/$(basename "$file")"); done
same_files "$deb" ./usr/bin/lumarine ./usr/lib/lumarine/Lumarine.so ./usr/share/man/man1/lumarine.1.gz \
  ./usr/share/bash-completion/completions/lumarine "$doc/README.md" "$doc/LICENSE" "$doc/copyright" \
  "$doc/changelog.gz" "${docs[@]}"
root=$scratch/root
dpkg -x "$deb" "$root"
hardened "$root/usr/bin/lumarine"
hardened "$root/usr/lib/lumarine/Lumarine.so"
zcat "$root/usr/share/man/man1/lumarine.1.gz" | grep '^\.TH LUMARINE 1' >/dev/null || fail "lumarine.1.gz is no manual page"
zcat "$root/${doc#./}/changelog.gz" | sed -n 1p | grep -xF "lumarine ($version) unstable; urgency=medium" >/dev/null ||
  fail "changelog.gz does not begin with the entry of $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$root/${doc#./}/copyright" ||
  fail "copyright is not in Debian's machine-readable form"
bash -c 'source "$1" && complete -p lumarine' _ "$root/usr/share/bash-completion/completions/lumarine" >/dev/null ||
  fail "the completion file defines no completion for lumarine"

# The plug-in package: in GIMP's plug-in folder, looking for the module where lumarine puts it.
plug_ins=0
for flavour in gimp-2.0:lumarine-gimp:2.10 gimp-3.0:lumarine-gimp3:3.0; do
  IFS=: read -r gimp package gimp_version <<<"$flavour"
  gimp_deb=$dir/${package}_${version}_$arch.deb
  pkg-config --exists "$gimp" || { [ ! -f "$gimp_deb" ] || fail "$gimp_deb is built without $gimp"; continue; }
  [ -f "$gimp_deb" ] || fail "no $gimp_deb: $(ls "$dir")"
  plug_ins=$((plug_ins + 1))
  gimp_depends=$(dpkg-deb -f "$gimp_deb" Depends)
  echo "$package Depends: $gimp_depends"
  grep -Eq "(^|, )lumarine \(= ${version//./\\.}\)(,|$)" <<<"$gimp_depends" || fail "$package does not depend on lumarine $version"
  grep -Eq "(^|, )gimp \(>= ${gimp_version//./\\.}\)(,|$)" <<<"$gimp_depends" || fail "$package does not depend on gimp (>= $gimp_version)"
  no_scripts "$gimp_deb"
  folder=$(pkg-config --variable=gimplibdir "$gimp")/plug-ins/file-lumarine
  same_files "$gimp_deb" ".$folder/file-lumarine" "./usr/share/doc/$package/copyright" "./usr/share/doc/$package/changelog.gz"
  dpkg -x "$gimp_deb" "$root"
  hardened "$root$folder/file-lumarine"
  strings "$root$folder/file-lumarine" | grep -xF "$(realpath -m --relative-to="$folder" /usr/lib/lumarine/Lumarine.so)" >/dev/null ||
    fail "$package's file-lumarine does not look for the module at /usr/lib/lumarine/Lumarine.so"
done
[ "$plug_ins" -gt 0 ] || fail "no GIMP plug-in package: the build found no GIMP development files"
echo "the packages in $dir hold what cmake --install puts in place, hardened and stripped"
