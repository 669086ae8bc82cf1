#!/usr/bin/env bash
# macOS only: turns the built bundle into what ships. Each stage is one
# workflow step (.github/workflows/ci.yml) and can be run by hand the same way
# (CONTRIBUTING.md, "Building on a Mac"):
#
#   scripts/macos-package.sh deploy        Qt's frameworks and plugins into the bundle (macdeployqt)
#   scripts/macos-package.sh sign          sign helpers first, the bundle last; verify; show entitlements
#   scripts/macos-package.sh lipo          every program and library holds each architecture built
#   scripts/macos-package.sh smoke         start both programs from the signed bundle
#   scripts/macos-package.sh notarize-app  notarise the signed app and staple it
#   scripts/macos-package.sh dmg           the disk image: the app, a link to /Applications, the notices
#   scripts/macos-package.sh pkg           the installer package and the uninstaller package
#   scripts/macos-package.sh notarize-dist notarise the disk image and both packages, staple them
#   scripts/macos-package.sh gatekeeper    what Gatekeeper says of the app, the image and the packages
#
# The stages run in that order (scripts/check-ci.sh holds the workflow to
# it): the disk image and the packages are made from the notarised app, and
# are notarised themselves before Gatekeeper is asked.
#
# A build that carries the stand-in payload (no KRAVO_D2XX_DIR) names what it
# makes ...-standin (KRAVO-USB-drivers-<version>-standin.dmg and .pkg,
# KRAVO-USB-drivers-uninstall-<version>-standin.pkg). Those packages are for
# the hosted install check only and never a release: their postinstall lays
# the stand-in library, which replaces an older FTDI library.
#
# KRAVO_BUILD_DIR: the build directory (default build, as the macos preset).
# KRAVO_SIGN_IDENTITY: a signing identity in the keychain ("Developer ID
#   Application: ..."). With one, code is signed for the hardened runtime with
#   a secure timestamp. Without, it is signed ad hoc and without the hardened
#   runtime: under it an ad hoc app refuses its own bundled Qt frameworks
#   ("different Team IDs"), although codesign --verify passes.
# KRAVO_INSTALLER_IDENTITY: optional "Developer ID Installer: ..." for the .pkg.
# MACOS_NOTARY_KEY (the App Store Connect API key's .p8 text, or that text in
# base64), MACOS_NOTARY_KEY_ID, MACOS_NOTARY_ISSUER: with all three, the
# notarize stages run; without, they say so and skip, and so does the
# gatekeeper stage, which checks only what carries a notarisation ticket.
# macdeployqt must be on PATH (Qt's bin directory).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KRAVO_BUILD_DIR:-build}
name="KRAVO USB drivers"
app="$build/$name.app"
out="$build/dist"
packaging=packaging/macos
identity=${KRAVO_SIGN_IDENTITY:-}
bundle_id=com.kravo.usb-drivers
# The oldest macOS the app runs on (Info.plist.in, the macos presets); the
# distributions in packaging/macos say the same.
min_os=10.14
# Every stage, in the order they run.
stages=(deploy sign lipo smoke notarize-app dmg pkg notarize-dist gatekeeper)

die() {
  echo "macos-package.sh: $*" >&2
  exit 1
}

version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"
}

# "ftdi" or "stand-in", as the build recorded it for kravo-drivers.
payload_kind() {
  local header="$build/generated/payload_origin_build.h"
  [[ -f $header ]] || die "no $header; build first"
  if grep -q '^#define KRAVO_PAYLOAD_IS_STANDIN 0$' "$header"; then
    echo ftdi
  else
    echo stand-in
  fi
}

# build/dist/KRAVO-USB-drivers-<version>, with -standin for a stand-in build.
artifact_base() {
  local base kind
  kind=$(payload_kind)
  base="$out/KRAVO-USB-drivers-$(version)"
  [[ $kind == ftdi ]] || base+=-standin
  echo "$base"
}

# build/dist/KRAVO-USB-drivers-uninstall-<version>.pkg, likewise.
uninstaller_path() {
  local path
  path="$out/KRAVO-USB-drivers-uninstall-$(version)"
  [[ $(payload_kind) == ftdi ]] || path+=-standin
  echo "$path.pkg"
}

