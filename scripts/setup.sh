#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need,
# skipping those already installed. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  libgtest-dev libbenchmark-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools fonts-dejavu-core
  xvfb xdotool x11-utils imagemagick
  dbus dbus-daemon at-spi2-core python3-pyatspi
  clang libgnustep-base-dev libobjc-12-dev
  pkexec util-linux dash bash strace
  clang-tidy cppcheck libclang-rt-14-dev
  shellcheck python3-yaml
  libxml2-dev
)
# npx runs the CI workflow's schema check (scripts/check-ci.sh); a Node.js
# that brings its own npm will do.
if ! command -v npx >/dev/null; then
  packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
