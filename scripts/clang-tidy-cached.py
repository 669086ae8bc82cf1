#!/usr/bin/env python3
"""clang-tidy over the files of a compile database, with a cache of the files
that passed.

    scripts/clang-tidy-cached.py -p BUILD_DIR -header-filter=REGEX FILE_REGEX

Runs `clang-tidy-14 -quiet -header-filter=REGEX -p BUILD_DIR FILE` for each
file of BUILD_DIR/compile_commands.json whose absolute path matches FILE_REGEX,
as many at a time as there are processors, and prints what each says, as
run-clang-tidy-14 -quiet does. Exits 1 when any file has a finding (with
WarningsAsErrors: '*' every warning is one) or clang-tidy fails.

A file that passed is remembered under a key made of everything that decides
clang-tidy's verdict on it:
  - clang-tidy itself: its --version, and the contents of its binary and of
    every shared library it loads;
  - the arguments given here (the header filter) and the file's compile
    command and directory from the database;
  - every .clang-tidy and .clang-format in the file's folder and the folders
    above it, and in every other folder of this repository;
  - the name and contents of every file the preprocessor reads for it (the
    file, every header, the compiler's own), listed by running its compile
    command with -M. Contents, not the preprocessed text, so that comments
    (NOLINT) and spacing count too.
This checkout's folder stands as a placeholder wherever it appears in a key
(names, the compile command, the contents of the headers the build generates
with paths in them), so that a fresh clone elsewhere on the same machine finds
the keys of the last one.
The next run with the same key prints what that run printed and does not
analyse the file again. A file with a finding is never remembered: it is
analysed, and its finding reported, every time. The cache is kept outside the
build in ${KRAVO_CLANG_TIDY_CACHE:-${XDG_CACHE_HOME:-~/.cache}/kravo-clang-tidy},
one small file per key; entries unused for 30 days are removed.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import threading
import time

CLANG_TIDY = "clang-tidy-14"
# Raised whenever what goes into a key changes meaning.
KEY_FORMAT = "kravo-clang-tidy-cache 2"
UNUSED_DAYS = 30


def sha256_file(path, memo, checkout=None):
    """The SHA-256 of a file's contents, or a marker when it cannot be read.
    Given checkout (a pattern that finds the checkout's folder), every mention
    of that folder in the contents is hashed as a placeholder, so that a
    header the build generated with its own paths in it (the tests' paths)
    hashes the same in a clone elsewhere."""
    if path not in memo:
        digest = hashlib.sha256()
        try:
            with open(path, "rb") as stream:
                if checkout is None:
                    for block in iter(lambda: stream.read(1 << 20), b""):
                        digest.update(block)
                else:
                    digest.update(checkout.sub(b"<root>", stream.read()))
            memo[path] = digest.hexdigest()
        except OSError as error:
            memo[path] = "unreadable: %s" % error.strerror
    return memo[path]


def clang_tidy_binary():
    binary = shutil.which(CLANG_TIDY)
    if binary is None:
        sys.exit("clang-tidy-cached.py: %s is not installed" % CLANG_TIDY)
    return os.path.realpath(binary)


def tool_identity(binary, memo):
    """clang-tidy's version and the contents of its binary and libraries."""
    version = subprocess.run([binary, "--version"], check=True, capture_output=True,
                             text=True).stdout
    parts = [version, binary, sha256_file(binary, memo)]
    # `ldd` lists each library as "name => /path (address)" or "/path (address)".
    libraries = subprocess.run(["ldd", binary], check=True, capture_output=True,
                               text=True).stdout
    for line in libraries.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            library = os.path.realpath(match.group(1))
            parts += [library, sha256_file(library, memo)]
    return "\n".join(parts)


def ancestor_configs(paths):
    """The .clang-tidy and .clang-format files in the folders of paths and above."""
    directories = set()
    for path in paths:
        directory = os.path.dirname(path)
        while directory not in directories:
            directories.add(directory)
            directory = os.path.dirname(directory)
    return sorted(os.path.join(directory, name) for directory in directories
                  for name in (".clang-tidy", ".clang-format")
                  if os.path.isfile(os.path.join(directory, name)))


def command_words(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def dependency_command(words, llvm_bin):
    """The compile command changed to list the files it reads (-M) on stdout,
    with clang-tidy's own clang in place of the compiler (its C++ driver for a
    C++ compiler, its C driver for a C one), so that what is listed is what
    clang-tidy's front end reads, whichever compiler the build uses."""
    driver = "clang++" if "++" in os.path.basename(words[0]) else "clang"
    result = [os.path.join(llvm_bin, driver)]
    words = words[1:]
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD") or word.startswith(("-o", "-MF", "-MT", "-MQ")) and len(word) > 3:
            continue
        result.append(word)
    return result + ["-M", "-MT", "kravo-clang-tidy-cache"]


def read_dependencies(entry, llvm_bin):
    """The absolute paths of the files the preprocessor reads for entry."""
    words = dependency_command(command_words(entry), llvm_bin)
    process = subprocess.run(words, cwd=entry["directory"], capture_output=True)
    if process.returncode != 0:
        return None
    # A make rule: "target: a b \<newline> c", a space in a name escaped.
    text = process.stdout.decode("utf-8", "surrogateescape").replace("\\\n", " ")
    text = text.split(":", 1)[1]
    names = re.findall(r"(?:\\.|[^\s\\])+", text)
    return [os.path.normpath(os.path.join(entry["directory"], re.sub(r"\\(.)", r"\1", name)))
            for name in names]


class Cache:
    def __init__(self, directory):
        self.directory = directory

    def path(self, key):
        return os.path.join(self.directory, key[:2], key)

    def load(self, key):
        path = self.path(key)
        try:
            with open(path, "rb") as stream:
                output = stream.read()
            os.utime(path)
            return output
        except OSError:
            return None

    def store(self, key, output):
        path = self.path(key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temporary = "%s.%d" % (path, os.getpid())
        with open(temporary, "wb") as stream:
            stream.write(output)
        os.replace(temporary, path)

    def prune(self):
        cutoff = time.time() - UNUSED_DAYS * 86400
        for directory, _, files in os.walk(self.directory):
            for name in files:
                path = os.path.join(directory, name)
                try:
                    if os.stat(path).st_mtime < cutoff:
                        os.remove(path)
                except OSError:
                    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-p", dest="build", required=True)
    parser.add_argument("-header-filter", dest="header_filter", required=True)
    parser.add_argument("-j", dest="jobs", type=int, default=os.cpu_count())
    parser.add_argument("files", help="regular expression for the files to analyse")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    # This checkout's folder where it stands for itself: followed by a "/",
    # a space, a quote or the end, as in -I<root> or "<root>/build/...".
    checkout_named = re.compile(re.escape(root) + r"(?=[/\s\"']|\Z)")
    checkout_named_bytes = re.compile(checkout_named.pattern.encode())
    cache_home = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    cache = Cache(os.environ.get("KRAVO_CLANG_TIDY_CACHE")
                  or os.path.join(cache_home, "kravo-clang-tidy"))
    build = os.path.abspath(args.build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as stream:
        database = json.load(stream)
    pattern = re.compile(args.files)
    entries = {}
    for entry in database:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if pattern.search(path):
            entries.setdefault(path, []).append(entry)

    memo = {}
    memo_lock = threading.Lock()
    binary = clang_tidy_binary()
    tool = tool_identity(binary, memo)
    # Where the clang of clang-tidy's own release is, whose built-in headers
    # are the ones clang-tidy reads. Without it no key can be made, and every
    # file is analysed.
    llvm_bin = os.path.dirname(binary)

    def portable(text):
        """text with this checkout's folder named by a placeholder, so that a
        clone elsewhere finds the same key."""
        return checkout_named.sub("<root>", text)

    def hash_of(path):
        with memo_lock:
            return sha256_file(path, memo, checkout_named_bytes)

    def key_of(path):
        digest = hashlib.sha256()

        def add(*parts):
            for part in parts:
                digest.update(portable(part).encode("utf-8", "surrogateescape") + b"\0")

        add(KEY_FORMAT, tool, args.header_filter, path)
        read = [path]
        for entry in entries[path]:
            add(entry["directory"], *command_words(entry))
            dependencies = read_dependencies(entry, llvm_bin)
            if dependencies is None:
                return None  # clang-tidy will say what is wrong
            for dependency in dependencies:
                add(dependency, hash_of(dependency))
            read += dependencies
        for config in ancestor_configs(read):
            add(config, hash_of(config))
        return digest.hexdigest()

    def analyse(path):
        invocation = [CLANG_TIDY, "--use-color", "-header-filter=" + args.header_filter,
                      "-p=" + build, "-quiet", path]
        shown = (" ".join(invocation) + "\n").encode()
        key = key_of(path)
        if key is not None:
            output = cache.load(key)
            if output is not None:
                return path, True, shown + output.replace(b"<root>/", root.encode() + b"/"), b"", 0
        process = subprocess.run(invocation, capture_output=True)
        if process.returncode == 0 and key is not None:
            cache.store(key, process.stdout.replace(root.encode() + b"/", b"<root>/"))
        return path, False, shown + process.stdout, process.stderr, process.returncode

    failed = 0
    reused = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for path, hit, output, errors, status in pool.map(analyse, sorted(entries)):
            reused += hit
            sys.stdout.buffer.write(output)
            sys.stdout.flush()
            if errors:
                sys.stderr.buffer.write(errors)
                sys.stderr.flush()
            if status != 0:
                failed += 1
                if status < 0:
                    print("%s: terminated by signal %d" % (path, -status), file=sys.stderr)
    print("clang-tidy: %d files, %d analysed, %d unchanged since a clean run (cache), %d with findings"
          % (len(entries), len(entries) - reused, reused, failed))
    cache.prune()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
