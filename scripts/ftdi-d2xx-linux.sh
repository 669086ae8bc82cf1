#!/usr/bin/env bash
# Linux: FTDI's D2XX for a release build, from FTDI's own tarball
# (CONTRIBUTING.md, "The payload" and "Making a release"):
#
#   scripts/ftdi-d2xx-linux.sh <folder> [--arch x86_64|aarch64]
#   scripts/ftdi-d2xx-linux.sh --record x86_64|aarch64 <https address>
#
# With <folder> (the architecture is x86_64 unless --arch says otherwise):
# 1. Takes that architecture's tarball named in payload/ftdi-d2xx-linux.pin,
#    from the first of: the file KRAVO_FTDI_TGZ (such as a downloaded
#    workflow artifact); the address KRAVO_FTDI_TGZ_URL (a copy a maintainer
#    provides, such as a secret of the environment release naming it); the
#    release asset of that name under the tag release_tag= of the pin file
#    in the repository KRAVO_FTDI_RELEASE_REPO (owner/name, through
#    `gh release download`, with GH_TOKEN); FTDI's address, <arch>.url= in
#    the pin file. CI never uses the last: FTDI's site has refused scripted
#    downloads.
# 2. Checks its SHA-256 against the pinned one, whichever way it came, and
#    refuses to go on while none is pinned.
# 3. Reads libftd2xx.so.<version>, ftd2xx.h and WinTypes.h out of it, and
#    nothing else: never through a link, never writing where an entry's name
#    points. An entry named outside the tarball (absolute, or with ..), a
#    link pointing outside it, two entries of one name, a device, a FIFO, or
#    one of the three names as a link or in a folder that is a link, refuses
#    the whole tarball. Copies of a header in FTDI's examples are accepted
#    only when they are the same bytes.
# 4. Checks the library: a 64-bit ELF shared object for the architecture,
#    whose soname is libftd2xx.so.<version> or libftd2xx.so (the names the
#    install lays, so that ldconfig adds no other link), and whose GLIBC_
#    needs (.gnu.version_r, from readelf) are all 2.35 or older, so that it
#    loads on Ubuntu 22.04 (glibc 2.35) and Debian 12 (2.36).
# 5. Puts the three files into <folder>, which must not exist yet, with one
#    rename at the end.
# Any failure ends the script with exit status 1 and no <folder>; there is
# no fallback to the stand-in. The build then takes -DKRAVO_D2XX_DIR=<folder>.
#
# With --record (the workflow .github/workflows/ftdi-pin-linux.yml):
# downloads the tarball from the address given, makes the checks of steps 3
# and 4, prints its SHA-256 and the line to put in the pin file, and keeps
# nothing. The pin's digest is not consulted: it is what this records.
set -euo pipefail
# Paths given relative to where this was started mean the same after the cd.
caller=$PWD
absolute() { if [[ $1 == /* ]]; then echo "$1"; else echo "$caller/$1"; fi; }
cd "$(dirname "$0")/.."

pin=payload/ftdi-d2xx-linux.pin
glibc_ceiling=2.35
# The three files are small (FTDI's library is well under a megabyte); a
# larger entry under one of their names is not FTDI's.
max_file_bytes=$((64 * 1024 * 1024))

die() {
  echo "ftdi-d2xx-linux.sh: $*" >&2
  exit 1
}

usage="usage: scripts/ftdi-d2xx-linux.sh <folder> [--arch x86_64|aarch64] | scripts/ftdi-d2xx-linux.sh --record x86_64|aarch64 <https address>"
(($# >= 1)) || die "$usage"
mode=build
arch=x86_64
if [[ $1 == --record ]]; then
  (($# == 3)) || die "$usage"
  mode=record
  arch=$2
  record_url=$3
  [[ $record_url == https://* ]] || die "--record takes an https address, not \"$record_url\""
else
  out=$1
  shift
  if (($# > 0)); then
    if (($# != 2)) || [[ $1 != --arch ]]; then die "$usage"; fi
    arch=$2
  fi
  [[ -n $out && $out != -* ]] || die "$usage"
  out=$(absolute "$out")
fi
# How readelf names each architecture's machine.
case $arch in
  x86_64) machine="Advanced Micro Devices X86-64" ;;
  aarch64) machine="AArch64" ;;
  *) die "no FTDI tarball is pinned for the architecture \"$arch\" (x86_64 or aarch64)" ;;
esac
for tool in python3 readelf sha256sum; do
  command -v "$tool" >/dev/null || die "needs $tool (python3, binutils, coreutils)"
done

# The value of key= in the pin file, which must be there exactly once.
pin_value() {
  awk -v key="$1" 'index($0, key "=") == 1 { value = substr($0, length(key) + 2); count++ }
    END { if (count != 1) exit 1; print value }' "$pin" ||
    die "$pin does not name $1= exactly once"
}
version=$(pin_value version)
release_tag=$(pin_value release_tag)
url=$(pin_value "$arch.url")
sha256=$(pin_value "$arch.sha256")
[[ $version =~ ^[0-9]{1,4}(\.[0-9]{1,4}){1,3}$ ]] || die "$pin names no version (\"$version\")"
[[ $url == https://* ]] || die "$pin names no https address for $arch"
asset=${url##*/}
library_name=libftd2xx.so.$version
names=("$library_name" ftd2xx.h WinTypes.h)

if [[ $mode == build ]]; then
  [[ ! -e $out && ! -L $out ]] || die "$out exists already; give a folder that does not"
  parent=$(dirname -- "$out")
  [[ -d $parent ]] || die "$parent is not a folder"
  if [[ ! $sha256 =~ ^[0-9a-f]{64}$ ]]; then
    die "$pin records no SHA-256 for FTDI's $arch tarball (it says \"$sha256\"). A maintainer must record it (CONTRIBUTING.md, \"Making a release\"); until then no Linux release can be built."
  fi
fi

work=$(mktemp -d)
stage=
cleanup() {
  rm -rf "$work"
  if [[ -n $stage ]]; then rm -rf "$stage"; fi
}
trap cleanup EXIT

download() {
  curl --fail --silent --show-error --location --proto '=https' --tlsv1.2 \
    --retry 3 --max-time 600 --output "$2" "$1"
}

tarball="$work/d2xx.tgz"
if [[ $mode == record ]]; then
  echo "FTDI's $arch tarball: $record_url"
  download "$record_url" "$tarball" || die "the download failed"
elif [[ -n ${KRAVO_FTDI_TGZ:-} ]]; then
  echo "FTDI's $arch tarball: the copy at $KRAVO_FTDI_TGZ"
  cp -- "$(absolute "$KRAVO_FTDI_TGZ")" "$tarball"
elif [[ -n ${KRAVO_FTDI_TGZ_URL:-} ]]; then
  echo "FTDI's $arch tarball: a maintainer's copy (KRAVO_FTDI_TGZ_URL)"
  download "$KRAVO_FTDI_TGZ_URL" "$tarball" ||
    die "the download of the maintainer's copy failed; no release without FTDI's library"
elif [[ -n ${KRAVO_FTDI_RELEASE_REPO:-} ]]; then
  echo "FTDI's $arch tarball: the release asset $asset of $KRAVO_FTDI_RELEASE_REPO, tag $release_tag"
  gh release download "$release_tag" --repo "$KRAVO_FTDI_RELEASE_REPO" --pattern "$asset" \
    --output "$tarball" ||
    die "no release asset $asset under the tag $release_tag of $KRAVO_FTDI_RELEASE_REPO; a maintainer must upload FTDI's tarball there or set the secret that names a copy (CONTRIBUTING.md, \"Making a release\")"
else
  echo "FTDI's $arch tarball: $url"
  download "$url" "$tarball" || die "the download failed; no release without FTDI's library"
fi
actual=$(sha256sum -- "$tarball" | sed 's/ .*//')
if [[ $mode == build ]]; then
  [[ $actual == "$sha256" ]] ||
    die "the $arch tarball's SHA-256 is $actual, not the pinned $sha256; refusing it"
  echo "SHA-256 $actual, as pinned"
else
  echo "SHA-256 $actual"
fi

# The files are read out of the archive by Python's tarfile and written here
# by this script's own open(): tar never writes, so no entry's name or link
# decides where anything lands.
if [[ $mode == build ]]; then
  stage=$(mktemp -d "$parent/.ftdi-d2xx-linux.XXXXXX")
  chmod 0755 "$stage"
  d2xx=$stage
else
  d2xx="$work/d2xx"
  mkdir "$d2xx"
fi
python3 - "$tarball" "$d2xx" "$max_file_bytes" "${names[@]}" <<'PYTHON' || die "refusing FTDI's $arch tarball"
import os
import posixpath
import sys
import tarfile

tarball, folder, max_bytes, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]


def refuse(message):
    print("ftdi-d2xx-linux.sh: " + message, file=sys.stderr)
    sys.exit(1)


def inside(path):
    """Whether a relative path names something within the archive."""
    return not path.startswith("/") and ".." not in path.split("/")


try:
    archive = tarfile.open(tarball, "r:gz")
    members = archive.getmembers()
except (tarfile.TarError, OSError, EOFError) as error:
    refuse("not a gzip tarball: %s" % error)

seen = set()
links = set()
found = {name: [] for name in names}
for member in members:
    if not inside(member.name):
        refuse("the entry %r is named outside the tarball" % member.name)
    path = posixpath.normpath(member.name)
    if path in seen:
        refuse("two entries are named %r" % path)
    seen.add(path)
    if member.issym() or member.islnk():
        # A hard link's target is an entry's name; a symbolic link's is read
        # from the link's own folder.
        base = "" if member.islnk() else posixpath.dirname(path)
        target = posixpath.normpath(posixpath.join(base, member.linkname))
        if member.linkname.startswith("/") or target == ".." or target.startswith("../"):
            refuse("the link %r points outside the tarball (%r)" % (path, member.linkname))
        links.add(path)
    elif not (member.isreg() or member.isdir()):
        refuse("the entry %r is neither a file, a folder nor a link" % path)
    name = posixpath.basename(path)
    if name in found:
        if not member.isreg():
            refuse("%r is not a regular file (a link or a folder)" % path)
        if member.size > max_bytes:
            refuse("%r is %d bytes, too large for FTDI's %s" % (path, member.size, name))
        found[name].append((path, member))

for name in names:
    if not found[name]:
        refuse("the tarball holds no file named %s" % name)
    contents = None
    for path, member in found[name]:
        parent = posixpath.dirname(path)
        while parent not in ("", "."):
            if parent in links:
                refuse("%r is in %r, which is a link" % (path, parent))
            parent = posixpath.dirname(parent)
        data = archive.extractfile(member).read()
        if len(data) != member.size:
            refuse("%r is cut short" % path)
        print("%s: %s" % (name, path))
        if contents is None:
            contents = data
        elif data != contents:
            refuse("the tarball holds different files named %s" % name)
    descriptor = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "wb") as output:
        output.write(contents)
