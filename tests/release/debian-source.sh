#!/usr/bin/env bash
# What debian/ says of the tree, against the tree: the version of debian/changelog's newest entry
# is the project's (project() in CMakeLists.txt), and debian/copyright's holder and license text
# are those of LICENSE, so that neither is left behind when the other moves.
#
#   debian-source.sh SOURCE_DIR VERSION
set -euo pipefail
src=$1 version=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

entry=$(sed -n 1p "$src/debian/changelog")
[[ $entry =~ ^lumarine\ \(([^\)]*)\)\  ]] || fail "debian/changelog begins with no entry of lumarine: $entry"
[ "${BASH_REMATCH[1]}" = "$version" ] ||
  fail "debian/changelog's newest entry is ${BASH_REMATCH[1]}, the project's version is $version (add an entry: dch -v $version)"

holder=$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")
[ -n "$holder" ] || fail "LICENSE has no line \"Copyright (c) YEARS HOLDER\""
grep -qxF "Copyright: $holder" "$src/debian/copyright" || fail "debian/copyright does not name \"$holder\" as LICENSE does"
# LICENSE's text after its copyright line, as a DEP-5 field's continuation lines (" ." for an
# empty line) under "License: Expat".
license=$(sed -n '/^Copyright (c) /,$p' "$src/LICENSE" | sed 1d | sed '/./,$!d' | sed -e 's/^$/./' -e 's/^/ /')
copyright=$(awk '/^License: Expat$/ {body = 1; next} body && /^ / {print; next} body {exit}' "$src/debian/copyright")
diff -u <(echo "$license") <(echo "$copyright") ||
  fail "debian/copyright's Expat text is not LICENSE's (above)"
echo "debian/changelog is at $version; debian/copyright holds LICENSE"
