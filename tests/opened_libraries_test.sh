#!/usr/bin/env bash
# The window and kravo-drivers link neither libcrypto nor libxml2: both are
# opened by soname when a digest or a property list is first needed, so that
# starting the window or `kravo-drivers status` maps neither (nor the ICU
# that libxml2 brings). Read from each built program's dynamic section.
#
#   tests/opened_libraries_test.sh <readelf> <program>...
set -euo pipefail

readelf=$1
shift
status=0
for program in "$@"; do
  needed=$(LC_ALL=C "$readelf" --dynamic --wide "$program" |
    sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p')
  # A program always needs the C library: without it, this read nothing.
  if ! grep -qx 'libc\.so\.[0-9]*' <<<"$needed"; then
    echo "FAIL: no NEEDED entries read from $program" >&2
    status=1
    continue
  fi
  if linked=$(grep -E '^lib(crypto|ssl|xml2|icu[a-z0-9]*)\.so' <<<"$needed"); then
    echo "FAIL: $program is linked with $(tr '\n' ' ' <<<"$linked")" >&2
    status=1
  else
    echo "ok: $program needs $(tr '\n' ' ' <<<"$needed")"
  fi
done
exit "$status"
