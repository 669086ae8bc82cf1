#!/usr/bin/env python3
"""scripts/check-workflows.py (run by scripts/check-ci.sh) passes the real
workflows and catches each fault it is there for, put into a copy of them.

  tests/check_workflows_test.py SOURCE_DIR
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(sys.argv.pop(1)).resolve() if len(sys.argv) > 1 else pathlib.Path.cwd()
CHECKER = SOURCE / "scripts" / "check-workflows.py"
CI = ".github/workflows/ci.yml"
PIN = ".github/workflows/ftdi-pin.yml"
PIN_LINUX = ".github/workflows/ftdi-pin-linux.yml"
REQUIREMENTS = ".github/requirements/aqtinstall.txt"
FILES = (CI, PIN, PIN_LINUX, REQUIREMENTS)

# The upload action as the workflow pins it, for a step a fault adds.
UPLOAD = re.search(r"uses: (actions/upload-artifact@\S+(?: # \S+)?)", (SOURCE / CI).read_text()).group(1)
RELEASE_IF = r"    if: >-\n.*\n.*\n"

# (fault, file, anchor, pattern, replacement, finding): the first match of
# the regular expression `pattern` after the first `anchor` is replaced, and
# the checker must fail with `finding` (text, or a regular expression) in
# what it prints.
FAULTS = [
    ("an action pinned by its tag", CI, "",
     r"actions/checkout@[0-9a-f]{40} # v[\d.]+", "actions/checkout@v4",
     "actions/checkout@v4 is not pinned by a full 40-hex commit"),
    ("an action pinned by a short commit", CI, "",
     r"(actions/setup-python@[0-9a-f]{7})[0-9a-f]{33}", r"\1",
     "is not pinned by a full 40-hex commit"),
    ("a commit without its tag", CI, "",
     r"(actions/upload-artifact@[0-9a-f]{40}) # v[\d.]+", r"\1",
     "has no tag in a comment"),
    ("the record workflow's action pinned by its tag", PIN, "",
     r"actions/checkout@[0-9a-f]{40} # v[\d.]+", "actions/checkout@v4",
     re.compile(r"ftdi-pin\.yml:\d+: actions/checkout@v4 is not pinned")),
    ("the Linux record workflow's action pinned by its tag", PIN_LINUX, "",
     r"actions/checkout@[0-9a-f]{40} # v[\d.]+", "actions/checkout@v4",
     re.compile(r"ftdi-pin-linux\.yml:\d+: actions/checkout@v4 is not pinned")),
    ("a secret in the Linux record workflow", PIN_LINUX, "", r"          X86_64_URL: \$\{\{ inputs\.x86_64_url \}\}",
     "          X86_64_URL: ${{ secrets.LINUX_FTDI_X86_64_TGZ_URL }}",
     "ftdi-pin-linux.yml: job record: uses secrets outside `environment: release`"),
    ("the release job with no if:", CI, "  macos-release:", RELEASE_IF, "",
     "the release job must have `if:"),
    ("the Linux release job for a pull request", CI, "  linux-release:", r"'workflow_dispatch'", "'pull_request'",
     "job linux-release: the release job must have `if:"),
    ("the Linux release job outside its environment", CI, "  linux-release:", r"    environment: release\n", "",
     "job linux-release: uses secrets outside `environment: release`"),
    ("the release job for every event but a schedule", CI, "  macos-release:", RELEASE_IF,
     "    if: github.event_name != 'schedule'\n", "the release job must have `if:"),
    ("the release job for a pull request", CI, "  macos-release:", r"'workflow_dispatch'", "'pull_request'",
     "the release job must have `if:"),
    ("the release job for any tag (FTDI's image's tag too)", CI, "  macos-release:",
     r"'refs/tags/v'", "'refs/tags/'", "the release job must have `if:"),
    ("the release job for a manual run on any branch", CI, "  macos-release:",
     r" && github.ref == 'refs/heads/main'", "", "the release job must have `if:"),
    ("the release job outside its environment", CI, "  macos-release:", r"    environment: release\n", "",
     "job macos-release: uses secrets outside `environment: release`"),
    ("a secret in the test job", CI, "  macos:", r"      QT_VERSION: 6.4.3\n",
     "      QT_VERSION: 6.4.3\n      KRAVO_SIGN_IDENTITY: ${{ secrets.MACOS_SIGN_IDENTITY }}\n",
     "job macos: uses secrets outside `environment: release`"),
    ("a secret in the workflow's env", CI, "", r"permissions:\n  contents: read\n",
     "permissions:\n  contents: read\nenv:\n  NOTARY: ${{ secrets.MACOS_NOTARY_KEY }}\n",
     "the workflow's env: hands secrets to every job"),
    ("a certificate imported in the test job", CI, "  macos:", r"      - name: Sign, verify",
     "      - name: Import\n        run: security import \"$RUNNER_TEMP/c.p12\"\n\n      - name: Sign, verify",
     "job macos: imports a certificate outside `environment: release`"),
    ("the certificate imported a step before it is needed", CI, "  macos-release:",
     r"      # The secret MACOS_FTDI_DMG_URL",
     "      - name: In between\n        run: brew list\n\n      # The secret MACOS_FTDI_DMG_URL",
     "job macos-release: the signing certificate must be imported once, in the step just before"),
    ("the certificate imported after FTDI's library is re-signed", CI, "  macos-release:",
     r"(?s)(      # Just before the first step that signs.*?\n\n)(      # The secret MACOS_FTDI_DMG_URL.*?)"
     r"(      - name: Sign, verify)", r"\2\1\3",
     "job macos-release: the signing certificate must be imported once, in the step just before"),
    ("the keychain deleted only when all went well", CI, "Delete the signing keychain",
     r"if: \$\{\{ always\(\) \}\}", "if: ${{ success() }}",
     "job macos-release: no `if: always()` step deletes the keychain"),
    ("the keychain never deleted", CI, "Delete the signing keychain",
     r"security delete-keychain", "security lock-keychain",
     "job macos-release: no `if: always()` step deletes the keychain"),
    ("a stage that signs after the keychain is deleted", CI, "Delete the signing keychain",
     r"run: scripts/macos-package.sh notarize-dist", "run: scripts/macos-package.sh pkg notarize-dist",
     "job macos-release: no `if: always()` step deletes the keychain"),
    ("the release uploaded before its install checks", CI, "  macos-release:",
     r"      # The runner is thrown away afterwards",
     "      - uses: %s\n        with:\n          name: early\n          path: x\n\n"
     "      # The runner is thrown away afterwards" % UPLOAD,
     "job macos-release, step 19 (%s): uploads before the job's install checks have passed" % UPLOAD.split()[0]),
    ("the stand-in uploaded before its install checks", CI, "  macos:",
     r"      - name: \"Install check: record",
     "      - uses: %s\n        with:\n          name: early\n          path: x\n\n"
     "      - name: \"Install check: record" % UPLOAD,
     "job macos, step 14 (%s): uploads before the job's install checks have passed" % UPLOAD.split()[0]),
    ("the stand-in uploaded under the release's name", CI, "",
     r"name: kravo-usb-drivers-macos-standin", "name: kravo-usb-drivers-macos",
     "job macos uploads an artifact under the release's name kravo-usb-drivers-macos"),
    ("pip without --require-hashes", CI, "", r"--require-hashes ", "",
     "job macos, step 4 (Install Qt with aqtinstall): pip install without --require-hashes"),
    ("pip of a named package, not a requirements file", CI, "  macos-release:",
     r"-r \.github/requirements/aqtinstall\.txt", "aqtinstall==3.3.0",
     "job macos-release, step 4 (Install Qt with aqtinstall (clang_64 is universal)): "
     "pip install not from a requirements file"),
    ("pip from a requirements file that is not there", CI, "",
     r"\.github/requirements/aqtinstall\.txt", ".github/requirements/none.txt",
     "requirements file .github/requirements/none.txt: No such file or directory"),
    ("a requirement without a hash", REQUIREMENTS, "",
     r"aqtinstall==3\.3\.0 \\\n    --hash=sha256:[0-9a-f]{64}", "aqtinstall==3.3.0",
     "aqtinstall==3.3.0 has no --hash=sha256:"),
    ("a requirement not pinned to one version", REQUIREMENTS, "", r"texttable==1\.7\.0", "texttable>=1.7.0",
     "texttable>=1.7.0 is not pinned with == to one version"),
    ("a hash cut short", REQUIREMENTS, "",
     r"(idna==3\.18 \\\n    --hash=sha256:[0-9a-f]{10})[0-9a-f]{54}", r"\1",
     "idna==3.18: --hash=sha256:7f952cbe72 is not a --hash=sha256: of 64 hex digits"),
    ("an expression in a run: script", CI, "  macos-release:",
     r'scripts/ftdi-d2xx.sh "\$KRAVO_D2XX_DIR"', 'scripts/ftdi-d2xx.sh "${{ env.KRAVO_D2XX_DIR }}"',
     "a ${{ }} expression in run:"),
    ("a checkout that keeps its token", CI, "", r"persist-credentials: false", "persist-credentials: true",
     "job linux, step 2 (actions/checkout@"),
    ("the record workflow's checkout without with:", PIN, "",
     r"        with:\n          persist-credentials: false\n", "",
     "job record, step 1 (actions/checkout@"),
    ("a workflow that may write", CI, "", r"permissions:\n  contents: read\n",
     "permissions:\n  contents: write\n", "top-level permissions grant more than read"),
    ("a workflow without permissions:", CI, "", r"\npermissions:\n  contents: read\n", "\n",
     "ci.yml: no top-level permissions:"),
    ("a job that may write", CI, "  linux:", r"      contents: read\n",
     "      contents: read\n      packages: write\n", "job linux: permissions grant more than read"),
    ("a job without permissions:", PIN, "", r"    permissions:\n      contents: read\n", "",
     "job record: no permissions: of its own"),
    ("a pull_request_target trigger", CI, "", r"  pull_request:\n", "  pull_request_target:\n",
     "the pull_request_target trigger"),
    ("a workflow_run trigger", PIN, "", r"on:\n  workflow_dispatch:\n",
     "on:\n  workflow_run:\n    workflows: [CI]\n  workflow_dispatch:\n", "the workflow_run trigger"),
]


class CheckWorkflowsTest(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="check-workflows-"))
        self.addCleanup(shutil.rmtree, self.root)
        for name in FILES:
            (self.root / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(SOURCE / name, self.root / name)

    def check(self):
        return subprocess.run([sys.executable, str(CHECKER), CI, PIN, PIN_LINUX], cwd=self.root,
                              capture_output=True, text=True, timeout=60, check=False)

    def test_the_workflows_pass(self):
        result = self.check()
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_each_fault_is_found(self):
        for fault, name, anchor, pattern, replacement, finding in FAULTS:
            with self.subTest(fault=fault):
                self.setUp()
                path = self.root / name
                text = path.read_text()
                self.assertIn(anchor, text, "%s: %r not found in %s" % (fault, anchor, name))
                start = text.index(anchor)
                faulty, count = re.subn(pattern, replacement, text[start:], count=1)
                self.assertEqual(count, 1, "%s: %r not found in %s after %r" % (fault, pattern, name, anchor))
                path.write_text(text[:start] + faulty)
                result = self.check()
                self.assertEqual(result.returncode, 1, "%s: passed\n%s" % (fault, result.stderr))
                if isinstance(finding, re.Pattern):
                    self.assertRegex(result.stderr, finding, fault)
                else:
                    self.assertIn(finding, result.stderr, fault)
                self.assertNotIn("Traceback", result.stderr, fault)


if __name__ == "__main__":
    unittest.main(verbosity=2)
