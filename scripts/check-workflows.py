#!/usr/bin/env python3
"""Holds the hosted workflows to the rules that keep the release's secrets and
build inputs out of reach of a branch, a fork or a moved tag:

  - every action is pinned by a full 40-hex commit, with its tag in a comment
    (`uses: actions/checkout@<sha> # v4.4.0`);
  - read-only `permissions:` for the workflow and for each job, and every
    checkout with `persist-credentials: false`;
  - no `pull_request_target` or `workflow_run` trigger;
  - secrets only in the release job: `environment: release` (where they live),
    and an `if:` that lets only a `v` tag push or a manual run on main start
    it, never a pull request;
  - in a job that imports a signing certificate: the import is the step just
    before the first that signs (scripts/ftdi-d2xx.sh, which may re-sign
    FTDI's library, or a signing stage of scripts/macos-package.sh), and an
    `if: always()` step deletes the keychain after the last that signs;
  - artifacts uploaded only after every install check of their job, and the
    release's artifact names used by the release job alone;
  - pip only with `--require-hashes -r FILE`, FILE pinning every requirement
    with `==` and at least one sha256;
  - no `${{ }}` expression in a `run:` script (values go through `env:`).

Prints one line per finding and exits 1 on any, 0 otherwise. Paths in `-r`
are read from the current directory, the checkout's root, as on the runner.

  scripts/check-workflows.py WORKFLOW...
"""
import pathlib
import re
import shlex
import sys

import yaml

RELEASE_ENVIRONMENT = "release"
# The only events that may start the release job: a pushed tag v*, or a
# manual run on main. Compared with whitespace collapsed.
RELEASE_IF = ("(github.event_name == 'push' && startsWith(github.ref, 'refs/tags/v'))"
              " || (github.event_name == 'workflow_dispatch' && github.ref == 'refs/heads/main')")
FORBIDDEN_TRIGGERS = ("pull_request_target", "workflow_run")
# The stages of scripts/macos-package.sh that use the keychain's identities.
SIGNING_STAGES = {"sign", "dmg", "pkg"}

USES_LINE = re.compile(r"^\s*(?:-\s+)?uses:\s*(?P<ref>[^\s#]+)\s*(?:#\s*(?P<comment>.*?))?\s*$")
PINNED = re.compile(r"^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+(?:/[^@\s]*)?@[0-9a-f]{40}$")
TAG_COMMENT = re.compile(r"^v\d+(?:\.\d+)*$")
REQUIREMENT = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*==[A-Za-z0-9.+!-]+$")
HASH = re.compile(r"^--hash=sha256:[0-9a-f]{64}$")
PIP_INSTALL = re.compile(r"\bpip[0-9.]*\s+install\b")


def strings_in(node):
    """Every string in a parsed YAML tree, keys included."""
    if isinstance(node, dict):
        for key, value in node.items():
            yield from strings_in(key)
            yield from strings_in(value)
    elif isinstance(node, list):
        for item in node:
            yield from strings_in(item)
    elif isinstance(node, str):
        yield node


def uses_secrets(node):
    """Whether a job (or env:) reads a secret, or hands them all to a called workflow."""
    if isinstance(node, dict) and "secrets" in node:
        return True
    return any(re.search(r"\bsecrets\s*[.\[]", text) for text in strings_in(node))


def environment_name(job):
    environment = job.get("environment")
    if isinstance(environment, dict):
        environment = environment.get("name")
    return environment


def normalised_if(condition):
    text = str(condition).strip()
    match = re.fullmatch(r"\$\{\{(.*)\}\}", text, re.S)
    if match:
        text = match.group(1)
    return " ".join(text.split())


def read_only(permissions):
    """Whether a `permissions:` value grants nothing but read."""
    if permissions in ("read-all", {}):
        return True
    return isinstance(permissions, dict) and all(value in ("read", "none") for value in permissions.values())


def script_lines(script):
    """The logical lines of a run: script, with backslash continuations joined."""
    return script.replace("\\\n", " ").splitlines()


def package_stages(step):
    """The stages a step passes to scripts/macos-package.sh."""
    stages = []
    for line in script_lines(step.get("run") or ""):
        words = line.split()
        if words[:1] == ["scripts/macos-package.sh"]:
            stages += words[1:]
    return stages


