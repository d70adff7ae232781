#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages. Runs apt-get only as root
# and only when something is missing, so that it is cheap to call before every build.
set -euo pipefail
packages=(cmake make g++ pkg-config libpng-dev zlib1g-dev libgtest-dev googletest libbenchmark-dev
          clang libclang-rt-14-dev llvm binutils file
          dpkg-dev lintian git  # dpkg-shlibdeps for the packages' dependencies, lintian to check them; the commit time
          netpbm imagemagick  # reference files for the command-line host's tests
          strace  # the order of flushes and renames in the command-line host's tests
          debootstrap zstd  # Debian roots for what this release lacks (GIMP 3) and clean installs
          man-db groff-base  # the manual page read back at 80 columns
          jq  # info --json read back as scripts read it
          python3 python3-png python3-pil  # decoders that owe nothing to libpng, for the open tests
          gimp libgimp2.0-dev fonts-dejavu-core  # the GIMP plug-in, GIMP for its tests, a font for their text layers
          liblcms2-dev)  # colour profiles that the GIMP tests embed in their files
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
