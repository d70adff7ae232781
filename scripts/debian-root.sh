#!/usr/bin/env bash
# A Debian system in a folder, for what this machine's own release lacks (GIMP 3 is in Debian 13)
# and for installing our packages somewhere clean.
#
#   debian-root.sh make SUITE ROOT PACKAGE...   ROOT holds SUITE with PACKAGEs (and their depends)
#   debian-root.sh run ROOT [--bind HOST:INSIDE]... [--] COMMAND...
#
# make: the first time, debootstrap from the machine's own Debian mirror, then apt-get install;
# the result is kept as a tarball named by a hash of the suite, the package list and kRootFormat,
# so later runs (and other clones) unpack it in seconds. The cache is $LUMARINE_ROOT_CACHE, or
# /var/cache/lumarine/roots as root, ~/.cache/lumarine/roots otherwise. ROOT is made anew.
# run: COMMAND inside ROOT, with /proc, /dev, /sys and the bound folders mounted in a mount
# namespace of its own, so that nothing stays mounted however the command ends. Needs root.
set -euo pipefail

# Raised when a change here makes roots that differ from those already kept.
kRootFormat=1

die() { echo "debian-root.sh: $*" >&2; exit 1; }

mirror() {
  # The mirror this machine installs from, so that a root needs nothing the machine cannot reach.
  local uri
  uri=$( (grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources || true; \
          grep -hs '^deb ' /etc/apt/sources.list | awk '{print "URIs: " $2}' || true) |
         awk '{print $2}' | grep -v security | head -n1)
  echo "${uri:-http://deb.debian.org/debian}"
}

cache_dir() {
  if [ -n "${LUMARINE_ROOT_CACHE:-}" ]; then echo "$LUMARINE_ROOT_CACHE"
  elif [ "$(id -u)" = 0 ]; then echo /var/cache/lumarine/roots
  else echo "${XDG_CACHE_HOME:-$HOME/.cache}/lumarine/roots"; fi
}

make_root() {
  [ $# -ge 2 ] || die "usage: debian-root.sh make SUITE ROOT PACKAGE..."
  local suite=$1 root=$2; shift 2
  [ "$(id -u)" = 0 ] || die "making a root needs root (debootstrap, chroot)"
  local sorted key cache tarball
  sorted=$(printf '%s\n' "$@" | sort -u | tr '\n' ' ')
  key=$(echo "$kRootFormat $suite $sorted" | sha256sum | cut -c1-16)
  cache=$(cache_dir)
  tarball="$cache/$suite-$key.tar.zst"
  rm -rf "$root"
  mkdir -p "$root"
  if [ -f "$tarball" ]; then
    echo "debian-root.sh: $suite root from $tarball"
    tar --zstd -xpf "$tarball" -C "$root"
    return
  fi
  command -v debootstrap >/dev/null || die "debootstrap is missing (apt-get install debootstrap)"
  command -v zstd >/dev/null || die "zstd is missing (apt-get install zstd)"
  local url
  url=$(mirror)
  echo "debian-root.sh: making a $suite root from $url (kept in $cache)"
  debootstrap --variant=minbase "$suite" "$root" "$url" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; die "debootstrap $suite failed (log: $root.debootstrap.log)"; }
  rm -f "$root.debootstrap.log"
  if [ $# -gt 0 ]; then
    run_root "$root" -- sh -c 'export DEBIAN_FRONTEND=noninteractive; apt-get update -q &&
      apt-get install -y -q --no-install-recommends "$@" && apt-get clean' sh "$@" >"$root.apt.log" 2>&1 ||
      { tail -n 30 "$root.apt.log" >&2; die "installing into the $suite root failed (log: $root.apt.log)"; }
    rm -f "$root.apt.log"
  fi
  mkdir -p "$cache"
  # Written aside and renamed, so that a run that stops half-way leaves no tarball to unpack.
  tar --zstd -cpf "$tarball.partial" -C "$root" --exclude=./proc/* --exclude=./sys/* --exclude=./dev/* .
  mv "$tarball.partial" "$tarball"
}

run_root() {
  [ $# -ge 1 ] || die "usage: debian-root.sh run ROOT [--bind HOST:INSIDE]... [--] COMMAND..."
  local root=$1; shift
  [ -d "$root/usr" ] || die "$root holds no Debian system"
  [ "$(id -u)" = 0 ] || die "running in a root needs root (mount, chroot)"
  local binds=()
  while [ $# -gt 0 ]; do
    case $1 in
      --bind) [ $# -ge 2 ] || die "--bind needs HOST:INSIDE"; binds+=("$2"); shift 2 ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  [ $# -gt 0 ] || die "no command to run in $root"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  # The mounts are made inside a private mount namespace: they end with it.
  unshare --mount --propagation private bash -s -- "$root" "${#binds[@]}" "${binds[@]}" "$@" <<'INSIDE'
set -euo pipefail
root=$1; count=$2; shift 2
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/tmp"
for ((i = 0; i < count; i++)); do
  host=${1%%:*}; inside=${1#*:}; shift
  mkdir -p "$root$inside"
  mount --bind "$host" "$root$inside"
done
exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 "$@" </dev/null
INSIDE
}

case ${1:-} in
  make) shift; make_root "$@" ;;
  run) shift; run_root "$@" ;;
  -h|--help|"") sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; [ -n "${1:-}" ] ;;
  *) die "unknown command '$1' (make or run; --help)" ;;
esac
