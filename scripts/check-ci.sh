#!/usr/bin/env bash
# Checks the hosted CI and the macOS packaging as far as a machine without
# GitHub or a Mac can:
#   - each workflow against GitHub's schema (@action-validator/cli from npm),
#   - the rules that keep the release's secrets and build inputs safe
#     (scripts/check-workflows.py: actions pinned by commit, read-only
#     permissions, secrets only in the release job and that job only for a v
#     tag or a manual run on main, the keychain deleted in an always() step,
#     uploads after the install checks, pip only with hashes, no ${{ }} in a
#     run: script),
#   - shellcheck over every multi-line `run:` step, each extracted to a file
#     and read as the bash script the runner makes of it,
#   - the order of the packaging stages: each job calls the stages of
#     scripts/macos-package.sh in the order of its `stages` list, and those
#     of scripts/macos-install-check.sh after what each one needs,
#   - the installer's distributions (packaging/macos/*distribution.xml) with
#     xmllint: well-formed, and the attributes Installer needs present.
# Fails on any finding. scripts/analyze.sh runs it, after its shellcheck over
# every shell script in the repository (the packaging scripts and the
# packages' postinstalls among them).
#
#   scripts/check-ci.sh [WORKFLOW...]   (default: every .github/workflows/*.yml)
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# > 0)); then
  workflows=("$@")
