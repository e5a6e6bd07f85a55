#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, as root on Debian 12, what the cross and x86-64-cpus presets need:
# qemu-user, Debian's cross compiler g++-<triple> for each target of the cross
# preset's CHAINSUM_CROSS_TARGETS, and for each target marked :suite the
# target's GoogleTest and zlib from Debian's multiarch packages.
#
# A multiarch package installs beside the host's only at the host's version
# (Multi-Arch: same). Where the archive has no such version (bookworm's
# security archive, which updated the host's zlib1g, builds no s390x), the
# target's static libz.a is taken from Debian's zlib1g-dev:<arch> package and
# put in /usr/local/lib/<triple>, where CMake looks for the target's libraries.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt_install() {
  apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "$@" >/dev/null
}

if ! command -v jq >/dev/null || ! command -v dpkg-architecture >/dev/null; then
  apt-get update -qq
  apt_install jq dpkg-dev
fi
targets=$(jq -r '.configurePresets[] | select(.name == "cross") | .cacheVariables.CHAINSUM_CROSS_TARGETS' \
  CMakePresets.json)

# i686 runs natively, with the host's 32-bit C library.
packages=(qemu-user libc6-i386)
suites=()
IFS=';' read -r -a entries <<<"$targets"
for entry in "${entries[@]}"; do
  triple=${entry%%:*}
  packages+=("g++-$triple")
  case ":$entry:" in
    *:suite:*) suites+=("$triple") ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

zlibs=() # suite targets still without zlib
for triple in "${suites[@]}"; do
  arch=$(dpkg-architecture -t "$triple" -qDEB_HOST_ARCH 2>/dev/null)
  dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  packages+=("libgtest-dev:$arch")
  installed "zlib1g-dev:$arch" || [[ -e "/usr/local/lib/$triple/libz.a" ]] || zlibs+=("$triple")
done
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]} + ${#zlibs[@]} == 0)); then
  exit 0
fi

apt-get update -qq
if ((${#missing[@]} > 0)); then
  apt_install "${missing[@]}"
fi
for triple in "${zlibs[@]}"; do
  arch=$(dpkg-architecture -t "$triple" -qDEB_HOST_ARCH 2>/dev/null)
  if apt-get install -s -qq "zlib1g-dev:$arch" >/dev/null 2>&1; then
    apt_install "zlib1g-dev:$arch"
  else
    echo "zlib1g-dev:$arch does not install beside the host's zlib1g: its libz.a goes to /usr/local/lib/$triple"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    chown _apt "$tmp" 2>/dev/null || true # apt downloads as _apt
    (cd "$tmp" && apt-get download -qq "zlib1g-dev:$arch")
    dpkg-deb -x "$tmp"/zlib1g-dev_*_"$arch".deb "$tmp/root"
    install -D -m 644 "$tmp/root/usr/lib/$triple/libz.a" "/usr/local/lib/$triple/libz.a"
    rm -rf "$tmp"
    trap - EXIT
  fi
done
