#!/usr/bin/env bash
# macOS only: turns the built bundle into what ships. Each stage is one
# workflow step (.github/workflows/ci.yml) and can be run by hand the same way
# (CONTRIBUTING.md, "Building on a Mac"):
#
#   scripts/macos-package.sh deploy    Qt's frameworks and plugins into the bundle (macdeployqt)
#   scripts/macos-package.sh sign      sign helpers first, the bundle last; verify; show entitlements
#   scripts/macos-package.sh smoke     start both programs from the signed bundle
#   scripts/macos-package.sh dmg       the disk image: the app and a link to /Applications
#   scripts/macos-package.sh pkg       the flat installer package for device management
#
# KRAVO_BUILD_DIR: the build directory (default build, as the macos preset).
# KRAVO_SIGN_IDENTITY: a signing identity in the keychain ("Developer ID
#   Application: ..."). With one, code is signed for the hardened runtime with
#   a secure timestamp. Without, it is signed ad hoc and without the hardened
#   runtime: under it an ad hoc app refuses its own bundled Qt frameworks
#   ("different Team IDs"), although codesign --verify passes.
# KRAVO_INSTALLER_IDENTITY: optional "Developer ID Installer: ..." for the .pkg.
# macdeployqt must be on PATH (Qt's bin directory).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KRAVO_BUILD_DIR:-build}
name="KRAVO USB drivers"
app="$build/$name.app"
out="$build/dist"
entitlements=src/ui/macos
identity=${KRAVO_SIGN_IDENTITY:-}
bundle_id=com.kravo.usb-drivers

die() {
  echo "macos-package.sh: $*" >&2
  exit 1
}

version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"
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
  # library); only an unsigned one, such as the stand-in, is signed here.
  local library="$app/Contents/Resources/d2xx/libftd2xx.1.4.30.dylib"
  if ! codesign --verify "$library" 2>/dev/null; then
    sign "$library"
  fi
  # Each program with its own entitlements, the bundle last.
  sign --identifier "$bundle_id.kravo-drivers" \
    --entitlements "$entitlements/kravo-drivers.entitlements" "$app/Contents/MacOS/kravo-drivers"
  sign --entitlements "$entitlements/app.entitlements" "$app"

  codesign --verify --strict --verbose=2 "$app"
  codesign --verify --deep --strict --verbose=2 "$app"
  for program in "$app" "$app/Contents/MacOS/kravo-drivers"; do
    echo "== $program"
    codesign -d --verbose=2 "$program" 2>&1 | grep -E '^(Identifier|Format|CodeDirectory|Signature|TeamIdentifier|Runtime)'
    codesign -d --entitlements - "$program"
  done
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
  local image
  image="$out/KRAVO-USB-drivers-$(version).dmg"
  rm -f "$image"
  # HFS+ mounts on every macOS the app supports.
  hdiutil create -volname "$name" -srcfolder "$staging" -fs HFS+ -format UDZO -ov "$image"
  rm -rf "$staging"
  if [[ -n $identity ]]; then
    codesign --force --timestamp --sign "$identity" "$image"
  fi
  hdiutil verify "$image"
  echo "$image"
}

pkg() {
  mkdir -p "$out"
  local work
  work=$(mktemp -d)
  mkdir -p "$work/root" "$work/scripts"
  ditto "$app" "$work/root/$name.app"
  install -m 0755 src/ui/macos/postinstall "$work/scripts/postinstall"
  # Installed where it is put: not moved onto another copy of the app found
  # elsewhere on the disk, and not skipped when a newer one is there.
  pkgbuild --analyze --root "$work/root" "$work/component.plist"
  /usr/libexec/PlistBuddy -c 'Set :0:BundleIsRelocatable false' \
    -c 'Set :0:BundleIsVersionChecked false' "$work/component.plist"
  pkgbuild --root "$work/root" --component-plist "$work/component.plist" \
    --install-location /Applications --scripts "$work/scripts" \
    --identifier "$bundle_id.pkg" --version "$(version)" "$work/component.pkg"
  local package
  package="$out/KRAVO-USB-drivers-$(version).pkg"
  local product_sign=()
  if [[ -n ${KRAVO_INSTALLER_IDENTITY:-} ]]; then
    product_sign=(--sign "$KRAVO_INSTALLER_IDENTITY" --timestamp)
  fi
  # bash 3.2, as macOS has it, counts an empty array as unset.
  productbuild --package "$work/component.pkg" ${product_sign[@]+"${product_sign[@]}"} "$package"
  rm -rf "$work"
  pkgutil --payload-files "$package" | head -n 20
  pkgutil --check-signature "$package" || true  # prints "no signature" when unsigned
  echo "$package"
}

(($# > 0)) || die "usage: scripts/macos-package.sh deploy|sign|smoke|dmg|pkg ..."
[[ $(uname -s) == Darwin ]] || die "needs macOS"
for stage in "$@"; do
  echo "== $stage"
  case $stage in
    deploy) deploy ;;
    sign) sign_all ;;
    smoke) smoke ;;
    dmg) dmg ;;
    pkg) pkg ;;
    *) die "unknown stage: $stage" ;;
  esac
done
