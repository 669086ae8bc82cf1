#!/usr/bin/env bash
# macOS only: FTDI's D2XX 1.4.30 for a release build, from FTDI's own disk
# image (CONTRIBUTING.md, "The payload" and "Making a release"):
#
#   scripts/ftdi-d2xx.sh <folder>
#   scripts/ftdi-d2xx.sh --record <https address>
#
# With <folder>:
# 1. Takes the disk image named in payload/ftdi-d2xx.pin, from the first of:
#    the file KRAVO_FTDI_DMG (such as a downloaded workflow artifact); the
#    address KRAVO_FTDI_DMG_URL (a copy a maintainer provides, such as a
#    secret of the environment release naming it); the release asset of that
#    name under the tag release_tag= of the pin file in the repository
#    KRAVO_FTDI_RELEASE_REPO (owner/name, through `gh release download`,
#    with GH_TOKEN); FTDI's address, url= in the pin file. CI never uses the
#    last: FTDI's site has refused scripted downloads.
# 2. Checks its SHA-256 against the pinned one, whichever way it came.
# 3. Mounts it read-only and copies libftd2xx.1.4.30.dylib, ftd2xx.h and
#    WinTypes.h into <folder>, which must not exist yet.
# 4. Checks that the library is signed by FTDI's Developer ID team
#    (658CPPCMJJ) and that its own name (LC_ID_DYLIB) says 1.4.30, and shows
#    its signature and architectures.
# 5. Re-signs the library with KRAVO_SIGN_IDENTITY when the notary service
#    would refuse FTDI's signature (no secure timestamp), or when
#    KRAVO_RESIGN_FTDI=1 says the notary did. This happens here, before the
#    build, so that everything the build records about the payload describes
#    the bytes that ship.
# Any failure ends the script with exit status 1 and an empty <folder> never
# left behind; there is no fallback to the stand-in. The build then takes
# -DKRAVO_D2XX_DIR=<folder>.
#
# With --record (the workflow .github/workflows/ftdi-pin.yml): downloads the
# image from the address given, makes the checks of steps 3 and 4, prints
# its SHA-256 and the line to put in payload/ftdi-d2xx.pin, and keeps
# nothing. The pin is not consulted: it is what this records.
set -euo pipefail
cd "$(dirname "$0")/.."

pin=payload/ftdi-d2xx.pin
team=658CPPCMJJ
requirement="=anchor apple generic and certificate leaf[subject.OU] = \"$team\""
version=1.4.30
library_name=libftd2xx.$version.dylib
names=("$library_name" ftd2xx.h WinTypes.h)

die() {
  echo "ftdi-d2xx.sh: $*" >&2
  exit 1
}

