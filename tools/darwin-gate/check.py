#!/usr/bin/env python3
"""Checks an offline macOS build (scripts/darwin-gate.sh) against CMake's own
picture of it, read through CMake's file API (codemodel-v2) and
compile_commands.json, and lists what it compiled.

  check.py BUILD_DIR ARCH
  check.py BUILD_DIR --targets   (the targets that compile or link anything)

Fails when
  - a source that CMake compiles for some target has no object: the build
    did not compile it (a target left out of `all`, say);
  - a source is neither compiled nor one of the Objective-C++ sources that the
    build leaves out on purpose (darwin-gate-left-out.txt);
  - a compile command lacks a deployment target, or one of the project's
    own sources is compiled without -Werror;
  - a program or library is not a Mach-O file for ARCH;
  - a link allows undefined symbols (-undefined, -flat_namespace), except for
    unresolved_symbol_fixture, whose point is one undefined symbol.
"""
import json
import pathlib
import shlex
import struct
import sys

# Mach-O 64-bit magic, little-endian, and the CPU types of the two slices.
MACHO_MAGIC_64 = 0xFEEDFACF
CPU_TYPES = {"x86_64": 0x01000007, "arm64": 0x0100000C}
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".m", ".mm"}
LINKED_TYPES = {"EXECUTABLE", "SHARED_LIBRARY", "MODULE_LIBRARY"}
UNDEFINED_ALLOWED = {"unresolved_symbol_fixture"}
UNDEFINED_FLAGS = ("-undefined", "dynamic_lookup", "-flat_namespace")


def read_codemodel(build):
    reply = build / ".cmake" / "api" / "v1" / "reply"
    indexes = sorted(reply.glob("index-*.json"))
    if not indexes:
        sys.exit(f"check.py: no file API reply in {reply}; was the codemodel-v2 query written?")
    index = json.loads(indexes[-1].read_text())
    codemodel_file = index["reply"]["codemodel-v2"]["jsonFile"]
    codemodel = json.loads((reply / codemodel_file).read_text())
    source_root = pathlib.Path(codemodel["paths"]["source"])
    configuration = codemodel["configurations"][0]
    targets = [json.loads((reply / t["jsonFile"]).read_text()) for t in configuration["targets"]]
    return source_root, targets


def read_compile_commands(build):
    commands = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        words = shlex.split(entry["command"])
        output = words[words.index("-o") + 1] if "-o" in words else None
        versions = [w.split("=", 1)[1] for w in words if w.startswith("-mmacosx-version-min=")]
        key = (str(pathlib.Path(entry["file"]).resolve()), output)
        commands[key] = {
            "directory": pathlib.Path(entry["directory"]),
            "output": output,
            "version": versions[-1] if versions else None,
            "werror": "-Werror" in words,
        }
    return commands


def macho_cpu(path):
    with open(path, "rb") as f:
        header = f.read(8)
    if len(header) < 8:
        return None
    magic, cpu = struct.unpack("<II", header)
    return cpu if magic == MACHO_MAGIC_64 else None


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in [*CPU_TYPES, "--targets"]:
        sys.exit("usage: check.py BUILD_DIR x86_64|arm64|--targets")
    build = pathlib.Path(sys.argv[1]).resolve()
    arch = sys.argv[2]
    source_root, targets = read_codemodel(build)
    if arch == "--targets":
        for target in targets:
            if target["type"] not in ("UTILITY", "INTERFACE_LIBRARY"):
                print(target["name"])
        return 0
    commands = read_compile_commands(build)
    left_out_file = build / "darwin-gate-left-out.txt"
    left_out = {}
    for line in left_out_file.read_text().splitlines():
        source, target, stand_in = line.split("\t")
        left_out[str(pathlib.Path(source).resolve())] = (target, stand_in)

    def shown(path):
        path = pathlib.Path(path)
        try:
            return str(path.relative_to(source_root))
        except ValueError:
            return str(path)

    faults = []
    compiled = {}  # source -> set of deployment targets
    commands_by_file = {}
    for (file, _), command in commands.items():
        commands_by_file.setdefault(file, []).append(command)
    for target in targets:
        name = target["name"]
        for source in target.get("sources", []):
            path = str((source_root / source["path"]).resolve())
            if "compileGroupIndex" not in source:
                if pathlib.Path(path).suffix in SOURCE_SUFFIXES and path not in left_out:
                    faults.append(f"{shown(path)} ({name}): not compiled and not left out on purpose")
                continue
            entries = commands_by_file.get(path, [])
            if not entries:
                faults.append(f"{shown(path)} ({name}): no compile command")
                continue
            for entry in entries:
                output = entry["directory"] / entry["output"]
                if not output.is_file():
                    faults.append(f"{shown(path)} ({name}): not compiled ({output} missing)")
                if entry["version"] is None:
                    faults.append(f"{shown(path)} ({name}): no -mmacosx-version-min")
                # GoogleTest's own sources are built without the project's warnings.
                if not entry["werror"] and pathlib.Path(path).is_relative_to(source_root):
                    faults.append(f"{shown(path)} ({name}): compiled without -Werror")
                compiled.setdefault(path, set()).add(entry["version"])
        if target["type"] in LINKED_TYPES:
            for artifact in target.get("artifacts", []):
                path = pathlib.Path(artifact["path"])
                path = path if path.is_absolute() else build / path
                if not path.is_file():
                    faults.append(f"{name}: {shown(path)} was not linked")
                elif macho_cpu(path) != CPU_TYPES[arch]:
                    faults.append(f"{name}: {shown(path)} is not a Mach-O {arch} file")
            fragments = [f["fragment"] for f in target.get("link", {}).get("commandFragments", [])]
            if name not in UNDEFINED_ALLOWED:
                for fragment in fragments:
                    if any(flag in fragment for flag in UNDEFINED_FLAGS):
                        faults.append(f"{name}: links with {fragment!r}, which lets undefined symbols through")

    print(f"Compiled for {arch} ({len(compiled)} files; deployment target each):")
    for path in sorted(compiled, key=shown):
        print(f"  {', '.join(sorted(v or '?' for v in compiled[path])):>6}  {shown(path)}")
    print("Left out (Objective-C++; the stand-in is compiled in its place):")
    for path, (target, stand_in) in sorted(left_out.items()):
        print(f"  {shown(path)} ({target}) -> {shown(stand_in)}")
    linked = [t["name"] for t in targets if t["type"] in LINKED_TYPES]
    print(f"Linked as Mach-O {arch}: {' '.join(sorted(linked))}")
    if faults:
        print(f"darwin-gate: {len(faults)} fault(s) in the {arch} build:", file=sys.stderr)
        for fault in faults:
            print(f"  {fault}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
