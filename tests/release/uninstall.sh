#!/usr/bin/env bash
# The uninstall target against the places it must and must not touch:
#   destdir      DESTDIR=D cmake --install, then DESTDIR=D uninstall: our files in D gone, the
#                folders that the install made gone, a file that was in D before kept
#   elsewhere    the same install, then the uninstall without DESTDIR and with another one: both
#                fail and remove nothing, neither in D nor at the same names outside it
#   package      an install over files that a Debian package owns (a dpkg database of its own,
#                DPKG_ADMINDIR): those are kept and named, the rest removed, and the uninstall fails
#   gone         every installed file removed by hand before: the uninstall fails (it removed nothing)
#
#   uninstall.sh BUILD_DIR SCRATCH
#
# cmake --install keeps its notes in the build folder; those of an install made by hand before
# are put back at the end.
set -euo pipefail
build=$1 scratch=$2
notes=(install_manifest.txt install_folders.txt install_destdir.txt)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/saved"
for note in "${notes[@]}"; do
  [ -f "$build/$note" ] && cp -p "$build/$note" "$scratch/saved/"
done
restore() {
  for note in "${notes[@]}"; do
    rm -f "$build/$note"
    [ -f "$scratch/saved/$note" ] && cp -p "$scratch/saved/$note" "$build/"
  done
  return 0
}
trap restore EXIT

forget() { for note in "${notes[@]}"; do rm -f "$build/$note"; done; }
install_into() {  # PREFIX [DESTDIR]
  forget
  DESTDIR=${2:-} cmake --install "$build" --prefix "$1" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "cmake --install --prefix $1 (DESTDIR=${2:-})"; }
}
# Runs the uninstall target with the environment given as NAME=VALUE words; its output in $log.
log=$scratch/uninstall.log
uninstall() { env "$@" cmake --build "$build" --target uninstall >"$log" 2>&1; }
# CMake wraps its messages: the log read as one line.
said() { tr -s ' \n' '  ' <"$log" | grep -qF "$1"; }
files_under() { (cd "$1" && find . -mindepth 1 ! -type d | sort); }

prefix=$scratch/prefix
stage=$scratch/stage

# ---- destdir ----
mkdir -p "$stage"
echo "not ours" >"$stage/other.txt"
install_into "$prefix" "$stage"
[ -x "$stage$prefix/bin/lumarine" ] || fail "destdir: DESTDIR=$stage put no $stage$prefix/bin/lumarine"
[ ! -e "$prefix" ] || fail "destdir: the install wrote outside DESTDIR ($prefix)"
uninstall -u DESTDIR DESTDIR="$stage" || { cat "$log"; fail "destdir: the uninstall with DESTDIR=$stage failed"; }
left=$(cd "$stage" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./other.txt " ] || fail "destdir: after the uninstall $stage holds: $left (expected only other.txt)"
[ ! -e "$build/install_manifest.txt" ] || fail "destdir: the uninstall kept install_manifest.txt"

# ---- elsewhere ----
install_into "$prefix" "$stage"
installed=$(files_under "$stage$prefix")
# The same names outside the stage, where a uninstall that ignored DESTDIR would remove them.
mkdir -p "$prefix" && cp -a "$stage$prefix/." "$prefix/"
for env in "-u DESTDIR" "DESTDIR=$scratch/another"; do
  # shellcheck disable=SC2086
  if uninstall $env; then cat "$log"; fail "elsewhere: the uninstall ($env) succeeded after an install into $stage"; fi
  said "with DESTDIR=$stage;" || { cat "$log"; fail "elsewhere: the uninstall ($env) does not name the install's DESTDIR"; }
  [ "$(files_under "$stage$prefix")" = "$installed" ] || fail "elsewhere: the uninstall ($env) removed files in $stage"
  [ "$(files_under "$prefix")" = "$installed" ] || fail "elsewhere: the uninstall ($env) removed files in $prefix"
done
uninstall -u DESTDIR DESTDIR="$stage/" || { cat "$log"; fail "elsewhere: the uninstall with DESTDIR=$stage/ failed"; }
rm -rf "$prefix" "$stage"

# ---- package ----
install_into "$prefix"
owned=$prefix/bin/lumarine
admin=$scratch/dpkg
mkdir -p "$admin/info" "$admin/updates"
touch "$admin/available"
printf 'Package: lumarine\nStatus: install ok installed\nArchitecture: amd64\nVersion: 0.8\nMaintainer: Lumarine developers <lumarine@example.org>\nDescription: test\n\n' >"$admin/status"
{
  echo /.
  d=$(dirname "$owned")
  while [ "$d" != / ]; do echo "$d"; d=$(dirname "$d"); done | tac
  echo "$owned"
} >"$admin/info/lumarine.list"
DPKG_ADMINDIR=$admin dpkg-query -S "$owned" >/dev/null 2>&1 || fail "package: the test's dpkg database does not own $owned"
if uninstall -u DESTDIR DPKG_ADMINDIR="$admin"; then cat "$log"; fail "package: the uninstall succeeded while keeping $owned"; fi
[ -f "$owned" ] || fail "package: the uninstall removed $owned, which the package lumarine owns"
said "Keeping $owned: it belongs to the package lumarine" || { cat "$log"; fail "package: the uninstall does not say why it kept $owned"; }
left=$(files_under "$prefix" | tr '\n' ' ')
[ "$left" = "./bin/lumarine " ] || fail "package: after the uninstall $prefix holds: $left (expected only bin/lumarine)"
rm -rf "$prefix" "$admin"

# ---- gone ----
install_into "$prefix"
find "$prefix" ! -type d -delete
if uninstall -u DESTDIR; then cat "$log"; fail "gone: the uninstall succeeded with none of the installed files there"; fi
said "nothing removed" || { cat "$log"; fail "gone: the uninstall does not say that it removed nothing"; }
rm -rf "$prefix"

echo "uninstall: DESTDIR honoured, another DESTDIR refused, package files kept, nothing found told"