PYTHON
chmod 0644 "$d2xx/ftd2xx.h" "$d2xx/WinTypes.h"
chmod 0755 "$d2xx/$library_name"

# The library itself, as the loader will see it.
library="$d2xx/$library_name"
header=$(LC_ALL=C readelf -h -- "$library" 2>&1) || die "$library_name is not an ELF file: $header"
field() { sed -n "s/^ *$1: *//p" <<<"$header"; }
[[ $(field Class) == ELF64 ]] || die "$library_name is not a 64-bit ELF object ($(field Class))"
[[ $(field Type) == DYN* ]] || die "$library_name is not a shared object ($(field Type))"
found_machine=$(field Machine)
[[ $found_machine == "$machine" ]] ||
  die "$library_name is built for \"$found_machine\", not $arch (\"$machine\")"
echo "ELF: 64-bit shared object, $found_machine"

dynamic=$(LC_ALL=C readelf -d -W -- "$library") || die "readelf cannot read $library_name's dynamic section"
soname=$(sed -n 's/.*(SONAME) *Library soname: \[\(.*\)\]$/\1/p' <<<"$dynamic")
[[ $soname == "$library_name" || $soname == libftd2xx.so ]] ||
  die "$library_name calls itself \"$soname\"; the install lays only $library_name and libftd2xx.so"
