#!/usr/bin/env bash
# Checks the hosted CI workflow as far as a machine without GitHub can:
#   - the workflow against GitHub's schema (@action-validator/cli from npm),
#   - shellcheck over every multi-line `run:` step, each extracted to a file
#     and read as the bash script the runner makes of it.
# Fails on any finding. scripts/analyze.sh runs it, after its shellcheck over
# every shell script in the repository (the packaging script and the
# package's postinstall among them).
#
#   scripts/check-ci.sh [WORKFLOW]
set -euo pipefail
cd "$(dirname "$0")/.."

workflow="${1:-.github/workflows/ci.yml}"
validator_version=0.6.0
status=0

echo "== workflow schema: $workflow"
npx --yes "@action-validator/cli@$validator_version" "$workflow" || status=1

steps=$(mktemp -d)
trap 'rm -rf "$steps"' EXIT
# One file per multi-line step, named job-number; ${{ }} expressions become a
# variable so that shellcheck reads them as the expanded word they are.
python3 - "$workflow" "$steps" <<'PYTHON' || status=1
import pathlib, re, sys
import yaml

workflow = yaml.safe_load(pathlib.Path(sys.argv[1]).read_text())
out = pathlib.Path(sys.argv[2])
count = 0
for job_name, job in workflow["jobs"].items():
    for number, step in enumerate(job.get("steps", []), start=1):
        script = step.get("run")
        if not isinstance(script, str) or "\n" not in script.strip():
            continue
        script = re.sub(r"\$\{\{.*?\}\}", "${GITHUB_EXPRESSION}", script)
        # GitHub runs a step with `bash -e {0}`.
        (out / f"{job_name}-{number}.sh").write_text("#!/bin/bash\nset -e\n" + script)
        count += 1
if count == 0:
    sys.exit("no multi-line run: steps found in " + sys.argv[1])
PYTHON

for step in "$steps"/*.sh; do
  [[ -e $step ]] || continue
  echo "== shellcheck: run step $(basename "$step" .sh)"
  shellcheck --shell=bash "$step" || status=1
done

if ((status != 0)); then
  echo "check-ci.sh: findings above" >&2
fi
exit "$status"
