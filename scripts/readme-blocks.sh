#!/usr/bin/env bash
# The README's command blocks for a new reader, run word for word in clean Debian systems of the
# versions that they name (scripts/debian-root.sh), so that what a reader copies works:
#
#   bash scripts/readme-blocks.sh [demo|gimp2|gimp3]...     (all three when none is named)
#
#   demo   the first block's `bash scripts/demo.sh`, in Debian 12 (the version that the sentence
#          under it names), then the README's next step as it gives it (`man -l build/lumarine.1`),
#          the bash completion that it builds, and demo.sh once more (a second run works too).
#          The block's other line, `bash scripts/test.sh`, is what CI runs on this machine.
#   gimp3  the GIMP plug-in's block for Debian 13, and
#   gimp2  the one for GIMP 2.10 and Debian 12, each in the Debian that its lead-in line names:
#          packages, configure, build, the install line; then GIMP, headless, opens a PNG through
#          the plug-in from that folder (so it lies where GIMP looks); then the remove line, after
#          which the folder is gone.
#
# Each block runs as a reader's shell would run it: its lines one after the other in one bash
# (with `set -e`), in a copy of this tree's files as a fresh clone holds them (what git tracks or
# would track, no build folders), with HOME a new empty folder (/home/reader, no XDG_CONFIG_HOME).
# The roots run as root: `sudo` there is a shim (/usr/local/bin/sudo) that runs its command as
# sudo runs one for root, and refuses options, so that a README line using one is noticed; apt
# answers its question yes (APT::Get::Assume-Yes), as the reader at a terminal does. The Debian 12
# root holds GIMP to begin with, the Debian 13 one what scripts/gimp3.sh needs: both are cached
# tarballs (debian-root.sh), unpacked afresh for each block under /var/tmp and removed after it
# passes. Needs root, like scripts/debian-root.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
case ${1:-} in -h | --help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
[ "$(id -u)" = 0 ] || { echo "scripts/readme-blocks.sh: needs root (Debian roots)" >&2; exit 1; }

say() { printf '== %s\n' "$*"; }
fail() { echo "scripts/readme-blocks.sh: $*" >&2; exit 1; }

# The lines of the Nth sh block (from 1) under the heading HEADING (a line of README.md, up to the
# next heading of its level or above); with `lead`, the last line of text before that block.
readme_block() {  # HEADING N [lead]
  awk -v heading="$1" -v n="$2" -v want="${3:-lines}" '
    function level(line) { match(line, /^#+ /); return RLENGTH - 1 }
    !inblock && /^#+ / { if (section && level($0) <= depth) exit
                         if ($0 == heading) { section = 1; depth = level($0); next } }
    !section { next }
    !inblock && /^```sh$/ { inblock = 1; count++; if (count == n && want == "lead") { print lead; exit } next }
    inblock && /^```$/ { inblock = 0; if (count == n) exit; next }
    inblock && count == n && want == "lines" { print; next }
    !inblock && NF { lead = $0 }' README.md
}

# The Debian suite of the version that a line names ("Debian 12" or "Debian 13").
suite_of() {
  case $1 in
    *"Debian 12"*) echo bookworm ;;
    *"Debian 13"*) echo trixie ;;
    *) return 1 ;;
  esac
}

# The roots, as scripts/install-recipe.sh and scripts/gimp3.sh make them (the same cache keys).
root_packages() {
  case $1 in
    bookworm) echo gimp ;;
    trixie) echo gimp libgimp-3.0-dev g++ cmake make pkg-config libpng-dev zlib1g-dev libgtest-dev python3 fonts-dejavu-core ;;
  esac
}

# A 3 x 2 grayscale PNG for GIMP to open through the plug-in.
kCheckPng=iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAAAAAC4HznGAAAAEElEQVR4nGNgYGRi4OLmAQAAWAAlcxKlRwAAAABJRU5ErkJggg==