echo "soname: $soname"
echo "needs: $(sed -n 's/.*(NEEDED) *Shared library: \[\(.*\)\]$/\1/p' <<<"$dynamic" | paste -sd ' ' -)"

# Whether the version $1 is no newer than $2, number by number (2.4 is
# older than 2.35).
version_at_most() {
  local -a a b
  local i x y
  IFS=. read -ra a <<<"$1"
  IFS=. read -ra b <<<"$2"
  for ((i = 0; i < ${#a[@]} || i < ${#b[@]}; i++)); do
    x=$((10#${a[i]:-0}))
    y=$((10#${b[i]:-0}))
    ((x < y)) && return 0
    ((x > y)) && return 1
  done
  return 0
}

# The versions named in .gnu.version_r (what the library needs), not those
# it defines nor the per-symbol table that readelf -V also prints.
versions=$(LC_ALL=C readelf -V -W -- "$library") || die "readelf cannot read $library_name's versions"
needs=$(awk '/^Version needs section / { inside = 1; next }
  inside && /^$/ { inside = 0 }
  inside && match($0, /Name: [^ ]+/) { print substr($0, RSTART + 6, RLENGTH - 6) }' <<<"$versions")
highest=
while read -r need; do
  [[ $need == GLIBC_* ]] || continue
  number=${need#GLIBC_}
  [[ $number =~ ^[0-9]{1,6}(\.[0-9]{1,6}){1,3}$ ]] ||
    die "$library_name needs $need, which is no glibc release; refusing it"
  version_at_most "$number" "$glibc_ceiling" ||
    die "$library_name needs $need, newer than glibc $glibc_ceiling (Ubuntu 22.04; Debian 12 has 2.36); refusing it"
  if [[ -z $highest ]] || ! version_at_most "$number" "$highest"; then highest=$number; fi
done <<<"$needs"
if [[ -n $highest ]]; then
  echo "glibc: needs GLIBC_$highest at most, no newer than $glibc_ceiling"
else
  echo "glibc: needs no versioned glibc symbol"
fi

if [[ $mode == record ]]; then
  echo
  echo "FTDI's $arch tarball checked: $library_name, a shared object for $arch needing glibc $glibc_ceiling or older."
  echo "SHA-256 of the tarball: $actual"
  echo "The line for $pin, in place of its $arch.sha256= line:"
  echo "$arch.sha256=$actual"
  exit 0
fi

for name in "${names[@]}"; do
  sha256sum -- "$d2xx/$name" | sed "s|$d2xx/||"
done
[[ ! -e $out && ! -L $out ]] || die "$out appeared while this ran; leaving it alone"
mv -T -- "$stage" "$out"
stage=
echo "$out"