def signs(step):
    """Whether a step may sign with the keychain's identities."""
    if SIGNING_STAGES & set(package_stages(step)):
        return True
    return any(line.split()[:1] == ["scripts/ftdi-d2xx.sh"] and "--record" not in line.split()
               for line in script_lines(step.get("run") or ""))


def is_install_check(step):
    return str(step.get("name", "")).startswith("Install check") or \
        "scripts/macos-install-check.sh" in (step.get("run") or "")


def uploaded_names(job):
    return [str((step.get("with") or {}).get("name", "artifact")) for step in job.get("steps", [])
            if str(step.get("uses", "")).startswith("actions/upload-artifact@")]


def check_requirements(path):
    """Findings for a pip requirements file that is not fully pinned and hashed."""
    try:
        text = pathlib.Path(path).read_text()
    except OSError as error:
        return ["requirements file %s: %s" % (path, error.strerror)]
    problems = []
    entries = []
    for line in text.replace("\\\n", " ").splitlines():
        line = re.sub(r"(^|\s)#.*", "", line).strip()
        if line:
            entries.append(line)
    if not entries:
        problems.append("requirements file %s lists nothing" % path)
    for entry in entries:
        words = entry.split()
        requirement, options = words[0], words[1:]
        if not REQUIREMENT.match(requirement):
            problems.append("requirements file %s: %s is not pinned with == to one version" % (path, requirement))
        hashes = [word for word in options if word.startswith("--hash")]
        if not hashes:
            problems.append("requirements file %s: %s has no --hash=sha256:" % (path, requirement))
        for word in options:
            if not HASH.match(word):
                problems.append("requirements file %s: %s: %s is not a --hash=sha256: of 64 hex digits"
                                % (path, requirement, word))
    return problems


def check_pip(where, script):
    problems = []
    for line in script_lines(script):
        if not PIP_INSTALL.search(line):
            continue
        try:
            words = shlex.split(line, comments=True)
        except ValueError:
            words = line.split()
        if "--require-hashes" not in words:
            problems.append("%s: pip install without --require-hashes: %s" % (where, line.strip()))
        files = [words[i + 1] for i, word in enumerate(words[:-1]) if word in ("-r", "--requirement")]
        files += [word.split("=", 1)[1] for word in words if word.startswith("--requirement=")]
        if not files:
            problems.append("%s: pip install not from a requirements file (-r FILE): %s" % (where, line.strip()))
        for path in files:
            problems += ["%s: %s" % (where, problem) for problem in check_requirements(path)]
    return problems


def check_pins(path, text, workflow):
    """Every uses: names a full commit and its tag; returns the findings."""
    problems = []
    pinned = set()
    for number, line in enumerate(text.splitlines(), start=1):
        match = USES_LINE.match(line)
        if not match:
            continue
        ref = match.group("ref").strip("'\"")
        comment = (match.group("comment") or "").strip()
        if ref.startswith("./"):
            pinned.add(ref)
        elif ref.startswith("docker://"):
            if not re.search(r"@sha256:[0-9a-f]{64}$", ref):
                problems.append("%s:%d: %s is not pinned by digest" % (path, number, ref))
            else:
                pinned.add(ref)
        elif not PINNED.match(ref):
            problems.append("%s:%d: %s is not pinned by a full 40-hex commit" % (path, number, ref))
        elif not TAG_COMMENT.match(comment):
            problems.append("%s:%d: %s has no tag in a comment (# vX.Y.Z)" % (path, number, ref))
        else:
            pinned.add(ref)
    for job_name, job in workflow.get("jobs", {}).items():
        refs = [job["uses"]] if "uses" in job else []
        refs += [step["uses"] for step in job.get("steps", []) if "uses" in step]
        for ref in refs:
            if ref not in pinned and not any(ref in problem for problem in problems):
                problems.append("%s: job %s: uses %s is not a pinned `uses:` line of its own" % (path, job_name, ref))
    return problems


def check_release_job(where, job):
    problems = []
    if normalised_if(job.get("if", "")) != " ".join(RELEASE_IF.split()):
        problems.append("%s: the release job must have `if: %s` (a v tag push or a manual run on main, "
                        "never a pull request), not `if: %s`" % (where, RELEASE_IF, job.get("if", "")))
    return problems


