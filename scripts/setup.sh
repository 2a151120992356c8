#!/usr/bin/env bash
# Installs what Orvale needs to build, run and test on Debian 12.
# As root it runs apt-get; otherwise it prints the apt-get line and fails.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsodium-dev
  libssl-dev openssl ca-certificates
  libgtest-dev libgmock-dev
  nginx-light tinyproxy wget python3 xdg-utils time fonts-dejavu-core
  dpkg-dev file dbus-daemon
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Orvale needs these packages; run as root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
