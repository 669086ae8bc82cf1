#!/usr/bin/python3
"""Reads the app's message box the way a screen reader does, through the
AT-SPI accessibility tree, and compares it with what the user should hear.

    expect_box.py <app pid> <limit s> <name> <description> <text>

Polls until the application with <app pid> shows one alert whose accessible
name, description and message label are exactly those given; exits 0 then.
Registration with the accessibility bus takes a moment, hence the polling;
after <limit> seconds it prints what it last saw and exits 1, so that a box
that never comes fails instead of stalling.
"""
import sys
import time

import pyatspi


def app_alerts(pid):
    """The alerts of the application with `pid`, as (name, description, text)."""
    alerts = []
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        for window in app:
            if window is None or window.getRole() != pyatspi.ROLE_ALERT:
                continue
            labels = [child.name for child in window
                      if child is not None and child.getRole() == pyatspi.ROLE_LABEL]
            texts = [label for label in labels if label]
            alerts.append((window.name, window.description, "\n--\n".join(texts)))
    return alerts


def main():
    pid, limit = int(sys.argv[1]), float(sys.argv[2])
    expected = tuple(sys.argv[3:6])
    deadline = time.monotonic() + limit
    seen = []
    while True:
        try:
            seen = app_alerts(pid)
        except Exception as error:  # the tree changes while it is read
            seen = [f"<{error}>"]
        if seen == [expected]:
            return 0
        if time.monotonic() > deadline:
            print(f"FAILED: expected the box {expected!r}, the accessibility tree shows {seen!r}")
            return 1
        time.sleep(0.1)


sys.exit(main())
