#!/usr/bin/env python3
"""Runs the cases of test presets the way ctest does, with fewer processes.

ctest starts a GoogleTest program once for every case. Under the sanitizers a start
and an exit cost more than many cases (the runtime maps its shadow memory, the leak
check scans the heap at exit), so this runs each program's cases in small groups, one
process per group, as many groups at once as there are jobs. Every case is still
reported by name with its result and time, a failed case prints its own output, a case
that runs longer than its timeout is stopped and named, and the run fails when any case
failed. What a group's process cannot pin on one of its cases (a crash, a sanitizer
report at exit) is found by running each of the group's other cases in a process of its
own, as ctest would have; if each then passes alone, the group fails by its cases' names.

Usage: run_cases.py PRESET... [-j JOBS]   (from the source folder, like `ctest --preset`)
"""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

GROUP = 8  # cases per process: nearly all of the starts saved, groups still small enough to share out

RUN = re.compile(r"^\[ RUN      \] (\S+)$")
END = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] (\S+) \((\d+) ms\)$")
SANITIZER_REPORT = re.compile(r"^(WARNING: ThreadSanitizer|==\d+==ERROR: |SUMMARY: \w+Sanitizer)", re.M)
ALLOWED_PROPERTIES = {"SKIP_REGULAR_EXPRESSION", "LABELS", "TIMEOUT", "WORKING_DIRECTORY"}


