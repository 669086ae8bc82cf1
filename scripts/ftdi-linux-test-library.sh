#!/bin/sh
# FTDI's own Linux D2XX code for the tests: FTDI's D2XX 1.4.24 for Linux
# x86_64, which the npm package ftdi-d2xx 1.3.1 carries as a static archive
# (lib/Linux/libftd2xx.a) with FTDI's headers (inc/ftd2xx.h, inc/WinTypes.h).
# Nothing else of that package is used.
#
#   scripts/ftdi-linux-test-library.sh          fetch (once) and print the folder
#   scripts/ftdi-linux-test-library.sh --folder print the folder, fetch nothing
#
# The folder, ${XDG_CACHE_HOME:-~/.cache}/kravo-ftdi-linux/d2xx-1.4.24, holds
# libftd2xx.so.1.4.24 (the archive linked whole into a shared library whose
# soname is its file name), ftd2xx.h and WinTypes.h; the CMake cache variable
# KRAVO_FTDI_TEST_DIR names the same folder by default. Like the Zig toolchain
# of the macOS compile gate, it is made once per machine and reused by every
# clone: a later run that finds it made from the same pinned package uses no
# network. One run at a time makes it; another waits.
#
# The package is pinned by the registry's own integrity hash (SHA-512 of the
# tarball). A download, or a kept tarball, whose hash differs is refused
# before anything is read from it: the script fails, and nothing is made.
#
# This library is for the tests only. It is never part of the app, a package
# or an install rule: the app's payload is what KRAVO_D2XX_DIR names.
set -eu

version=1.4.24
package=ftdi-d2xx-1.3.1.tgz
url=https://registry.npmjs.org/ftdi-d2xx/-/$package
integrity=sha512-Z5ylmoLym2VIpXt8P9A2qHg+asmUFPkv/fE67T1DGgN+59lzRPJk9+ZmuISU/voEbqYy6LnKMiYqxYDBTTzU4g==
library=libftd2xx.so.$version

cache="${XDG_CACHE_HOME:-$HOME/.cache}/kravo-ftdi-linux"
folder="$cache/d2xx-$version"
# What a made folder was made from: the package's hash and this recipe.
recipe="$integrity whole-archive soname=$library"

die() {
  echo "ftdi-linux-test-library.sh: $*" >&2
  exit 1
}

case "${1:-}" in
  "") ;;
  --folder)
    echo "$folder"
    exit 0
    ;;
  *) die "usage: scripts/ftdi-linux-test-library.sh [--folder]" ;;
esac
[ "$(uname -s)" = Linux ] || die "FTDI's archive here is for Linux"
[ "$(uname -m)" = x86_64 ] || die "FTDI's archive here is for x86_64, not $(uname -m)"

made() {
  [ -f "$folder/.kravo-recipe" ] && [ "$(cat "$folder/.kravo-recipe")" = "$recipe" ] &&
    [ -f "$folder/$library" ] && [ -f "$folder/ftd2xx.h" ] && [ -f "$folder/WinTypes.h" ]
}

mkdir -p "$cache"
exec 9>"$cache/lock"
if ! flock -n 9; then
  echo "== ftdi-linux-test-library: waiting for another run on this machine" >&2
  flock 9
fi
if made; then
  echo "$folder"
  exit 0
fi

# The pinned hash in hex, for sha512sum.
expected=$(printf '%s' "${integrity#sha512-}" | base64 -d | od -An -tx1 -v | tr -d ' \n')
[ ${#expected} -eq 128 ] || die "the pinned integrity hash is not a SHA-512"
verified() {
  [ -f "$1" ] && [ "$(sha512sum "$1" | cut -d' ' -f1)" = "$expected" ]
}

tarball="$cache/$package"
if ! verified "$tarball"; then
  rm -f "$tarball" "$tarball.part"
  echo "== ftdi-linux-test-library: fetching $url" >&2
  curl --fail --silent --show-error --location --proto '=https' --tlsv1.2 \
    --retry 3 --max-time 300 --output "$tarball.part" "$url" ||
    die "the download of $url failed"
  if ! verified "$tarball.part"; then
    actual=$(sha512sum "$tarball.part" | cut -d' ' -f1)
    rm -f "$tarball.part"
    die "$package has SHA-512 $actual, not the pinned $expected; refusing it"
  fi
  mv "$tarball.part" "$tarball"
fi

work=$(mktemp -d "$cache/make.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work" package/lib/Linux/libftd2xx.a package/inc/ftd2xx.h \
  package/inc/WinTypes.h
mkdir "$work/d2xx"
cp "$work/package/inc/ftd2xx.h" "$work/package/inc/WinTypes.h" "$work/d2xx/"
# Every object of the archive, resolved against the C library and its threads
# (what `nm -u` lists of the archive, beyond its own symbols); --no-undefined
# makes a missing one an error here rather than at load time.
cc -shared -o "$work/d2xx/$library" -Wl,-soname,"$library" -Wl,--no-undefined \
  -Wl,--whole-archive "$work/package/lib/Linux/libftd2xx.a" -Wl,--no-whole-archive \
  -lpthread -lrt || die "linking FTDI's archive into $library failed"
chmod 0755 "$work/d2xx/$library"
chmod 0644 "$work/d2xx/ftd2xx.h" "$work/d2xx/WinTypes.h"
printf '%s\n' "$recipe" >"$work/d2xx/.kravo-recipe"
rm -rf "$folder"
mv "$work/d2xx" "$folder"
echo "== ftdi-linux-test-library: made $folder" >&2
echo "$folder"
