#!/usr/bin/env bash
# The Windows release files as they leave the cross build.
#
#   windows-release.sh module MODULE UNSTRIPPED OBJDUMP SOURCE_DIR BUILD_DIR
#     MODULE is stripped (no debug sections, no symbols) and names MODULE.debug, with that file's
#     CRC-32, in its .gnu_debuglink section; the debug file and UNSTRIPPED hold the debug
#     information; none of the three holds a path of the source or build folders.
#   windows-release.sh archive BUILD_DIR VERSION CPACK OBJDUMP SCRATCH
#     cpack makes Lumarine-VERSION-win32.zip; its files are the ones that its install note lists,
#     the module in it is the build's, the texts have CRLF line ends, the license texts are
#     there, and the DLLs that the note says the module needs are the ones it imports.
set -euo pipefail
step=$1
shift

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The bytes of a file as a hex string.
hex() { od -An -tx1 -v | tr -d ' \n'; }

case "$step" in
module)
  module=$1 unstripped=$2 objdump=$3 source=$4 build=$5
  debug=$module.debug
  sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}'; }
  if sections "$module" | grep '^\.debug_'; then fail "$module has debug sections"; fi
  "$objdump" -t "$module" | grep -q "no symbols" || fail "$module has a symbol table"
  for file in "$unstripped" "$debug"; do
    sections "$file" | grep -qx '\.debug_info' || fail "$file has no .debug_info"
  done

  read -r size offset < <("$objdump" -h "$module" | awk '$2 == ".gnu_debuglink" {print $3, $6}')
  [ -n "${size:-}" ] || fail "$module has no .gnu_debuglink section"
  link=$(tail -c +$((0x$offset + 1)) "$module" | head -c $((0x$size)) | hex)
  # The debug file's name, a zero byte and padding to four bytes, then its CRC-32 (little-endian,
  # the checksum that gzip's trailer carries).
  name=$(basename "$debug")
  padding=$((4 - (${#name} % 4)))
  expected=$( { printf '%s' "$name"; head -c "$padding" /dev/zero; gzip -c "$debug" | tail -c 8 | head -c 4; } | hex)
  [ "$link" = "$expected" ] || fail ".gnu_debuglink is $link, expected $expected ($name and its CRC)"

  for file in "$module" "$debug" "$unstripped"; do
    for path in "$source" "$build"; do
      if grep -qaF "$path" "$file"; then fail "$file holds the path $path"; fi
    done
  done
  echo "$module: stripped, linked to $name by name and CRC; no build paths"
  ;;
archive)
  build=$1 version=$2 cpack=$3 objdump=$4 scratch=$5
  rm -rf "$scratch"
  mkdir -p "$scratch"
  "$cpack" --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
  top=Lumarine-$version-win32
  archive=$scratch/$top.zip
  [ -f "$archive" ] || fail "no $archive: $(ls "$scratch")"

  cmake -E tar tf "$archive" | grep -v '/$' | sed "s|^$top/||" | sort >"$scratch/listing"
  mkdir "$scratch/unpacked"
  (cd "$scratch/unpacked" && cmake -E tar xf "$archive")
  dir=$scratch/unpacked/$top
  note=$dir/INSTALL.txt
  [ -f "$note" ] || fail "no INSTALL.txt in $archive"
  # The note's list: the lines after its heading "In this archive" and the rule under it, up to the
  # first empty line; the file name is each line's first word.
  tr -d '\r' <"$note" | awk '/^In this archive$/ {list = 1; getline; next} list && /^$/ {exit} list {print $1}' |
    sort >"$scratch/noted"
  [ -s "$scratch/noted" ] || fail "INSTALL.txt lists no files"
  diff -u "$scratch/noted" "$scratch/listing" || fail "the archive's files are not the ones INSTALL.txt lists"

  cmp "$dir/Lumarine.8bi" "$build/Lumarine.8bi" || fail "the archive's Lumarine.8bi is not the build's"
  for text in INSTALL.txt LICENSE.txt LICENSE-libpng.txt LICENSE-zlib.txt; do
    if tr -d '\r' <"$dir/$text" | cmp -s - "$dir/$text"; then fail "$text has no CRLF line ends"; fi
    if sed 's/\r$//' "$dir/$text" | grep -q $'\r'; then fail "$text has a CR that ends no line"; fi
  done
  grep -q "^MIT License" "$dir/LICENSE.txt" || fail "LICENSE.txt is not Lumarine's MIT license"
  grep -q "PNG Reference Library License" "$dir/LICENSE-libpng.txt" || fail "LICENSE-libpng.txt is not libpng's license"
  grep -q "Jean-loup Gailly and Mark Adler" "$dir/LICENSE-zlib.txt" &&
    grep -q "This notice may not be removed or altered" "$dir/LICENSE-zlib.txt" || fail "LICENSE-zlib.txt is not zlib's license"

  # "it uses only DLLs that come with Windows (A, B and C)": the module's imports.
  noted=$(tr -d '\r' <"$note" | tr '\n' ' ' | sed -n 's/.*DLLs that come with Windows (\([^)]*\)).*/\1/p' |
          sed 's/,\| and / /g' | tr ' ' '\n' | grep . | tr '[:upper:]' '[:lower:]' | sort)
  imported=$("$objdump" -p "$dir/Lumarine.8bi" | awk '/DLL Name:/ {print $3}' | sed 's/\.dll$//I' |
             tr '[:upper:]' '[:lower:]' | sort)
  [ -n "$noted" ] || fail "INSTALL.txt does not name the DLLs that the module uses"
  [ "$noted" = "$imported" ] || fail "INSTALL.txt names the DLLs $(echo $noted), the module imports $(echo $imported)"
  echo "$archive: $(wc -l <"$scratch/listing") files, as INSTALL.txt lists them"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