usage="usage: scripts/ftdi-d2xx.sh <folder> | scripts/ftdi-d2xx.sh --record <https address>"
(($# >= 1)) || die "$usage"
mode=build
if [[ $1 == --record ]]; then
  (($# == 2)) || die "$usage"
  mode=record
  record_url=$2
  [[ $record_url == https://* ]] || die "--record takes an https address, not \"$record_url\""
else
  (($# == 1)) || die "$usage"
  out=$1
fi
[[ $(uname -s) == Darwin ]] || die "needs macOS (hdiutil, codesign, otool)"

url=$(sed -n 's/^url=//p' "$pin")
sha256=$(sed -n 's/^sha256=//p' "$pin")
release_tag=$(sed -n 's/^release_tag=//p' "$pin")
[[ $url == https://* ]] || die "$pin names no https address"
asset=${url##*/}
if [[ $mode == build ]]; then
  [[ ! -e $out ]] || die "$out exists already; give a folder that does not"
  if [[ ! $sha256 =~ ^[0-9a-f]{64}$ ]]; then
    die "$pin records no SHA-256 for FTDI's disk image (it says \"$sha256\"). A maintainer must record it (CONTRIBUTING.md, \"Making a release\"); until then no release can be built."
  fi
fi

work=$(mktemp -d)
mountpoint="$work/mnt"
cleanup() {
  if [[ -d $mountpoint ]]; then hdiutil detach -quiet "$mountpoint" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

download() {
  curl --fail --silent --show-error --location --proto '=https' --tlsv1.2 \
    --retry 3 --max-time 600 --output "$2" "$1"
}

image="$work/D2XX.dmg"
if [[ $mode == record ]]; then
  echo "FTDI's disk image: $record_url"
  download "$record_url" "$image" || die "the download failed"
elif [[ -n ${KRAVO_FTDI_DMG:-} ]]; then
  echo "FTDI's disk image: the copy at $KRAVO_FTDI_DMG"
  cp "$KRAVO_FTDI_DMG" "$image"
elif [[ -n ${KRAVO_FTDI_DMG_URL:-} ]]; then
  echo "FTDI's disk image: a maintainer's copy (KRAVO_FTDI_DMG_URL)"
  download "$KRAVO_FTDI_DMG_URL" "$image" ||
    die "the download of the maintainer's copy failed; no release without FTDI's library"
elif [[ -n ${KRAVO_FTDI_RELEASE_REPO:-} ]]; then
  [[ -n $release_tag ]] || die "$pin names no release_tag"
  echo "FTDI's disk image: the release asset $asset of $KRAVO_FTDI_RELEASE_REPO, tag $release_tag"
  gh release download "$release_tag" --repo "$KRAVO_FTDI_RELEASE_REPO" --pattern "$asset" \
    --output "$image" ||
    die "no release asset $asset under the tag $release_tag of $KRAVO_FTDI_RELEASE_REPO; a maintainer must upload FTDI's image there or set the secret MACOS_FTDI_DMG_URL (CONTRIBUTING.md, \"Making a release\")"
else
  echo "FTDI's disk image: $url"
  download "$url" "$image" || die "the download failed; no release without FTDI's library"
fi
actual=$(shasum -a 256 "$image" | sed 's/ .*//')
if [[ $mode == build ]]; then
  [[ $actual == "$sha256" ]] ||
    die "the disk image's SHA-256 is $actual, not the pinned $sha256; refusing it"
  echo "SHA-256 $actual, as pinned"
else
  echo "SHA-256 $actual"
fi

mkdir "$mountpoint"
hdiutil attach -readonly -nobrowse -noautoopen -mountpoint "$mountpoint" "$image" >/dev/null
mkdir "$work/d2xx"
for name in "${names[@]}"; do
  # Wherever FTDI put it in the image (release/build/ for the library, in
  # 1.4.30): the regular files of that name, links not followed. Copies in
  # FTDI's examples are accepted only when they are the same bytes.
  found=()
  while IFS= read -r -d '' file; do found+=("$file"); done \
    < <(find "$mountpoint" -type f -name "$name" -print0)
  ((${#found[@]} > 0)) || die "FTDI's image holds no file named $name"
  for file in "${found[@]}"; do
    echo "$name: ${file#"$mountpoint"/}"
    cmp -s "$file" "${found[0]}" || die "FTDI's image holds different files named $name"
  done
  cp "${found[0]}" "$work/d2xx/$name"
done
hdiutil detach -quiet "$mountpoint"
rmdir "$mountpoint"
chmod 0644 "$work/d2xx/ftd2xx.h" "$work/d2xx/WinTypes.h"
chmod 0755 "$work/d2xx/$library_name"

library="$work/d2xx/$library_name"
codesign --verify --strict -R "$requirement" "$library" ||
  die "$library_name is not signed by FTDI's Developer ID team ($team)"
details=$(codesign -d --verbose=2 "$library" 2>&1)
echo "$details"
echo "architectures: $(lipo -archs "$library")"

# The library's own name (LC_ID_DYLIB), in each architecture: its path and
# current version, as `otool -L` shows them first. Either must say 1.4.30.
ids=$(otool -l "$library" | awk '
  /^ *cmd / { in_id = ($2 == "LC_ID_DYLIB") }
  in_id && /^ *name / { name = $2 }
  in_id && /^ *current version / { print name " " $3; in_id = 0 }')
[[ -n $ids ]] || die "$library_name has no LC_ID_DYLIB: it is not a dynamic library"
while read -r id_name id_version; do
  echo "LC_ID_DYLIB: $id_name, current version $id_version"
  [[ ${id_name##*/} == "$library_name" || $id_version == "$version" ]] ||
    die "$library_name calls itself $id_name, current version $id_version: not $version"
done <<<"$ids"

if [[ $mode == record ]]; then
  echo
  echo "FTDI's image checked: FTDI's team ($team) signed $library_name, which is $version."
  echo "SHA-256 of the image: $actual"
  echo "The line for $pin, in place of its sha256= line:"
  echo "sha256=$actual"
  exit 0
fi

# The notary service accepts only code signed with a secure timestamp, which
# codesign shows as "Timestamp=" ("Signed Time=" is the signer's own clock).
resign=${KRAVO_RESIGN_FTDI:-0}
if ! grep -q '^Timestamp=' <<<"$details"; then
  echo "FTDI's signature carries no secure timestamp; the notary service would refuse it"
  resign=1
fi
if [[ $resign == 1 ]]; then
  if [[ -z ${KRAVO_SIGN_IDENTITY:-} ]]; then
    echo "no KRAVO_SIGN_IDENTITY: FTDI's signature stays (an ad hoc build is not notarised)"
  else
    echo "re-signing the library with $KRAVO_SIGN_IDENTITY, after the check of FTDI's team above"
    codesign --force --timestamp --sign "$KRAVO_SIGN_IDENTITY" "$library"
    codesign --verify --strict --verbose=2 "$library"
  fi
fi

for name in "${names[@]}"; do
  shasum -a 256 "$work/d2xx/$name" | sed "s|$work/d2xx/||"
done
mv "$work/d2xx" "$out"
echo "$out"
