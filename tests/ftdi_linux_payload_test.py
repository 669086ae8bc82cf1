#!/usr/bin/env python3
"""scripts/ftdi-d2xx-linux.sh takes FTDI's Linux tarball only when its SHA-256
is pinned, reads the three files out of it without following a link or
writing where an entry points, and accepts the library only when it is a
shared object for the architecture, with a soname the install lays and no
glibc need newer than 2.35. Every refusal leaves no folder.

Offline: the tarballs are made here, around a tiny library compiled here.
Where the library must need a glibc version, it is linked against a stub
libc.so.6 whose version script defines that version, so that its
.gnu.version_r names it just as a library built on a newer system would.
The script runs from a copy of the repository's scripts/ folder next to a
pin file written for each case.

  tests/ftdi_linux_payload_test.py SOURCE_DIR C_COMPILER
"""
import functools
import hashlib
import http.server
import io
import os
import pathlib
import shutil
import ssl
import stat
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

CC = sys.argv.pop(2) if len(sys.argv) > 2 else "cc"
SOURCE = pathlib.Path(sys.argv.pop(1)).resolve() if len(sys.argv) > 1 else pathlib.Path.cwd()
SCRIPT = SOURCE / "scripts" / "ftdi-d2xx-linux.sh"
VERSION = "1.4.33"
LIBRARY = "libftd2xx.so." + VERSION
HEADER = b"/* ftd2xx.h, as a fixture */\n"
WINTYPES = b"/* WinTypes.h, as a fixture */\n"


def pin_text(x86_64="", aarch64=""):
    return ("version=%s\nrelease_tag=ftdi-d2xx-linux-%s\n"
            "x86_64.url=https://ftdichip.invalid/libftd2xx-linux-x86_64-%s.tgz\nx86_64.sha256=%s\n"
            "aarch64.url=https://ftdichip.invalid/libftd2xx-linux-arm-v8-%s.tgz\naarch64.sha256=%s\n"
            % (VERSION, VERSION, VERSION, x86_64, VERSION, aarch64))


class Fixtures:
    """Libraries compiled once, by what they differ in."""

    def __init__(self, root):
        self.root = root
        self.cache = {}

    def library(self, soname=LIBRARY, glibc=()):
        key = (soname, tuple(glibc))
        if key not in self.cache:
            folder = self.root / ("lib%d" % len(self.cache))
            folder.mkdir()
            calls = " + ".join("kravo_stub_%d()" % i for i in range(len(glibc))) or "0"
            declarations = "".join("extern int kravo_stub_%d(void);\n" % i for i in range(len(glibc)))
            (folder / "ftd2xx.c").write_text(
                declarations + "int FT_GetLibraryVersion(unsigned *version) {\n"
                "  *version = 0x010433;\n  return %s;\n}\n" % calls)
            command = [CC, "-shared", "-fPIC", "-o", str(folder / LIBRARY), "-Wl,-soname," + soname,
                       str(folder / "ftd2xx.c")]
            if glibc:
                # A stub libc.so.6 defining one symbol in each version.
                (folder / "stub.c").write_text(
                    "".join("int kravo_stub_%d(void) { return 0; }\n" % i for i in range(len(glibc))))
                (folder / "stub.map").write_text(
                    "".join("%s { global: kravo_stub_%d; };\n" % (name, i) for i, name in enumerate(glibc)))
                subprocess.run([CC, "-shared", "-fPIC", "-nostdlib", "-o", str(folder / "libc.so.6"),
                                "-Wl,-soname,libc.so.6", "-Wl,--version-script=" + str(folder / "stub.map"),
                                str(folder / "stub.c")], check=True)
                command[1:1] = ["-nostdlib"]
                command.append(str(folder / "libc.so.6"))
            subprocess.run(command, check=True)
            self.cache[key] = (folder / LIBRARY).read_bytes()
        return self.cache[key]


def regular(name, data):
    return ("file", name, data)