else
  workflows=(.github/workflows/*.yml)
fi
validator_version=0.6.0
status=0

for workflow in "${workflows[@]}"; do
  echo "== workflow schema: $workflow"
  npx --yes "@action-validator/cli@$validator_version" "$workflow" || status=1
done

echo "== workflow hardening"
python3 scripts/check-workflows.py "${workflows[@]}" || status=1

steps=$(mktemp -d)
trap 'rm -rf "$steps"' EXIT
# One file per multi-line step, named workflow-job-number; ${{ }}
# expressions become a variable so that shellcheck reads them as the
# expanded word they are. Then the stage order, job by job.
python3 - "$steps" "${workflows[@]}" <<'PYTHON' || status=1
import pathlib, re, shlex, sys
import yaml

out = pathlib.Path(sys.argv[1])
problems = []

package_script = pathlib.Path("scripts/macos-package.sh").read_text()
match = re.search(r"^stages=\(([^)]*)\)$", package_script, re.M)
if not match:
    sys.exit("scripts/macos-package.sh has no stages=(...) line")
package_stages = match.group(1).split()
# The stages the script dispatches are the stages it lists.
dispatched = re.findall(r"^    ([a-z-]+)\) ", package_script.split('for stage in "$@"; do')[-1], re.M)
if sorted(dispatched) != sorted(package_stages):
    problems.append("scripts/macos-package.sh dispatches %s but lists %s" % (dispatched, package_stages))
# What each stage of the install check needs done before it in the job.
install_needs = {
    "record": ["pkg"],
    "install": ["record"],
    "installed": ["install"],
    "again": ["install"],
    "uninstall": ["install"],
    "removed": ["uninstall"],
    "unchanged": ["record"],
}

count = 0
for workflow_path in sys.argv[2:]:
    workflow = yaml.safe_load(pathlib.Path(workflow_path).read_text())
    name = pathlib.Path(workflow_path).stem
    for job_name, job in workflow["jobs"].items():
        done = []  # the stages run so far in this job, in order
        for number, step in enumerate(job.get("steps", []), start=1):
            script = step.get("run")
            if not isinstance(script, str):
                continue
            where = "%s: job %s, step %d (%s)" % (workflow_path, job_name, number, step.get("name", "unnamed"))
            for line in script.splitlines():
                if line.split()[:1] not in (["scripts/macos-package.sh"], ["scripts/macos-install-check.sh"]):
                    continue
                words = shlex.split(line, comments=True)
                if words[0] == "scripts/macos-package.sh":
                    for stage in words[1:]:
                        if stage not in package_stages:
                            problems.append("%s: unknown packaging stage %s" % (where, stage))
                            continue
                        later = [s for s in done if s in package_stages
                                 and package_stages.index(s) >= package_stages.index(stage)]
                        if later:
                            problems.append("%s: packaging stage %s after %s" % (where, stage, later[-1]))
                        done.append(stage)
                elif words[0] == "scripts/macos-install-check.sh":
                    for stage in words[1:]:
                        if stage not in install_needs:
                            problems.append("%s: unknown install-check stage %s" % (where, stage))
                            continue
                        for need in install_needs[stage]:
                            if need not in done:
                                problems.append("%s: install-check stage %s before %s" % (where, stage, need))
                        done.append(stage)
            if "\n" not in script.strip():
                continue
            script = re.sub(r"\$\{\{.*?\}\}", "${GITHUB_EXPRESSION}", script)
            # GitHub runs a step with `bash -e {0}`.
            (out / f"{name}-{job_name}-{number}.sh").write_text("#!/bin/bash\nset -e\n" + script)
            count += 1
if count == 0:
    problems.append("no multi-line run: steps found in " + " ".join(sys.argv[2:]))
for problem in problems:
    print("stage order:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PYTHON

for step in "$steps"/*.sh; do
  [[ -e $step ]] || continue
  echo "== shellcheck: run step $(basename "$step" .sh)"
  shellcheck --shell=bash "$step" || status=1
done

# Fails unless `xmllint --xpath <expression>` on <file> prints <expected>.
xpath_is() {
  local file=$1 expression=$2 expected=$3 got
  got=$(xmllint --xpath "$expression" "$file" 2>&1) || true
  if [[ $got != "$expected" ]]; then
    echo "$file: $expression is \"$got\", not \"$expected\"" >&2
    return 1
  fi
}

# <file> <component package id> [licence file]
check_distribution() {
  local file=$1 id=$2 licence=${3:-} root=/installer-gui-script failed=0
  echo "== distribution: $file"
  xmllint --noout "$file" || return 1
  # One options element: a second would override the first's attributes.
  xpath_is "$file" "count($root/options)" 1 || failed=1
  # No Rosetta prompt on Apple silicon before the scripts run.
  xpath_is "$file" "string($root/options/@hostArchitectures)" x86_64,arm64 || failed=1
  xpath_is "$file" "string($root/options/@customize)" never || failed=1
  xpath_is "$file" "string($root/options/@require-scripts)" false || failed=1
  xpath_is "$file" "boolean(normalize-space($root/title))" true || failed=1
  # The startup disk only: the drivers are the running system's.
  xpath_is "$file" "string($root/domains/@enable_localSystem)" true || failed=1
  xpath_is "$file" "string($root/domains/@enable_anywhere)" false || failed=1
  xpath_is "$file" "string($root/domains/@enable_currentUserHome)" false || failed=1
  # macOS 10.14 and later, and a refusal that says so.
  xpath_is "$file" "string($root/allowed-os-versions/os-version/@min)" 10.14 || failed=1
  xpath_is "$file" "count($root/allowed-os-versions/os-version)" 1 || failed=1
  xpath_is "$file" "contains(string($root/script), concat('function ', substring-before($root/installation-check/@script, '(')))" true ||
    failed=1
  xpath_is "$file" "contains(string($root/script), \"compareVersions(system.version.ProductVersion, '10.14') < 0\")" true ||
    failed=1
  xpath_is "$file" "contains(string($root/script), 'macOS 10.14')" true || failed=1
  # The component scripts/macos-package.sh builds, by the name it gives it.
  xpath_is "$file" "string($root/pkg-ref[text()]/@id)" "$id" || failed=1
  xpath_is "$file" "string($root/pkg-ref[text()])" "#$id" || failed=1
  xpath_is "$file" "string($root/choice/pkg-ref/@id)" "$id" || failed=1
  if [[ -n $licence ]]; then
    xpath_is "$file" "string($root/license/@file)" "$licence" || failed=1
  else
    xpath_is "$file" "count($root/license)" 0 || failed=1
  fi
  return "$failed"
}

bundle_id=$(sed -n 's/^bundle_id=//p' scripts/macos-package.sh)
check_distribution packaging/macos/distribution.xml "$bundle_id.pkg" licence.txt || status=1
check_distribution packaging/macos/uninstall-distribution.xml "$bundle_id.uninstall.pkg" || status=1
# What the uninstaller forgets is the installer's receipt, and the licence
# the distribution names is the file the packaging script writes.
grep -qx "receipt=$bundle_id.pkg" packaging/macos/uninstall-postinstall || {
  echo "packaging/macos/uninstall-postinstall does not forget the receipt $bundle_id.pkg" >&2
  status=1
}
# shellcheck disable=SC2016 # the script's own text, with its variable
grep -qF '"$work/resources/licence.txt"' scripts/macos-package.sh || {
  echo "scripts/macos-package.sh does not write resources/licence.txt" >&2
  status=1
}

if ((status != 0)); then
  echo "check-ci.sh: findings above" >&2
fi
exit "$status"
