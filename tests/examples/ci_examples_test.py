#!/usr/bin/python3
"""examples/ci as CI would run it: each file's job, its commands in order as written, with the
install step of the LUMO package left out and the built lumo_sim on PATH instead, against a base
swept first from the job's own sweep line; then the artifacts it keeps, and its JUnit files read
with junitparser.

    ci_examples_test.py LUMO_SIM EXAMPLES_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import yaml
from junitparser import Error, Failure, JUnitXml, Skipped

lumo_sim, examples = sys.argv[1], sys.argv[2]
failures = 0


def ok(what):
    print(f"ok: {what}", flush=True)


def fail(what):
    global failures
    failures += 1
    print(f"FAIL: {what}", flush=True)


def load(name):
    with open(os.path.join(examples, "ci", name)) as f:
        return yaml.safe_load(f)


def is_install(line):
    return "apt-get install" in line and "./lumo_*.deb" in line


def gitlab_job():
    """The job's variables, its script lines and the files it keeps: (paths, junit reports)."""
    config = load("gitlab-ci.yml")
    jobs = [job for name, job in config.items() if isinstance(job, dict) and "script" in job]
    assert len(jobs) == 1, f"gitlab-ci.yml: {len(jobs)} jobs"
    job = jobs[0]
    before = job.get("before_script", [])
    if not (len(before) == 1 and is_install(before[0])):
        fail(f"gitlab-ci.yml: before_script is not the package's install alone: {before}")
    artifacts = job["artifacts"]
    return job["variables"], job["script"], artifacts["paths"], artifacts["reports"]["junit"]


def github_job():
    config = load("github-workflow.yml")
    (job,) = config["jobs"].values()
    lines, kept = [], []
    installs = 0
    for step in job["steps"]:
        if step.get("id") == "install-lumo":
            installs += 1
            if not is_install(step["run"]):
                fail(f"github-workflow.yml: install-lumo does not install the package: {step}")
        elif "run" in step:
            lines.append(step["run"])
        elif step["uses"].startswith("actions/upload-artifact"):
            kept += step["with"]["path"].split()
    if installs != 1:
        fail(f"github-workflow.yml: {installs} install-lumo steps")
    return job["env"], lines, kept


def run(lines, variables, cwd, shell):
    """Each line in order, as the CI's shell runs it; false at the first that fails."""
    env = dict(os.environ, **{k: str(v) for k, v in variables.items()})
    env["PATH"] = os.path.dirname(os.path.abspath(lumo_sim)) + os.pathsep + env["PATH"]
    for line in lines:
        done = subprocess.run(shell + [line], cwd=cwd, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            fail(f"`{line}` exited {done.returncode}:\n{done.stdout}{done.stderr}")
            return False
        ok(f"`{line}`")
    return True


def counts(path):
    """tests, failures, errors, skipped as junitparser reads them, counted from the cases after
    checking that each suite's own counts say the same."""
    xml = JUnitXml.fromfile(path)
    got = [0, 0, 0, 0]
    for suite in xml:
        of_suite = [0, 0, 0, 0]
        for case in suite:
            of_suite[0] += 1
            for result in case.result:
                of_suite[1] += isinstance(result, Failure)
                of_suite[2] += isinstance(result, Error)
                of_suite[3] += isinstance(result, Skipped)
        said = [suite.tests, suite.failures, suite.errors, suite.skipped]
        if said != of_suite:
            fail(f"{path}: the suite says {said}, its cases {of_suite}")
        got = [a + b for a, b in zip(got, of_suite)]
    return got


def runs_of(sweep):
    """Maps and seeds of a SWEEP variable: (maps, seeds)."""
    maps = re.search(r"--maps (\S+)", sweep).group(1).split(",")
    first, last = re.search(r"--seeds (\d+)-(\d+)", sweep).groups()
    return len(maps), int(last) - int(first) + 1


def check_junit(name, path, expected):
    if not os.path.isfile(path):
        fail(f"{name}: no {path}")
        return
    got = counts(path)
    if got == expected:
        ok(f"{name}: junitparser reads tests/failures/errors/skipped {got}")
    else:
        fail(f"{name}: junitparser reads {got}, not {expected}")


def try_job(name, variables, lines, kept, junit_files, base, shell):
    work = tempfile.mkdtemp(prefix=f"lumo_ci_{name}_")
    try:
        shutil.copytree(os.path.join(examples, "python"), os.path.join(work, "examples", "python"))
        shutil.copytree(base, os.path.join(work, "examples", "ci", "base-sweep"))
        if not run(lines, variables, work, shell):
            return
        for path in kept:
            if os.path.isfile(os.path.join(work, path)):
                ok(f"{name}: keeps {path}")
            else:
                fail(f"{name}: {path}, an artifact, is missing")
        maps, seeds = runs_of(variables["SWEEP"])
        # The gate of a controller against itself on the virtual clock: every figure the same,
        # reactions left out on each map.
        expected = {"junit.xml": [maps * 5, 0, 0, maps], "sweep-junit.xml": [maps * seeds, 0, 0, 0]}
        for path in junit_files:
            check_junit(f"{name} {path}", os.path.join(work, path), expected[path])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    gl_variables, gl_script, gl_paths, gl_junit = gitlab_job()
    gh_env, gh_lines, gh_kept = github_job()
    if gl_variables["SWEEP"] != gh_env["SWEEP"]:
        fail(f"the two files sweep differently: {gl_variables['SWEEP']} and {gh_env['SWEEP']}")

    # The base, as examples/ci/README.md makes it: the job's own sweep line, into base-sweep,
    # of which only sweep.json and runs.jsonl are kept.
    scratch = tempfile.mkdtemp(prefix="lumo_ci_base_")
    try:
        (sweep_line,) = [line for line in gl_script if line.startswith("lumo_sim sweep ")]
        base_line = re.sub(r" --junit \S+", "", sweep_line.split(" || ")[0])
        base_line = re.sub(r"--out \S+", "--out examples/ci/base-sweep", base_line)
        shutil.copytree(os.path.join(examples, "python"),
                        os.path.join(scratch, "examples", "python"))
        if not run([base_line], gl_variables, scratch, ["bash", "-eo", "pipefail", "-c"]):
            return
        base = os.path.join(scratch, "examples", "ci", "base-sweep")
        for entry in os.listdir(base):
            if entry not in ("sweep.json", "runs.jsonl"):
                shutil.rmtree(os.path.join(base, entry), ignore_errors=True)
                if os.path.exists(os.path.join(base, entry)):
                    os.remove(os.path.join(base, entry))

        # GitLab runs the script's lines in one shell that stops at the first failing one;
        # GitHub each run: with bash -e.
        try_job("gitlab", gl_variables, gl_script, gl_paths, gl_junit, base,
                ["bash", "-eo", "pipefail", "-c"])
        try_job("github", gh_env, gh_lines, gh_kept,
                [p for p in gh_kept if p.endswith(".xml")], base,
                ["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c"])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


main()
if failures:
    print(f"{failures} failure(s)")
    sys.exit(1)
print("all passed")
