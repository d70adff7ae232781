#!/usr/bin/env bash
# The README's Linux install recipe, run as it stands, in a clean Debian system: its lines are read
# from README.md (the sh block under "### Linux"), so that what CI runs is what a packager follows.
#
#   bash scripts/install-recipe.sh bookworm|trixie
#
# bookworm (Debian 12) builds lumarine and lumarine-gimp (GIMP 2.10), trixie (Debian 13) lumarine
# and lumarine-gimp3 (GIMP 3). The root comes from scripts/debian-root.sh (a tarball kept after the
# first time), with only GIMP or the packages of scripts/gimp3.sh in it, all of them build
# dependencies, so that the recipe's `apt-get build-dep` installs the rest from debian/control. A
# copy of the tree's files (those git knows or would add, no build folders) is built there; the
# recipe's lines run in it as root, `sudo` left off. lintian then checks the source package and
# the binaries (errors and warnings fail), and tests/release/deb-package.sh what the packages hold.
# The packages are copied out to build-debian-SUITE/.
#
# Environment: LUMARINE_RECIPE_ROOT, where the root is unpacked (default
# /var/tmp/lumarine-recipe-SUITE-HASH, by this tree's path, so that two trees do not share one);
# LUMARINE_RECIPE_JOBS, the build's parallel jobs (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
[ "$(id -u)" = 0 ] || { echo "scripts/install-recipe.sh: needs root (a Debian root to build in)" >&2; exit 1; }

say() { printf '== %s\n' "$*"; }
fail() { echo "scripts/install-recipe.sh: $*" >&2; exit 1; }

suite=${1:-}
case $suite in
  # The package lists of the roots that scripts/gimp3.sh and the tests already make, so that the
  # cached tarballs serve here too.
  bookworm) release=12 gimp_flavour=2 other_flavour=3 packages=(gimp) ;;
  trixie) release=13 gimp_flavour=3 other_flavour=2 packages=(gimp libgimp-3.0-dev g++ cmake make pkg-config libpng-dev zlib1g-dev libgtest-dev
                                                              python3 fonts-dejavu-core) ;;
  *) fail "usage: bash scripts/install-recipe.sh bookworm|trixie" ;;
esac
jobs=${LUMARINE_RECIPE_JOBS:-$(nproc)}
version=$(sed -n 's/^project(Lumarine VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in project() of CMakeLists.txt"

mapfile -t lines < <(awk '/^### Linux/ {section = 1; next} section && /^```sh$/ {block = 1; next}
                         block && /^```$/ {exit} block {print}' README.md)
[ ${#lines[@]} -gt 0 ] || fail "README.md has no sh block under \"### Linux\""

root=${LUMARINE_RECIPE_ROOT:-/var/tmp/lumarine-recipe-$suite-$(printf '%s' "$src" | sha256sum | cut -c1-12)}
say "a clean Debian $release root in $root"
bash scripts/debian-root.sh make "$suite" "$root" "${packages[@]}"
inside() { bash scripts/debian-root.sh run "$root" -- "$@"; }

work=/build/lumarine-$version
say "the tree's files in $work (in the root)"
mkdir -p "$root$work"
git ls-files -z --cached --others --exclude-standard | xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf - | tar -xf - -C "$root$work"
# The recipe's apt lines as a user at a terminal answers them; lintian, which checks its results
# (the recipe installs its own tools).
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90assume-yes"
inside sh -c 'export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -qq --no-install-recommends lintian >/dev/null'

log=$root/build/recipe-line.log
for line in "${lines[@]}"; do
  line=${line#sudo }
  say "(in the root) $line"
  status=0
  inside bash -c "cd '$work' && DEBIAN_FRONTEND=noninteractive DEB_BUILD_OPTIONS=parallel=$jobs $line" 2>&1 | tee "$log" ||
    status=${PIPESTATUS[0]}
  case $line in
  autopkgtest\ *)
    # autopkgtest ends with 2 when a test was skipped, as the other GIMP's test is here: what
    # counts is its summary, with this release's GIMP test passed.
    [ "$status" = 0 ] || [ "$status" = 2 ] || fail "autopkgtest failed ($status)"
    summary=$(sed -n '/@@@@ summary$/,$p' "$log")
    for test in "cli-round-trip +PASS" "gimp$gimp_flavour-open-export +PASS" "gimp$other_flavour-open-export +SKIP"; do
      grep -Eq "^$test" <<<"$summary" || fail "autopkgtest's summary has no line \"$test\": $summary"
    done
    if grep -E '^[a-z0-9-]+ +FAIL' <<<"$summary"; then fail "an autopkgtest test failed"; fi
    ;;
  *) [ "$status" = 0 ] || fail "the recipe's line failed ($status): $line" ;;
  esac
done
rm -f "$log"

changes=/build/lumarine_${version}_$(dpkg --print-architecture).changes
say "(in the root) lintian $changes"
# Errors and warnings fail; the informational tags are shown.
inside lintian --fail-on error,warning --display-info "$changes"
say "(in the root) what the packages hold"
cp tests/release/deb-package.sh "$root/build/deb-package.sh"
inside bash /build/deb-package.sh /build "$version" "$work"

out=$src/build-debian-$suite
rm -rf "$out"
mkdir -p "$out"
cp "$root"/build/lumarine*"_$version"* "$out/"
say "the README's Linux recipe in Debian $release: built, tested, installed and used; lintian clean ($out)"