def listed(preset):
    out = subprocess.run(["ctest", "--preset", preset, "--show-only=json-v1"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)["tests"]


def props(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def gtest_case(test):
    """(program, case) when the entry is one discovered GoogleTest case, else None. The
    case is GoogleTest's own name of it; the entry's name may show a parameter's value."""
    cmd = test.get("command") or []
    if (len(cmd) == 3 and cmd[1].startswith("--gtest_filter=") and cmd[2] == "--gtest_also_run_disabled_tests"
            and set(props(test)) <= ALLOWED_PROPERTIES):
        case = cmd[1][len("--gtest_filter="):]
        if case and not any(c in case for c in "*?:-"):
            return cmd[0], case
    return None


def ended_well(result):
    return "Skipped" if result == "SKIPPED" else "Passed"


class Report:
    def __init__(self, total, names):
        self.lock = threading.Lock()
        self.total = total
        self.names = names  # (program, GoogleTest's name of a case) -> the entry's name
        self.done = 0
        self.failed = []

    def case(self, program, case, result, secs, output=""):
        name = self.names[(program, case)]
        with self.lock:
            self.done += 1
            width = len(str(self.total))
            print(f"{self.done:>{width}}/{self.total} {name} {'.' * max(3, 70 - len(name))} "
                  f"{result:<8} {secs:7.2f} sec", flush=True)
            if result not in ("Passed", "Skipped"):
                self.failed.append(name)
                self._output(output)

    def group_failed(self, program, cases, why, output):
        with self.lock:
            name = f"{os.path.basename(program)} ({', '.join(self.names[(program, c)] for c in cases)}) together"
            self.failed.append(name)
            print(f"{name}: each case passes alone, but their process ended badly ({why})", flush=True)
            self._output(output)

    @staticmethod
    def _output(output):
        sys.stdout.write(output if not output or output.endswith("\n") else output + "\n")
        sys.stdout.flush()


def run_process(program, workdir, cases, timeout):
    """Runs CASES of PROGRAM in one process, stopping it when one case runs longer than
    TIMEOUT seconds. Returns its output, its exit status, {case: (result, secs, the case's
    output)}, the case it was stopped in (or None) and whether it was stopped."""
    with subprocess.Popen([program, "--gtest_filter=" + ":".join(cases), "--gtest_also_run_disabled_tests"],
                          cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, errors="replace") as proc:
        return read_process(proc, timeout)


def read_process(proc, timeout):
    stopped = []
    timer = None

    def arm(case):
        nonlocal timer
        if timer:
            timer.cancel()
        timer = threading.Timer(timeout, lambda: (stopped.append(case), proc.kill()))
        timer.daemon = True
        timer.start()

    results, out = {}, []
    current, lines = None, []
    arm(None)  # the program's start and its listing count against the first case
    for line in proc.stdout:
        out.append(line)
        line = line.rstrip("\n")
        m = RUN.match(line)
        if m:
            current, lines = m.group(1), [line]
            arm(current)
            continue
        if current is not None:
            lines.append(line)
        m = END.match(line)
        if m and m.group(2) == current:
            results[current] = (m.group(1), int(m.group(3)) / 1000, "\n".join(lines))
            current = None
    rc = proc.wait()
    timer.cancel()
    return "".join(out), rc, results, (current if stopped else None), bool(stopped)


def run_alone(program, workdir, case, timeout, report):
    """One case in a process of its own, as ctest runs it; True when it failed."""
    start = time.monotonic()
    out, rc, results, _, stopped = run_process(program, workdir, [case], timeout)
    r = results.get(case)
    if rc == 0 and r is not None and r[0] in ("OK", "SKIPPED"):
        report.case(program, case, ended_well(r[0]), r[1])
        return False
    report.case(program, case, "Timeout" if stopped else "Failed", time.monotonic() - start, out)
    return True


def run_group(program, workdir, cases, timeout, report):
    out, rc, results, stopped_in, stopped = run_process(program, workdir, cases, timeout)
    failed = [n for n in cases if n in results and results[n][0] == "FAILED"]
    missing = [n for n in cases if n not in results]
    # The exit status says nothing more than the cases' own results: every case ended, and
    # the program failed only because some of them did.
    if not stopped and not missing and (rc == 0 or rc == 1 and failed):
        for n in cases:
            r = results[n]
            if r[0] == "FAILED":
                report.case(program, n, "Failed", r[1], r[2])
            else:
                report.case(program, n, ended_well(r[0]), r[1])
        return
    # A timeout, a crash, or a sanitizer report at exit: the case that ran too long, and a
    # case whose own output holds its failure or a report, failed; every other case runs
    # alone, which names the one that ends badly.
    found = False
    for n in cases:
        r = results.get(n)
        if n == stopped_in:
            report.case(program, n, "Timeout", timeout, out)
            found = True
        elif r is not None and (r[0] == "FAILED" or SANITIZER_REPORT.search(r[2])):
            report.case(program, n, "Failed", r[1], r[2])
            found = True
        elif run_alone(program, workdir, n, timeout, report):
            found = True
    if not found:
        report.group_failed(program, cases, "stopped" if stopped else f"exit status {rc}", out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("presets", nargs="+")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    args = ap.parse_args()

    groups = {}  # (program, workdir, timeout) -> cases, in listing order
    names = {}
    total = 0
    for preset in args.presets:
        tests = listed(preset)
        others = [t["name"] for t in tests if gtest_case(t) is None]
        if others:
            sys.exit(f"run_cases: {len(others)} entries of {preset} are not single GoogleTest cases "
                     f"({', '.join(others[:5])}); run ctest for them")
        for t in tests:
            program, case = gtest_case(t)
            p = props(t)
            key = (program, p.get("WORKING_DIRECTORY"), float(p.get("TIMEOUT", 1500)))
            groups.setdefault(key, []).append(case)
            names[(program, case)] = t["name"] if len(args.presets) == 1 else f"{preset}: {t['name']}"
        if not tests:
            sys.exit(f"run_cases: {preset} lists no cases")
        total += len(tests)

    report = Report(total, names)
    print(f"{total} cases of {len(groups)} programs ({', '.join(args.presets)}), up to {GROUP} to a process, "
          f"{args.jobs} at once", flush=True)
    start = time.monotonic()
    work = []
    for (program, workdir, timeout), cases in groups.items():
        # Neighbouring cases go to different processes: the blocks of one long parameterised
        # case, listed one after another, then still run side by side.
        count = -(-len(cases) // GROUP)
        for i in range(count):
            work.append((program, workdir, cases[i::count], timeout))

    def one(item):
        program, workdir, cases, timeout = item
        if len(cases) == 1:
            run_alone(program, workdir, cases[0], timeout, report)
        else:
            run_group(program, workdir, cases, timeout, report)

    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for f in [pool.submit(one, w) for w in work]:
            f.result()

    print(f"\n{100 * (total - len(report.failed)) // max(1, total)}% tests passed, "
          f"{len(report.failed)} tests failed out of {total}")
    print(f"Total test time (real) = {time.monotonic() - start:.2f} sec")
    if report.failed:
        print("\nThe following tests FAILED:")
        for name in report.failed:
            print(f"\t{name}")
        sys.exit(8)


if __name__ == "__main__":
    main()