def check_keychain(where, steps):
    """The certificate is imported just before the first step that signs and
    the keychain deleted in an always() step after the last."""
    problems = []
    imports = [i for i, step in enumerate(steps) if "security import" in (step.get("run") or "")]
    if not imports:
        return problems
    signing = [i for i, step in enumerate(steps) if signs(step)]
    if len(imports) != 1 or not signing or imports[0] + 1 != signing[0]:
        problems.append("%s: the signing certificate must be imported once, in the step just before "
                        "the first that signs" % where)
    last_signing = max(signing, default=imports[-1])
    deletions = [i for i, step in enumerate(steps)
                 if "security delete-keychain" in (step.get("run") or "")
                 and "always()" in str(step.get("if", "")) and i > max(last_signing, imports[-1])]
    if not deletions:
        problems.append("%s: no `if: always()` step deletes the keychain (security delete-keychain) "
                        "after the last stage that signs" % where)
    return problems


def check_workflow(path):
    text = pathlib.Path(path).read_text()
    workflow = yaml.safe_load(text)
    problems = check_pins(path, text, workflow)
    # YAML 1.1 reads the key `on` as true.
    triggers = workflow.get("on", workflow.get(True))
    trigger_names = [triggers] if isinstance(triggers, str) else list(triggers or [])
    for trigger in FORBIDDEN_TRIGGERS:
        if trigger in trigger_names:
            problems.append("%s: the %s trigger runs with the repository's secrets on a fork's code" % (path, trigger))
    if "permissions" not in workflow:
        problems.append("%s: no top-level permissions: (contents: read)" % path)
    elif not read_only(workflow["permissions"]):
        problems.append("%s: top-level permissions grant more than read: %s" % (path, workflow["permissions"]))
    if uses_secrets(workflow.get("env")):
        problems.append("%s: the workflow's env: hands secrets to every job" % path)

    release_names = set()
    other_names = {}
    for job_name, job in workflow.get("jobs", {}).items():
        where = "%s: job %s" % (path, job_name)
        steps = job.get("steps", [])
        release = environment_name(job) == RELEASE_ENVIRONMENT
        if "permissions" not in job:
            problems.append("%s: no permissions: of its own" % where)
        elif not read_only(job["permissions"]):
            problems.append("%s: permissions grant more than read: %s" % (where, job["permissions"]))
        if uses_secrets(job) and not release:
            problems.append("%s: uses secrets outside `environment: %s`" % (where, RELEASE_ENVIRONMENT))
        if release:
            problems += check_release_job(where, job)
        problems += check_keychain(where, steps)
        if any("security import" in (step.get("run") or "") for step in steps) and not release:
            problems.append("%s: imports a certificate outside `environment: %s`" % (where, RELEASE_ENVIRONMENT))
        checks = [i for i, step in enumerate(steps) if is_install_check(step)]
        for number, step in enumerate(steps, start=1):
            step_where = "%s, step %d (%s)" % (where, number, step.get("name", step.get("uses", "unnamed")))
            uses = str(step.get("uses", ""))
            if uses.startswith("actions/checkout@"):
                if str((step.get("with") or {}).get("persist-credentials", "")).lower() != "false":
                    problems.append("%s: checkout without persist-credentials: false" % step_where)
            if uses.startswith("actions/upload-artifact@") and checks and number - 1 < max(checks):
                problems.append("%s: uploads before the job's install checks have passed" % step_where)
            script = step.get("run")
            if isinstance(script, str):
                if "${{" in script:
                    problems.append("%s: a ${{ }} expression in run: (pass it through env:)" % step_where)
                problems += check_pip(step_where, script)
        for name in uploaded_names(job):
            if release:
                release_names.add(name)
            else:
                other_names.setdefault(name, job_name)
    for name in sorted(release_names & set(other_names)):
        problems.append("%s: job %s uploads an artifact under the release's name %s"
                        % (path, other_names[name], name))
    return problems


def main(paths):
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    problems = []
    for path in paths:
        problems += check_workflow(path)
    for problem in problems:
        print("workflow hardening:", problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
