#!/usr/bin/env bash
# `cmake --install` into a scratch prefix and the uninstall target after it: the files where an
# installed lumarine (and GIMP) look for them, the installed lumarine working, and after the
# uninstall nothing of them left, nor the folders that the install made, while a folder and a file
# that were there before stay.
#
#   cmake-install.sh BUILD_DIR SCRATCH
#
# cmake --install keeps its notes (install_manifest.txt, install_folders.txt, install_destdir.txt)
# in the build folder; those of an install made by hand before are put back at the end.
set -euo pipefail
build=$1 scratch=$2
prefix=$scratch/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/saved" "$prefix/share/man" "$prefix/share/doc"
echo "not ours" >"$prefix/share/doc/other.txt"
for note in install_manifest.txt install_folders.txt install_destdir.txt; do
  [ -f "$build/$note" ] && cp -p "$build/$note" "$scratch/saved/"
done
restore() {
  for note in install_manifest.txt install_folders.txt install_destdir.txt; do
    rm -f "$build/$note"
    [ -f "$scratch/saved/$note" ] && cp -p "$scratch/saved/$note" "$build/"
  done
  return 0
}
trap restore EXIT

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "cmake --install"; }
expected=(bin/lumarine lib/lumarine/Lumarine.so share/man/man1/lumarine.1.gz share/bash-completion/completions/lumarine
          share/doc/lumarine/README.md share/doc/lumarine/LICENSE)
plug_in_folder=
if [ -x "$build/gimp-plug-ins/file-lumarine/file-lumarine" ]; then
  gimp_prefix=$(pkg-config --variable=prefix gimp-2.0)
  plug_in_folder=$(realpath -m --relative-to="$gimp_prefix" "$(pkg-config --variable=gimplibdir gimp-2.0)")/plug-ins/file-lumarine
  expected+=("$plug_in_folder/file-lumarine")
fi
for path in "${expected[@]}"; do
  [ -f "$prefix/$path" ] || fail "cmake --install put no $path under $prefix"
done
(cd "$scratch" && env -u LUMARINE_MODULE "$prefix/bin/lumarine" demo -o demo.png) >"$scratch/demo.log" 2>&1 ||
  { cat "$scratch/demo.log"; fail "the installed lumarine demo failed"; }
grep -qF "$(realpath "$prefix")/lib/lumarine/Lumarine.so" "$scratch/demo.log" || fail "the demo did not use the installed module"
if [ -n "$plug_in_folder" ]; then
  # The path that the plug-in takes from its folder to the module leads to the installed module.
  relative=$(realpath -m --relative-to=/"$plug_in_folder" /lib/lumarine/Lumarine.so)
  strings "$prefix/$plug_in_folder/file-lumarine" | grep -xF "$relative" >/dev/null || fail "file-lumarine does not look for $relative"
  [ -f "$prefix/$plug_in_folder/$relative" ] || fail "$plug_in_folder/$relative is not the installed module"
fi

cmake --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1 || { cat "$scratch/uninstall.log"; fail "uninstall"; }
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./share ./share/doc ./share/doc/other.txt ./share/man " ] ||
  fail "after the uninstall $prefix holds: $left (expected only what was there before)"
[ ! -e "$build/install_manifest.txt" ] || fail "the uninstall kept install_manifest.txt"
echo "installed into $prefix and uninstalled; what was there before is kept"
