#!/usr/bin/env bash
# macOS CI: switches to an Xcode 16.x (the oldest the image has), whose
# supported deployment targets include macOS 10.14, and prints what it
# chose. Fails, listing the Xcodes it found, when the image has no 16.x.
#
# macos-15-intel carries Xcode 16; macos-26-intel carries none, so the 10.14
# target depends on macos-15-intel (.github/workflows/ci.yml says what to do
# when that image retires).
set -euo pipefail

chosen=
while IFS= read -r candidate; do
  chosen=$candidate
  break
done < <(find /Applications -maxdepth 1 -name 'Xcode_16*.app' -type d |
  grep -E '/Xcode_16(\.[0-9]+)*\.app$' | sort -V)
if [[ -z $chosen ]]; then
  echo "macos-xcode.sh: no Xcode 16.x on this image; it has:" >&2
  find /Applications -maxdepth 1 -name 'Xcode*.app' >&2 || true
  exit 1
fi
sudo xcode-select --switch "$chosen/Contents/Developer"
echo "Xcode: $chosen"
xcodebuild -version
echo "SDK: $(xcrun --show-sdk-version)"
