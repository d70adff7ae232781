#!/usr/bin/env bash
# The README's Linux install recipe, run as it stands: its lines are read from README.md (the sh
# block under "### Linux"), so that what CI runs is what a reader follows. The build lines run
# here, and fail on any warning of the compiler or CMake. lintian then checks the packages. The
# install lines (`sudo apt install ...`) run, as root, so without sudo, in a clean Debian 12 system
# with GIMP (scripts/debian-root.sh), so that this machine is left as it was; there the installed
# lumarine runs its demo, and GIMP, headless, opens a PNG through the installed plug-in and exports
# it again with its own PNG plug-in, pixel for pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
[ "$(id -u)" = 0 ] || { echo "scripts/install-recipe.sh: needs root (a Debian root to install into)" >&2; exit 1; }

say() { printf '== %s\n' "$*"; }
fail() { echo "scripts/install-recipe.sh: $*" >&2; exit 1; }

mapfile -t lines < <(awk '/^### Linux/ {section = 1; next} section && /^```sh$/ {block = 1; next}
                         block && /^```$/ {exit} block {print}' README.md)
[ ${#lines[@]} -gt 0 ] || fail "README.md has no sh block under \"### Linux\""

build_log=$(mktemp)
installs=()
for line in "${lines[@]}"; do
  case $line in
  sudo\ *) installs+=("${line#sudo }") ;;
  *)
    say "$line"
    bash -c "$line" 2>&1 | tee -a "$build_log"
    ;;
  esac
done
if grep -E 'warning:|CMake Warning' "$build_log"; then fail "the recipe's build warns (above)"; fi
rm -f "$build_log"

debs=(build-release/*.deb)
[ -f "${debs[0]}" ] || fail "the recipe made no package in build-release/"
say "lintian ${debs[*]}"
# Errors and warnings fail; the informational tags are shown.
lintian --fail-on error,warning --display-info "${debs[@]}"

root=$src/build-release/clean-root
say "a clean Debian 12 root with GIMP in $root"
bash scripts/debian-root.sh make bookworm "$root" gimp
# The recipe's apt lines as a user at a terminal answers them.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90assume-yes"
mkdir -p "$root/src"
for line in "${installs[@]}"; do
  say "(in the root) $line"
  bash scripts/debian-root.sh run "$root" --bind "$src:/src" -- bash -c "cd /src && DEBIAN_FRONTEND=noninteractive $line"
done

say "(in the root) the installed lumarine and GIMP plug-in"
# debian-root.sh reads its own script from its standard input: this one goes in as a file.
cat >"$root/root/installed-check.sh" <<'INSIDE'
set -euo pipefail
work=$(mktemp -d)
cd "$work"
lumarine demo -o demo.png | tee demo.log
grep -q "module   /usr/lib/lumarine/Lumarine.so" demo.log
lumarine open demo.png -o original.pam
# GIMP opens the file through file-lumarine (which finds the installed module by itself) and
# writes it back with GIMP's own PNG plug-in.
gimp-console-2.10 -i -d -f -b "(let* ((image (car (file-lumarine-png-load RUN-NONINTERACTIVE \"$work/demo.png\" \"demo.png\")))
                                      (layer (car (gimp-image-get-active-drawable image))))
                                 (file-png-save-defaults RUN-NONINTERACTIVE image layer \"$work/through-gimp.png\" \"through-gimp.png\"))" \
  -b "(gimp-quit 0)" </dev/null >gimp.log 2>&1 || { cat gimp.log; exit 1; }
[ -s through-gimp.png ] || { cat gimp.log; echo "GIMP wrote no through-gimp.png" >&2; exit 1; }
lumarine open through-gimp.png -o through-gimp.pam
cmp original.pam through-gimp.pam
echo "GIMP opened demo.png through the installed file-lumarine: the same pixels"
INSIDE
bash scripts/debian-root.sh run "$root" -- bash /root/installed-check.sh
say "the README's Linux recipe: built, checked by lintian, installed and used in a clean Debian 12"