# Runs SCRIPT (bash, read from the file) in a new root of SUITE with a copy of the tree at
# /home/reader/lumarine; the root is left in place when it fails.
run_in_root() {  # NAME SUITE SCRIPT
  local name=$1 suite=$2 script=$3
  local root
  root=/var/tmp/lumarine-readme-$(printf '%s' "$src" | sha256sum | cut -c1-12)-$name
  say "$name: a clean Debian $suite root in $root"
  # shellcheck disable=SC2046
  bash scripts/debian-root.sh make "$suite" "$root" $(root_packages "$suite")
  echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90assume-yes"
  cat >"$root/usr/local/bin/sudo" <<'SHIM'
#!/bin/sh
# The reader's sudo, in a root where everything runs as root already.
case ${1:-} in
  -*|"") echo "sudo (the README check's shim): no options here: $*" >&2; exit 2 ;;
esac
exec "$@"
SHIM
  chmod 755 "$root/usr/local/bin/sudo"
  mkdir -p "$root/home/reader/lumarine"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$root/home/reader/lumarine"
  cp "$script" "$root/root/readme-$name.sh"
  # Eight processors at most: `nproc` in the blocks' build lines counts those it may use.
  if taskset -c 0-7 bash scripts/debian-root.sh run "$root" -- bash /root/readme-"$name".sh; then
    rm -rf "$root"
    say "$name: passed"
  else
    fail "$name: the README's block failed in $root (kept; scripts/debian-root.sh run $root -- bash)"
  fi
}

# The head of each block's script: the reader's shell, and the checks that follow its lines.
script_head() {
  cat <<'HEAD'
set -euo pipefail
export HOME=/home/reader DEBIAN_FRONTEND=noninteractive
unset XDG_CONFIG_HOME
cd "$HOME/lumarine"
HEAD
}

# Appends the lines to the script, each shown before it runs.
script_lines() {  # FILE LINE...
  local file=$1 line; shift
  for line in "$@"; do
    printf 'printf "%%s\\n" %q\n%s\n' "\$ $line" "$line" >>"$file"
  done
}