# The architectures the build was configured for, space-separated.
built_architectures() {
  local archs
  archs=$(sed -n 's/^CMAKE_OSX_ARCHITECTURES:[A-Z]*=//p' "$build/CMakeCache.txt")
  [[ -n $archs ]] || die "the build names no CMAKE_OSX_ARCHITECTURES"
  echo "${archs//;/ }"
}

# Fails unless each Mach-O file given holds every built architecture; prints
# what each holds.
check_architectures() {
  local file archs arch missing=0 expected
  expected=$(built_architectures)
  for file in "$@"; do
    archs=$(lipo -archs "$file")
    echo "$archs: $file"
    for arch in $expected; do
      if [[ " $archs " != *" $arch "* ]]; then
        echo "  missing $arch" >&2
        missing=1
      fi
    done
  done
  ((missing == 0)) || die "code above lacks an architecture that was built"
}

notary_configured() {
  [[ -n ${MACOS_NOTARY_KEY:-} && -n ${MACOS_NOTARY_KEY_ID:-} && -n ${MACOS_NOTARY_ISSUER:-} ]]
}

# Submits <file> to Apple's notary service, waits, and fails unless it is
# accepted; the service's log is printed either way.
notarize() {
  local file=$1 work key result status id
  [[ -n $identity ]] || die "notarisation needs KRAVO_SIGN_IDENTITY: ad hoc code is never accepted"
  work=$(mktemp -d)
  key="$work/notary-key.p8"
  if [[ $MACOS_NOTARY_KEY == -----BEGIN* ]]; then
    (umask 077 && printf '%s\n' "$MACOS_NOTARY_KEY" >"$key")
  else
    (umask 077 && base64 --decode <<<"$MACOS_NOTARY_KEY" >"$key")
  fi
  local auth=(--key "$key" --key-id "$MACOS_NOTARY_KEY_ID" --issuer "$MACOS_NOTARY_ISSUER")
  result="$work/result.json"
  echo "notarising $file"
  if ! xcrun notarytool submit "$file" --wait "${auth[@]}" --output-format json >"$result"; then
    cat "$result" >&2 || true
    rm -rf "$work"
    die "notarytool could not submit $file"
  fi
  status=$(plutil -extract status raw -o - "$result")
  id=$(plutil -extract id raw -o - "$result")
  xcrun notarytool log "$id" "${auth[@]}" || true
  rm -rf "$work"
  [[ $status == Accepted ]] || die "the notary service says \"$status\" for $file (log above)"
}

notarize_app() {
  if ! notary_configured; then
    echo "notarisation skipped: MACOS_NOTARY_KEY, MACOS_NOTARY_KEY_ID and MACOS_NOTARY_ISSUER are not all set"
    return
  fi
  local zip
  zip="$(mktemp -d)/$name.zip"
  ditto -c -k --keepParent "$app" "$zip"
  notarize "$zip"
  rm -rf "$(dirname "$zip")"
  xcrun stapler staple "$app"
  xcrun stapler validate "$app"
}

# Sets dist_files to the disk image, the package and the uninstaller.
distributables() {
  local base uninstaller
  base=$(artifact_base)
  uninstaller=$(uninstaller_path)
  [[ -f $base.dmg ]] || die "no $base.dmg; run the dmg stage first"
  [[ -f $base.pkg ]] || die "no $base.pkg; run the pkg stage first"
  [[ -f $uninstaller ]] || die "no $uninstaller; run the pkg stage first"
  dist_files=("$base.dmg" "$base.pkg" "$uninstaller")
}

notarize_dist() {
  if ! notary_configured; then
    echo "notarisation skipped: MACOS_NOTARY_KEY, MACOS_NOTARY_KEY_ID and MACOS_NOTARY_ISSUER are not all set"
    return
  fi
  local file
  distributables
  for file in "${dist_files[@]}"; do
    notarize "$file"
    xcrun stapler staple "$file"
    xcrun stapler validate "$file"
  done
}

gatekeeper() {
  # Only notarised code passes; the notarize stages staple their tickets.
  if ! xcrun stapler validate "$app" >/dev/null 2>&1; then
    echo "Gatekeeper check skipped: the app carries no notarisation ticket (no notary secrets)"
    return
  fi
  spctl -a -vv "$app"
  local file
  distributables
  for file in "${dist_files[@]}"; do
    case $file in
      *.dmg) spctl -a -vv -t open --context context:primary-signature "$file" ;;
      *.pkg) spctl -a -vv -t install "$file" ;;
    esac
  done
}

