#!/usr/bin/env bash
# A clean Debian 12 root for installing the package the way a user's machine would: a minimal
# debootstrap (kept as a tarball in CACHE, with apt's downloaded packages, so that a second run
# does not fetch them again), and commands run in it with /proc, /dev, /sys and the X socket
# mounted inside a private mount namespace, so the mounts end with the command.
# Needs root.
#   clean-root.sh create ROOT CACHE     make ROOT afresh (an existing ROOT is removed first)
#   clean-root.sh run ROOT CACHE CMD... run CMD in ROOT as root; the environment is cleared
#                                       but for DISPLAY, the session bus, NO_AT_BRIDGE, ZANFO_*
#                                       and WEBKIT_*
#   clean-root.sh remove ROOT           remove ROOT
set -euo pipefail

remove_root() {
  # Never delete through a mount: refuse while anything is mounted below ROOT.
  if grep -q " $1[/ ]" /proc/mounts; then
    echo "clean-root: $1 still has mounts; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$1"
}

cmd=${1:?command}
root=${2:?root folder}
case "$cmd" in
  create)
    cache=${3:?cache folder}
    mkdir -p "$cache/archives"
    [ -e "$root" ] && remove_root "$root"
    if [ ! -f "$cache/base.tar" ]; then
      debootstrap --variant=minbase bookworm "$cache/base.tmp" http://deb.debian.org/debian >/dev/null
      tar -C "$cache/base.tmp" -cf "$cache/base.tar.tmp" .
      rm -rf --one-file-system "$cache/base.tmp"
      mv "$cache/base.tar.tmp" "$cache/base.tar"
    fi
    mkdir -p "$root"
    tar -C "$root" -xf "$cache/base.tar"
    # The same Debian sources as this machine (point releases and security updates), when it
    # has the usual file.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
      rm -f "$root/etc/apt/sources.list"
    fi
    ;;
  run)
    cache=${3:?cache folder}
    shift 3
    env_args=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
    for v in DISPLAY DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE $(compgen -e | grep -E '^(ZANFO|WEBKIT)_' || true); do
      [ -n "${!v:-}" ] && env_args+=("$v=${!v}")
    done
    exec unshare --mount --propagation private -- bash -c '
      root=$1 cache=$2; shift 2
      # The root as a mount point of its own, as on a real system: the web process sandbox
      # (bubblewrap) remounts / and fails on a plain folder.
      mount --bind "$root" "$root"
      mount -t proc proc "$root/proc"
      mount --rbind /dev "$root/dev"
      mount --rbind /sys "$root/sys"
      mkdir -p "$root/tmp/.X11-unix" "$root/var/cache/apt/archives"
      [ -d /tmp/.X11-unix ] && mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
      # The session bus, when it listens on a socket file.
      case "${DBUS_SESSION_BUS_ADDRESS:-}" in
        unix:path=*)
          bus=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
          bus=${bus%%,*}
          mkdir -p "$root$(dirname "$bus")"
          touch "$root$bus"
          mount --bind "$bus" "$root$bus"
          ;;
      esac
      mount --bind "$cache/archives" "$root/var/cache/apt/archives"
      # The session bus names its accessibility bus, whose socket folder the web process sandbox
      # binds: the same session, so the same folder.
      if [ -d "${HOME:-/root}/.cache/at-spi" ]; then
        mkdir -p "$root/root/.cache/at-spi"
        mount --bind "${HOME:-/root}/.cache/at-spi" "$root/root/.cache/at-spi"
      fi
      exec chroot "$root" env -i "$@"
    ' clean-root "$root" "$cache" "${env_args[@]}" "$@"
    ;;
  remove)
    remove_root "$root"
    ;;
  *)
    echo "clean-root: unknown command $cmd" >&2
    exit 2
    ;;
esac
