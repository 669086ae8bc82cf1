#!/usr/bin/env bash
# macOS only: FTDI's D2XX 1.4.30 for a release build, from FTDI's own disk
# image (CONTRIBUTING.md, "The payload"):
#
#   scripts/ftdi-d2xx.sh <folder>
#
# 1. Takes the disk image named in payload/ftdi-d2xx.pin: downloaded from the
#    address pinned there, or from KRAVO_FTDI_DMG_URL (a copy a maintainer
#    provides, such as a repository secret naming it), or the file
#    KRAVO_FTDI_DMG (such as a downloaded workflow artifact).
# 2. Checks its SHA-256 against the pinned one, whichever way it came.
# 3. Mounts it read-only and copies libftd2xx.1.4.30.dylib, ftd2xx.h and
#    WinTypes.h into <folder>, which must not exist yet.
# 4. Checks that the library is signed by FTDI's Developer ID team
#    (658CPPCMJJ) and shows its signature and architectures.
# 5. Re-signs the library with KRAVO_SIGN_IDENTITY when the notary service
#    would refuse FTDI's signature (no secure timestamp), or when
#    KRAVO_RESIGN_FTDI=1 says the notary did. This happens here, before the
#    build, so that everything the build records about the payload describes
#    the bytes that ship.
#
# Any failure ends the script with exit status 1 and an empty <folder> never
# left behind; there is no fallback to the stand-in. The build then takes
# -DKRAVO_D2XX_DIR=<folder>.
set -euo pipefail
cd "$(dirname "$0")/.."

pin=payload/ftdi-d2xx.pin
team=658CPPCMJJ
requirement="=anchor apple generic and certificate leaf[subject.OU] = \"$team\""
names=(libftd2xx.1.4.30.dylib ftd2xx.h WinTypes.h)

die() {
  echo "ftdi-d2xx.sh: $*" >&2
  exit 1
}

(($# == 1)) || die "usage: scripts/ftdi-d2xx.sh <folder>"
[[ $(uname -s) == Darwin ]] || die "needs macOS (hdiutil, codesign)"
out=$1
[[ ! -e $out ]] || die "$out exists already; give a folder that does not"

url=$(sed -n 's/^url=//p' "$pin")
sha256=$(sed -n 's/^sha256=//p' "$pin")
[[ $url == https://* ]] || die "$pin names no https address"
if [[ ! $sha256 =~ ^[0-9a-f]{64}$ ]]; then
  die "$pin records no SHA-256 for FTDI's disk image (it says \"$sha256\"). A maintainer must download $url, check it and record its SHA-256 there; until then no release can be built."
fi

work=$(mktemp -d)
mountpoint="$work/mnt"
cleanup() {
  if [[ -d $mountpoint ]]; then hdiutil detach -quiet "$mountpoint" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

image="$work/D2XX.dmg"
if [[ -n ${KRAVO_FTDI_DMG:-} ]]; then
  echo "FTDI's disk image: the copy at $KRAVO_FTDI_DMG"
  cp "$KRAVO_FTDI_DMG" "$image"
else
  source_url=${KRAVO_FTDI_DMG_URL:-$url}
  if [[ $source_url == "$url" ]]; then
    echo "FTDI's disk image: $url"
  else
    echo "FTDI's disk image: a maintainer's copy (KRAVO_FTDI_DMG_URL)"
  fi
  curl --fail --silent --show-error --location --proto '=https' --tlsv1.2 \
    --retry 3 --max-time 600 --output "$image" "$source_url" ||
    die "the download failed; no release without FTDI's library"
fi
actual=$(shasum -a 256 "$image" | sed 's/ .*//')
[[ $actual == "$sha256" ]] ||
  die "the disk image's SHA-256 is $actual, not the pinned $sha256; refusing it"
echo "SHA-256 $actual, as pinned"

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
chmod 0755 "$work/d2xx/libftd2xx.1.4.30.dylib"

library="$work/d2xx/libftd2xx.1.4.30.dylib"
codesign --verify --strict -R "$requirement" "$library" ||
  die "libftd2xx.1.4.30.dylib is not signed by FTDI's Developer ID team ($team)"
details=$(codesign -d --verbose=2 "$library" 2>&1)
echo "$details"
echo "architectures: $(lipo -archs "$library")"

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