# codesign with the identity's options: hardened runtime and timestamp for a
# real identity, a plain ad hoc signature otherwise.
sign() {
  if [[ -n $identity ]]; then
    codesign --force --options runtime --timestamp --sign "$identity" "$@"
  else
    codesign --force --sign - "$@"
  fi
}

deploy() {
  [[ -d $app ]] || die "no $app; build it first (cmake --build --preset macos)"
  command -v macdeployqt >/dev/null || die "macdeployqt is not on PATH (Qt's bin directory)"
  # macdeployqt brings only the cocoa platform plugin; the smoke test and
  # support staff on a machine without a session use the offscreen one.
  local qt_plugins
  qt_plugins="$(dirname "$(command -v macdeployqt)")/../plugins"
  mkdir -p "$app/Contents/PlugIns/platforms"
  cp "$qt_plugins/platforms/libqoffscreen.dylib" "$app/Contents/PlugIns/platforms/"
  macdeployqt "$app" -verbose=1 \
    -executable="$app/Contents/PlugIns/platforms/libqoffscreen.dylib"
  otool -L "$app/Contents/MacOS/$name"
}

sign_all() {
  [[ -d $app/Contents/Frameworks ]] || die "no Qt frameworks in $app; run the deploy stage first"
  local code
  # Helpers first: Qt's plugins and frameworks.
  while IFS= read -r -d '' code; do
    sign "$code"
  done < <(find "$app/Contents/PlugIns" -type f -name '*.dylib' -print0)
  while IFS= read -r -d '' code; do
    sign "$code"
  done < <(find "$app/Contents/Frameworks" -maxdepth 1 \( -name '*.framework' -o -name '*.dylib' \) -print0)
  # The payload keeps the signature its maker gave it (FTDI signs its
  # library; the build signs the stand-in ad hoc before it records the
  # digests). Nothing here may change it: the program installs only what
  # matches the digests it was built with.
  local library="$app/Contents/Resources/d2xx/libftd2xx.1.4.30.dylib"
  codesign --verify "$library" ||
    die "the payload library is not signed; the build signs the stand-in, FTDI signs theirs"
  # Each program with its own entitlements, the bundle last.
  sign --identifier "$bundle_id.kravo-drivers" \
    --entitlements "$packaging/kravo-drivers.entitlements" "$app/Contents/MacOS/kravo-drivers"
  sign --entitlements "$packaging/app.entitlements" "$app"

  codesign --verify --strict --verbose=2 "$library"
  codesign --verify --strict --verbose=2 "$app"
  codesign --verify --deep --strict --verbose=2 "$app"
  (cd "$app/Contents/Resources/d2xx" && /usr/bin/shasum -a 256 -c --status) <"$build/payload.sha256" ||
    die "signing changed the payload: it no longer matches $build/payload.sha256"
  for program in "$app" "$app/Contents/MacOS/kravo-drivers"; do
    echo "== $program"
    codesign -d --verbose=2 "$program" 2>&1 | grep -E '^(Identifier|Format|CodeDirectory|Signature|TeamIdentifier|Runtime)'
    codesign -d --entitlements - "$program"
  done
}

