# shellcheck shell=bash
# Sourced by the scripts that open the window (scripts/run.sh,
# scripts/try-in-namespace.sh): the one place that says what to do without a
# display.

# require_display SCRIPT [MORE]
# Returns when DISPLAY or WAYLAND_DISPLAY is set. Otherwise prints the advice
# to run SCRIPT from a desktop session or on Xvfb, then MORE (further lines,
# if any), to stderr, and exits 1.
require_display() {
  if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    return 0
  fi
  cat >&2 <<MESSAGE
No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window has
nowhere to open. Run this from a desktop session (or with X forwarding,
ssh -X), or on a virtual X server:
  xvfb-run -a $1
MESSAGE
  if [[ -n ${2:-} ]]; then
    printf '%s\n' "$2" >&2
  fi
  exit 1
}