block_demo() {
  local heading="# Lumarine" lead suite lines=() man_line script
  mapfile -t lines < <(readme_block "$heading" 1)
  [ ${#lines[@]} -gt 0 ] || fail "README.md has no sh block under \"$heading\""
  # The sentence after the block names the version.
  lead=$(awk '/^```$/ {after = 1; next} after && NF {print; exit}' README.md)
  suite=$(suite_of "$lead") || fail "the sentence after README.md's first block names no Debian 12 or 13: $lead"
  local demo=() line
  for line in "${lines[@]}"; do
    case $line in "bash scripts/demo.sh"*) demo+=("$line") ;; esac
  done
  [ ${#demo[@]} = 1 ] || fail "README.md's first block has no line \`bash scripts/demo.sh\`"
  # shellcheck disable=SC2016  # the backquotes are the README's, not a command
  man_line=$(grep -o '`man -l [^`]*`' README.md | head -n1 | tr -d '`')
  [ -n "$man_line" ] || fail "README.md gives no \`man -l ...\` step"
  script=$(mktemp)
  script_head >"$script"
  script_lines "$script" "${demo[0]}"
  # The manual page as the README's line shows it, kept in a file (a reader's pager is not here).
  printf 'printf "%%s\n" %q
%s >/root/man.txt
' "\$ $man_line" "$man_line" >>"$script"
  cat >>"$script" <<'CHECK'
head -n 8 /root/man.txt
grep -q "^NAME" /root/man.txt && grep -q "lumarine" /root/man.txt
test -s build/lumarine-demo.png
# The completion that the demo's build wrote, as bash loads it.
bash -c 'source build/lumarine-completion.bash && complete -p lumarine'
CHECK
  script_lines "$script" "${demo[0]}"
  run_in_root demo "$suite" "$script"
  rm -f "$script"
}

# GIMP's console for VERSION (2.10 or 3) opens the check PNG through file-lumarine.
gimp_check() {  # VERSION
  local open
  if [ "$1" = 2.10 ]; then
    open='(let* ((image (car (file-lumarine-png-load RUN-NONINTERACTIVE "/root/check.png" "check.png"))))
             (gimp-message (string-append "opened through file-lumarine: "
                                          (number->string (car (gimp-image-width image))) " x "
                                          (number->string (car (gimp-image-height image))))))'
    printf 'timeout 300 gimp-console-2.10 -i -d -f -b %q -b "(gimp-quit 0)" </dev/null >/root/gimp.log 2>&1 || true\n' "$open"
  else
    open='(let ((image (car (file-lumarine-png-load #:run-mode RUN-NONINTERACTIVE #:file "/root/check.png"))))
            (gimp-message (string-append "opened through file-lumarine: "
                                         (number->string (car (gimp-image-get-width image))) " x "
                                         (number->string (car (gimp-image-get-height image))))))'
    printf 'timeout 300 gimp-console-3.0 -i -d --batch-interpreter=plug-in-script-fu-eval --quit -b %q </dev/null >/root/gimp.log 2>&1 || true\n' "$open"
  fi
  echo 'grep -q "opened through file-lumarine: 3 x 2" /root/gimp.log || { cat /root/gimp.log; echo "GIMP did not open the PNG through the installed plug-in" >&2; exit 1; }'
  echo 'echo "GIMP opened a PNG through file-lumarine from the plug-in folder"'
}

block_gimp() {  # NAME (gimp2 or gimp3)
  local name=$1 heading="## The GIMP plug-in" version folder_version n lead suite lines=() script line
  case $name in gimp3) version=3 folder_version=3.0 ;; gimp2) version=2.10 folder_version=2.10 ;; esac
  # The block whose lead-in names the version.
  for n in 1 2 3 4; do
    lead=$(readme_block "$heading" $n lead)
    [ -n "$lead" ] || break
    if [ "$version" = 2.10 ] && [[ $lead == *"GIMP 2.10"* ]]; then break; fi
    if [ "$version" = 3 ] && [[ $lead != *"GIMP 2.10"* ]]; then break; fi
  done
  [ -n "$lead" ] || fail "README.md has no block for GIMP $version under \"$heading\""
  suite=$(suite_of "$lead") || fail "the line before README.md's GIMP $version block names no Debian 12 or 13: $lead"
  mapfile -t lines < <(readme_block "$heading" $n)
  local folder=/home/reader/.config/GIMP/$folder_version/plug-ins/file-lumarine
  script=$(mktemp)
  script_head >"$script"
  echo "echo $kCheckPng | base64 -d >/root/check.png" >>"$script"
  local installed=0 removed=0
  for line in "${lines[@]}"; do
    script_lines "$script" "$line"
    case $line in
      *"# install")
        installed=1
        {
          echo "test -x $folder/file-lumarine && test -f $folder/Lumarine.so"
          gimp_check "$version"
        } >>"$script"
        ;;
      *"# remove")
        removed=1
        echo "test ! -e $folder || { echo '$folder is still there' >&2; exit 1; }" >>"$script"
        ;;
    esac
  done
  if [ $installed != 1 ] || [ $removed != 1 ]; then
    fail "README.md's GIMP $version block has no line ending in \"# install\" and one in \"# remove\""
  fi
  run_in_root "$name" "$suite" "$script"
  rm -f "$script"
}

blocks=("$@")
[ ${#blocks[@]} -gt 0 ] || blocks=(demo gimp2 gimp3)
for block in "${blocks[@]}"; do
  case $block in
    demo) block_demo ;;
    gimp2 | gimp3) block_gimp "$block" ;;
    *) fail "unknown block '$block' (demo, gimp2, gimp3; --help)" ;;
  esac
done
say "the README's blocks ran word for word: ${blocks[*]}"
