#!/usr/bin/env python3
"""Makes a folder hold exactly the files of this git checkout, for the Darwin
gate (scripts/darwin-gate.sh), which builds from that folder.

    tools/darwin-gate/mirror.py DEST [--keep PATH]...

Run from the checkout's top. The files are those git lists as tracked or as
untracked and not ignored, as they are in the working tree. A file whose
contents, executable bit or link target already match is left alone, with its
time; any other is written anew, so that its time is now and the build in DEST
compiles again whatever reads it. What DEST holds besides is removed, except
the paths given with --keep (the builds, the installed toolchain).

The gate builds in one folder whatever the clone's own folder, so that Zig's
cache, which names every source and include folder by its full path, and the
builds' own records, serve the next clone on this machine.
"""
import argparse
import os
import stat
import subprocess
import sys


def listed_files():
    """The checkout's files as relative paths: tracked, or untracked and not
    ignored, and present in the working tree."""
    process = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        check=False, capture_output=True)
    if process.returncode != 0:
        sys.exit("mirror.py: git cannot list the files here: %s"
                 % process.stderr.decode("utf-8", "replace").strip())
    listing = process.stdout
    names = sorted({name for name in listing.decode("utf-8", "surrogateescape").split("\0") if name})
    return [name for name in names if os.path.lexists(name)]


def same_file(source, target):
    """Whether target already is what source is: the same link, or a regular
    file with the same contents and executable bit."""
    try:
        source_info = os.lstat(source)
        target_info = os.lstat(target)
    except FileNotFoundError:
        return False
    if stat.S_ISLNK(source_info.st_mode) or stat.S_ISLNK(target_info.st_mode):
        return (stat.S_ISLNK(source_info.st_mode) and stat.S_ISLNK(target_info.st_mode)
                and os.readlink(source) == os.readlink(target))
    if not stat.S_ISREG(target_info.st_mode) or source_info.st_size != target_info.st_size:
        return False
    if (source_info.st_mode ^ target_info.st_mode) & stat.S_IXUSR:
        return False
    with open(source, "rb") as one, open(target, "rb") as other:
        return one.read() == other.read()


def place(source, target):
    """Writes target as a fresh copy of source, through a new name beside it.
    Nothing in the way is left: what DEST held that git does not list is
    removed first."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    temporary = "%s.mirror-%d" % (target, os.getpid())
    if os.path.islink(source):
        os.symlink(os.readlink(source), temporary)
    else:
        with open(source, "rb") as stream:
            contents = stream.read()
        executable = os.stat(source).st_mode & stat.S_IXUSR
        with open(temporary, "wb") as stream:
            stream.write(contents)
        os.chmod(temporary, 0o755 if executable else 0o644)
    os.replace(temporary, target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dest")
    parser.add_argument("--keep", action="append", default=[])
    args = parser.parse_args()
    dest = os.path.abspath(args.dest)
    keep = {os.path.normpath(path) for path in args.keep}

    files = listed_files()
    wanted = set(files)
    os.makedirs(dest, exist_ok=True)

    # First what git does not list, so that a file that became a folder, or
    # a folder that became a file, leaves nothing in the way.
    removed = 0
    visited = []
    for directory, folders, names in os.walk(dest, topdown=True):
        visited.append(directory)
        relative = os.path.relpath(directory, dest)
        relative = "" if relative == "." else relative + "/"
        # Kept folders are not entered; folder links are treated as files.
        for folder in list(folders):
            path = relative + folder
            if path in keep:
                folders.remove(folder)
            elif os.path.islink(os.path.join(directory, folder)):
                folders.remove(folder)
                names.append(folder)
        for name in names:
            path = relative + name
            if path not in wanted and path not in keep:
                os.remove(os.path.join(directory, name))
                removed += 1
    # Folders left empty, the deepest first.
    for directory in reversed(visited[1:]):
        if not os.listdir(directory):
            os.rmdir(directory)

    written = 0
    for name in files:
        if any(name == kept or name.startswith(kept + "/") for kept in keep):
            continue
        target = os.path.join(dest, name)
        if not same_file(name, target):
            place(name, target)
            written += 1

    print("mirror.py: %d files in %s, %d written, %d removed" % (len(files), dest, written, removed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