def ftdi_layout(library):
    """FTDI's layout: the library in release/build with a link to it,
    the headers in release/, a copy of ftd2xx.h in the examples."""
    return [
        ("dir", "release", None),
        ("dir", "release/build", None),
        regular("release/build/" + LIBRARY, library),
        ("symlink", "release/build/libftd2xx.so", LIBRARY),
        regular("release/ftd2xx.h", HEADER),
        regular("release/WinTypes.h", WINTYPES),
        ("dir", "release/examples", None),
        regular("release/examples/ftd2xx.h", HEADER),
    ]


def write_tarball(path, entries):
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as archive:
        for kind, name, value in entries:
            info = tarfile.TarInfo(name)
            data = None
            if kind == "file":
                info.size, info.mode, data = len(value), 0o644, io.BytesIO(value)
            elif kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
            elif kind == "symlink":
                info.type, info.linkname = tarfile.SYMTYPE, value
            elif kind == "hardlink":
                info.type, info.linkname = tarfile.LNKTYPE, value
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            archive.addfile(info, data)
    return hashlib.sha256(path.read_bytes()).hexdigest()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


class FtdiLinuxPayloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shared = pathlib.Path(tempfile.mkdtemp(prefix="ftdi-linux-payload-"))
        cls.fixtures = Fixtures(cls.shared)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared)

    def setUp(self):
        # Also called for each case of a table, so that no case sees another's folders.
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="case-", dir=self.shared))
        (self.root / "repo" / "scripts").mkdir(parents=True)
        (self.root / "repo" / "payload").mkdir()
        shutil.copy2(SCRIPT, self.root / "repo" / "scripts" / SCRIPT.name)
        self.out_parent = self.root / "out"
        self.out_parent.mkdir()
        self.out = self.out_parent / "d2xx"

    def run_script(self, entries, pin=None, arch=None, relative=False):
        """Makes the tarball, pins it for `arch` (or writes `pin`), runs the
        script on it (naming the folder and the tarball relative to where it
        starts, if `relative`) and returns (exit status, output)."""
        tarball = self.root / "ftdi.tgz"
        digest = write_tarball(tarball, entries)
        if pin is None:
            pin = pin_text(**{arch or "x86_64": digest})
        (self.root / "repo" / "payload" / "ftdi-d2xx-linux.pin").write_text(pin)
        out = self.out.relative_to(self.root) if relative else self.out
        command = [str(self.root / "repo" / "scripts" / SCRIPT.name), str(out)]
        if arch:
            command += ["--arch", arch]
        environment = dict(os.environ, KRAVO_FTDI_TGZ=str(tarball.relative_to(self.root) if relative else tarball))
        for name in ("KRAVO_FTDI_TGZ_URL", "KRAVO_FTDI_RELEASE_REPO"):
            environment.pop(name, None)
        result = subprocess.run(command, env=environment, cwd=self.root, capture_output=True, text=True,
                                timeout=60, check=False)
        return result.returncode, result.stdout + result.stderr

    def assert_refused(self, entries, finding, **options):
        status, output = self.run_script(entries, **options)
        self.assertEqual(status, 1, output)
        self.assertIn(finding, output)
        self.assertNotIn("Traceback", output)
        # Neither the folder nor the script's staging folder is left.
        self.assertEqual(sorted(os.listdir(self.out_parent)), [], output)

    def test_ftdis_layout_pinned_gives_the_three_files(self):
        library = self.fixtures.library(glibc=("GLIBC_2.2.5", "GLIBC_2.4", "GLIBC_2.35"))
        status, output = self.run_script(ftdi_layout(library))
        self.assertEqual(status, 0, output)
        self.assertEqual(sorted(os.listdir(self.out)), sorted([LIBRARY, "ftd2xx.h", "WinTypes.h"]))
        self.assertEqual((self.out / LIBRARY).read_bytes(), library)
        self.assertEqual((self.out / "ftd2xx.h").read_bytes(), HEADER)
        self.assertEqual((self.out / "WinTypes.h").read_bytes(), WINTYPES)
        modes = {name: stat.S_IMODE((self.out / name).lstat().st_mode) for name in os.listdir(self.out)}
        self.assertEqual(modes, {LIBRARY: 0o755, "ftd2xx.h": 0o644, "WinTypes.h": 0o644})
        self.assertIn("needs GLIBC_2.35 at most", output)

    def test_paths_relative_to_where_it_starts(self):
        status, output = self.run_script(ftdi_layout(self.fixtures.library()), relative=True)
        self.assertEqual(status, 0, output)
        self.assertEqual(sorted(os.listdir(self.out)), sorted([LIBRARY, "ftd2xx.h", "WinTypes.h"]))

    def test_the_pin(self):
        entries = ftdi_layout(self.fixtures.library())
        cases = [
            ("no digest recorded", pin_text(), "records no SHA-256 for FTDI's x86_64 tarball"),
            ("another digest", pin_text(x86_64="0" * 64), "not the pinned " + "0" * 64),
            ("only the other architecture's", pin_text(aarch64="0" * 64),
             "records no SHA-256 for FTDI's x86_64 tarball"),
            ("the key twice", pin_text() + "x86_64.sha256=\n", "does not name x86_64.sha256= exactly once"),
        ]
        for case, pin, finding in cases:
            with self.subTest(case=case):
                self.setUp()
                self.assert_refused(entries, finding, pin=pin)

    def test_tarballs_that_are_refused(self):
        library = self.fixtures.library()
        good = ftdi_layout(library)
        cases = [
            ("a header that is a link", [e for e in good if e[1] != "release/ftd2xx.h"]
             + [("symlink", "release/ftd2xx.h", "examples/ftd2xx.h")], "'release/ftd2xx.h' is not a regular file"),
            ("the library as a hard link", [e for e in good if e[1] != "release/build/" + LIBRARY]
             + [regular("release/lib.bin", library), ("hardlink", "release/build/" + LIBRARY, "release/lib.bin")],
             "is not a regular file"),
            ("a link that points outside", good + [("symlink", "release/passwd", "/etc/passwd")],
             "the link 'release/passwd' points outside"),
            ("a link that climbs out", good + [("symlink", "release/up", "../../etc")],
             "the link 'release/up' points outside"),
            ("an absolute entry", good + [regular("/tmp/kravo-planted", b"x")], "named outside the tarball"),
            ("an entry with ..", good + [regular("release/../../kravo-planted", b"x")], "named outside the tarball"),
            ("the library in a folder that is a link",
             [e for e in good if e[1] != "release/build/" + LIBRARY]
             + [("symlink", "lib", "release/build"), regular("lib/" + LIBRARY, library)],
             "which is a link"),
            ("two different headers of one name", good + [regular("release/examples/x/ftd2xx.h", b"other")],
             "different files named ftd2xx.h"),
            ("one entry twice", good + [regular("release/WinTypes.h", WINTYPES)], "two entries are named"),
            ("a FIFO", good + [("fifo", "release/fifo", None)], "neither a file, a folder nor a link"),
            ("no WinTypes.h", [e for e in good if e[1] != "release/WinTypes.h"], "no file named WinTypes.h"),
            ("another version's library", [e for e in good if e[1] != "release/build/" + LIBRARY]
             + [regular("release/build/libftd2xx.so.1.4.34", library)], "no file named " + LIBRARY),
        ]
        for case, entries, finding in cases:
            with self.subTest(case=case):
                self.setUp()
                self.assert_refused(entries, finding)

    def test_libraries_that_are_refused(self):
        cases = [
            ("needs GLIBC_2.38", self.fixtures.library(glibc=("GLIBC_2.2.5", "GLIBC_2.38")), None,
             "needs GLIBC_2.38, newer than glibc 2.35"),
            ("needs GLIBC_2.36", self.fixtures.library(glibc=("GLIBC_2.36",)), None,
             "needs GLIBC_2.36, newer than glibc 2.35"),
            ("needs GLIBC_PRIVATE", self.fixtures.library(glibc=("GLIBC_PRIVATE",)), None,
             "needs GLIBC_PRIVATE, which is no glibc release"),
            ("another soname", self.fixtures.library(soname="libftd2xx.so.1"), None,
             "calls itself \"libftd2xx.so.1\""),
            ("x86-64 where aarch64 is asked for", self.fixtures.library(), "aarch64",
             "is built for \"Advanced Micro Devices X86-64\", not aarch64"),
            ("not ELF", b"#!/bin/sh\n", None, "is not an ELF file"),
        ]
        for case, library, arch, finding in cases:
            with self.subTest(case=case):
                self.setUp()
                self.assert_refused(ftdi_layout(library), finding, arch=arch)

    def test_an_existing_folder_is_left_alone(self):
        self.out.mkdir()
        (self.out / "mine").write_text("kept")
        status, output = self.run_script(ftdi_layout(self.fixtures.library()))
        self.assertEqual(status, 1, output)
        self.assertIn("exists already", output)
        self.assertEqual(os.listdir(self.out), ["mine"])

    def test_record_prints_the_pin_line_and_keeps_nothing(self):
        # FTDI's address stands in as a local https server with a certificate
        # made here, which curl trusts through CURL_CA_BUNDLE.
        served = self.root / "served"
        served.mkdir()
        certificate, key = self.root / "server.pem", self.root / "server.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                        "-keyout", str(key), "-out", str(certificate)], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        handler = functools.partial(QuietHandler, directory=str(served))
        server = http.server.ThreadingHTTPServer(("localhost", 0), handler)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        (self.root / "repo" / "payload" / "ftdi-d2xx-linux.pin").write_text(pin_text())
        temporary = self.root / "tmp"
        temporary.mkdir()
        environment = {key: value for key, value in os.environ.items() if not key.lower().endswith("_proxy")}
        environment.update(CURL_CA_BUNDLE=str(certificate), TMPDIR=str(temporary))
        cases = [
            ("x86_64", self.fixtures.library(glibc=("GLIBC_2.2.5", "GLIBC_2.35")), None),
            ("x86_64", self.fixtures.library(glibc=("GLIBC_2.38",)), "needs GLIBC_2.38"),
            ("aarch64", self.fixtures.library(), "not aarch64"),
        ]
        for arch, library, finding in cases:
            with self.subTest(arch=arch, refused=finding):
                name = "%s-%s.tgz" % (arch, len(os.listdir(served)))
                digest = write_tarball(served / name, ftdi_layout(library))
                result = subprocess.run(
                    [str(self.root / "repo" / "scripts" / SCRIPT.name), "--record", arch,
                     "https://localhost:%d/%s" % (server.server_address[1], name)],
                    env=environment, capture_output=True, text=True, timeout=60, check=False)
                if finding is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(result.stdout.splitlines()[-1], "%s.sha256=%s" % (arch, digest))
                else:
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn(finding, result.stderr)
                    self.assertNotIn(".sha256=", result.stdout)
                self.assertEqual(os.listdir(temporary), [])

    def test_arguments_that_are_refused(self):
        script = str(SCRIPT)
        cases = [
            ([], "usage:"),
            ([str(self.out), "--arch", "armv7"], "no FTDI tarball is pinned for the architecture \"armv7\""),
            ([str(self.out), "--arch"], "usage:"),
            (["--record", "x86_64", "http://ftdichip.invalid/a.tgz"], "--record takes an https address"),
            (["--record", "x86_64"], "usage:"),
        ]
        for arguments, finding in cases:
            with self.subTest(arguments=arguments):
                self.setUp()
                result = subprocess.run([script] + arguments, capture_output=True, text=True, timeout=60,
                                        check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(finding, result.stderr)
                self.assertFalse(self.out.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