lipo_all() {
  local code files=()
  while IFS= read -r -d '' code; do
    if file -b "$code" | grep -q '^Mach-O'; then files+=("$code"); fi
  done < <(find "$app/Contents" -type f -print0)
  ((${#files[@]} > 0)) || die "no code in $app"
  local expected
  expected=$(built_architectures)
  echo "built for: $expected"
  check_architectures "${files[@]}"
}

smoke() {
  local cli="$app/Contents/MacOS/kravo-drivers"
  "$cli" --help
  # Exit status 1 only says the drivers are not installed on this machine;
  # anything else (a crash, a refused signature) fails.
  local status=0 output
  output=$("$cli" status) || status=$?
  echo "$output"
  ((status == 0 || status == 1)) || die "kravo-drivers status exited $status"
  grep -q '^loads: ' <<<"$output" || die "kravo-drivers status printed no 'loads:' line"

  # The window on the offscreen platform. RunApplication shows the window
  # before it enters the event loop, and a failed start-up ends the process
  # (status 217), so a process that has loaded the bundled platform plugin and
  # is still running some seconds later has shown its window.
  local log="$build/app-smoke.log"
  QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.plugin=true' \
    "$app/Contents/MacOS/$name" >"$log" 2>&1 &
  local pid=$! loaded=0 running=0
  for _ in $(seq 1 60); do
    if grep -q 'Successfully loaded Qt platform plugin "offscreen"' "$log"; then
      loaded=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  if ((loaded == 1)); then
    sleep 5
    if kill -0 "$pid" 2>/dev/null; then running=1; fi
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  cat "$log"
  ((loaded == 1)) || die "the app did not load the offscreen platform plugin (log above)"
  ((running == 1)) || die "the app ended during start-up (log above)"
  echo "the window is up on the offscreen platform"
}

dmg() {
  mkdir -p "$out"
  local staging
  staging=$(mktemp -d)
  ditto "$app" "$staging/$name.app"
  ln -s /Applications "$staging/Applications"
  cp "$app/Contents/Resources/THIRD-PARTY-NOTICES.txt" "$staging/"
  local image
  image="$(artifact_base).dmg"
  rm -f "$image"
  # HFS+ mounts on every macOS the app supports. On hosted runners
  # hdiutil now and then fails with "Resource busy"; it is tried again.
  local attempt
  for attempt in 1 2 3 4 5; do
    if hdiutil create -volname "$name" -srcfolder "$staging" -fs HFS+ -format UDZO -ov "$image"; then
      break
    fi
    ((attempt < 5)) || die "hdiutil create failed five times"
    echo "hdiutil create failed (attempt $attempt); trying again in $((attempt * 5)) s"
    sleep $((attempt * 5))
  done
  rm -rf "$staging"
  if [[ -n $identity ]]; then
    codesign --force --timestamp --sign "$identity" "$image"
  fi
  hdiutil verify "$image"
  echo "$image"
}

# Fails unless the product archive <package> kept what Installer needs in
# its distribution: both architectures (no Rosetta prompt), the OS gate, the
# startup disk; and unless its one component has a payload exactly when
# <payload> is "yes". Shows the component's PackageInfo.
check_product() {
  local package=$1 payload=$2 expanded
  expanded="$(mktemp -d)/expanded"
  pkgutil --expand "$package" "$expanded"
  local expected
  for expected in 'hostArchitectures="x86_64,arm64"' "<os-version min=\"$min_os\"/>" \
    'customize="never"' 'require-scripts="false"' 'enable_localSystem="true"'; do
    grep -qF -- "$expected" "$expanded/Distribution" ||
      die "$package: its Distribution lacks $expected"
  done
  local components=("$expanded"/*.pkg)
  ((${#components[@]} == 1)) || die "$package: expected one component, found ${#components[@]}"
  cat "${components[0]}/PackageInfo"
  if [[ $payload == yes ]]; then
    [[ -f ${components[0]}/Payload ]] || die "$package: its component has no payload"
  else
    [[ ! -e ${components[0]}/Payload ]] || die "$package: its component has a payload"
  fi
  rm -rf "$(dirname "$expanded")"
}

# Two product archives, each with its distribution from packaging/macos:
#   KRAVO-USB-drivers-<version>.pkg: the app into /Applications; its
#     postinstall lays the drivers with the package's own kravo-drivers.
#   KRAVO-USB-drivers-uninstall-<version>.pkg: no payload; its postinstall
#     removes the drivers with its own kravo-drivers, then the app, then the
#     app's receipt.
# Installer's receipt lists only the app: the drivers are laid by the
# postinstall, never by a payload into /usr/local, which would let Installer
# set the owner and mode of /usr/local, lib and include.
pkg() {
  local kind
  kind=$(payload_kind)
  if [[ $kind != ftdi ]]; then
    echo "a stand-in build: the packages are named ...-standin, for the install check only; never release them"
  fi
  mkdir -p "$out"
  local work
  work=$(mktemp -d)
  mkdir -p "$work/root" "$work/scripts" "$work/uninstall-scripts" "$work/packages" "$work/resources"
  # The payload's top is /Applications itself, root:admin 0775 on a Mac.
  chmod 0775 "$work/root"
  ditto "$app" "$work/root/$name.app"
  # The postinstalls run as root, so they run nothing in /Applications, which
  # an admin-group user can change: each package carries its own
  # kravo-drivers (and the installer its payload) in its Scripts folder,
  # copies of the signed bundle's.
  install -m 0755 "$packaging/postinstall" "$work/scripts/postinstall"
  ditto "$app/Contents/MacOS/kravo-drivers" "$work/scripts/kravo-drivers"
  ditto "$app/Contents/Resources/d2xx" "$work/scripts/d2xx"
  install -m 0755 "$packaging/uninstall-postinstall" "$work/uninstall-scripts/postinstall"
  ditto "$app/Contents/MacOS/kravo-drivers" "$work/uninstall-scripts/kravo-drivers"
  local code
  for code in "$work/scripts/kravo-drivers" "$work/scripts/d2xx/libftd2xx.1.4.30.dylib" \
    "$work/uninstall-scripts/kravo-drivers"; do
    codesign --verify --strict --verbose=2 "$code"
  done
  codesign -d --verbose=2 "$work/scripts/kravo-drivers" 2>&1 |
    grep -E '^(Identifier|TeamIdentifier|Runtime)' || true
  check_architectures "$work/scripts/kravo-drivers" "$work/scripts/d2xx/libftd2xx.1.4.30.dylib" \
    "$work/uninstall-scripts/kravo-drivers"
  # The licence Installer shows: the project's, then the third-party notices.
  {
    cat LICENSE
    printf '\n\n'
    cat "$app/Contents/Resources/THIRD-PARTY-NOTICES.txt"
  } >"$work/resources/licence.txt"

  # Installed where it is put: not moved onto another copy of the app found
  # elsewhere on the disk, and not skipped when a newer one is there.
  pkgbuild --analyze --root "$work/root" "$work/component.plist"
  /usr/libexec/PlistBuddy -c 'Set :0:BundleIsRelocatable false' \
    -c 'Set :0:BundleIsVersionChecked false' "$work/component.plist"
  pkgbuild --root "$work/root" --component-plist "$work/component.plist" \
    --install-location /Applications --scripts "$work/scripts" \
    --identifier "$bundle_id.pkg" --version "$(version)" --min-os-version "$min_os" \
    "$work/packages/$bundle_id.pkg"
  pkgbuild --nopayload --scripts "$work/uninstall-scripts" \
    --identifier "$bundle_id.uninstall.pkg" --version "$(version)" --min-os-version "$min_os" \
    "$work/packages/$bundle_id.uninstall.pkg"

  local package uninstaller
  package="$(artifact_base).pkg"
  uninstaller=$(uninstaller_path)
  local product_sign=()
  if [[ -n ${KRAVO_INSTALLER_IDENTITY:-} ]]; then
    product_sign=(--sign "$KRAVO_INSTALLER_IDENTITY" --timestamp)
  fi
  # bash 3.2, as macOS has it, counts an empty array as unset.
  productbuild --distribution "$packaging/distribution.xml" --package-path "$work/packages" \
    --resources "$work/resources" ${product_sign[@]+"${product_sign[@]}"} "$package"
  productbuild --distribution "$packaging/uninstall-distribution.xml" \
    --package-path "$work/packages" ${product_sign[@]+"${product_sign[@]}"} "$uninstaller"
  rm -rf "$work"
  echo "== $package"
  check_product "$package" yes
  # Read to the end: under pipefail, head would end pkgutil with SIGPIPE.
  pkgutil --payload-files "$package" | sed -n 1,20p
  echo "== $uninstaller"
  check_product "$uninstaller" no
  for code in "$package" "$uninstaller"; do
    pkgutil --check-signature "$code" || true # prints "no signature" when unsigned
  done
  echo "$package"
  echo "$uninstaller"
}

usage=$(
  IFS='|'
  echo "${stages[*]}"
)
(($# > 0)) || die "usage: scripts/macos-package.sh $usage ..."
[[ $(uname -s) == Darwin ]] || die "needs macOS"
for stage in "$@"; do
  echo "== $stage"
  case $stage in
    deploy) deploy ;;
    sign) sign_all ;;
    lipo) lipo_all ;;
    smoke) smoke ;;
    notarize-app) notarize_app ;;
    dmg) dmg ;;
    pkg) pkg ;;
    notarize-dist) notarize_dist ;;
    gatekeeper) gatekeeper ;;
    *) die "unknown stage: $stage" ;;
  esac
done
