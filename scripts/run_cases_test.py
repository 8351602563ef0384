#!/usr/bin/env python3
"""Cases of run_cases.py's grouping: whatever goes wrong in a group's process, the case
that caused it is named, the other cases keep their results, and nothing is lost.

The program under test is a stand-in that speaks GoogleTest's output; each case name says
what the case does (pass, fail, crash, hang, a report of the thread sanitizer, a failure
of the process at exit)."""
import os
import stat
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # the test run fails on files left in the work tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_cases  # noqa: E402

FAKE = r'''#!PYTHON
import os, sys, threading
cases = sys.argv[1][len("--gtest_filter="):].split(":")
exit_status = 0
for c in cases:
    print("[ RUN      ] " + c, flush=True)
    kind = c.split(".")[1]
    if kind.startswith("Crash"):
        os._exit(134)
    if kind.startswith("Hang"):
        threading.Event().wait()
    if kind.startswith("Race"):
        print("WARNING: ThreadSanitizer: data race (pid=1)", flush=True)
        exit_status = 66
    if kind.startswith("LeakAtExit"):
        exit_status = 23
    if kind.startswith("Fail"):
        print("a.cpp:1: Failure", flush=True)
        print("[  FAILED  ] " + c + " (3 ms)", flush=True)
        exit_status = exit_status or 1
        continue
    if kind.startswith("Skip"):
        print("[  SKIPPED ] " + c + " (0 ms)", flush=True)
        continue
    print("[       OK ] " + c + " (2 ms)", flush=True)
# Two cases that each pass alone but leave the process failing when they meet.
if "Fake.TogetherA" in cases and "Fake.TogetherB" in cases:
    exit_status = 23
sys.exit(exit_status)
'''


class Collected(run_cases.Report):
    def __init__(self, program, cases):
        super().__init__(0, {(program, c): c for c in cases})
        self.results = {}
        self.together = []

    def case(self, program, case, result, secs, output=""):
        self.results[case] = result

    def group_failed(self, program, cases, why, output):
        self.together.append(tuple(cases))


class Grouping(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.program = os.path.join(cls.dir.name, "fake_tests")
        with open(cls.program, "w") as f:
            f.write(FAKE.replace("PYTHON", sys.executable))
        os.chmod(cls.program, os.stat(cls.program).st_mode | stat.S_IXUSR)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def run_group(self, names, timeout=60):
        cases = ["Fake." + n for n in names]
        report = Collected(self.program, cases)
        run_cases.run_group(self.program, self.dir.name, cases, timeout, report)
        return {c[len("Fake."):]: r for c, r in report.results.items()}, report.together

    def test_each_case_keeps_its_own_result(self):
        table = [
            (["Pass1", "Pass2"], {"Pass1": "Passed", "Pass2": "Passed"}),
            (["Pass1", "Fail1", "Pass2"], {"Pass1": "Passed", "Fail1": "Failed", "Pass2": "Passed"}),
            (["Pass1", "Skip1"], {"Pass1": "Passed", "Skip1": "Skipped"}),
            # The process dies in a case: that case failed, the ones after it still run.
            (["Pass1", "Crash1", "Pass2"], {"Pass1": "Passed", "Crash1": "Failed", "Pass2": "Passed"}),
            # A report printed in a case's output fails that case, not its neighbours.
            (["Pass1", "Race1", "Pass2"], {"Pass1": "Passed", "Race1": "Failed", "Pass2": "Passed"}),
            # A failure only the exit status shows is found by running the cases alone.
            (["Pass1", "LeakAtExit1", "Pass2"], {"Pass1": "Passed", "LeakAtExit1": "Failed", "Pass2": "Passed"}),
            (["Fail1", "LeakAtExit1"], {"Fail1": "Failed", "LeakAtExit1": "Failed"}),
        ]
        for names, expected in table:
            with self.subTest(names=names):
                results, together = self.run_group(names)
                self.assertEqual(results, expected)
                self.assertEqual(together, [])

    def test_a_case_past_its_timeout_is_stopped_and_named(self):
        results, together = self.run_group(["Pass1", "Hang1", "Pass2"], timeout=5)
        self.assertEqual(results, {"Pass1": "Passed", "Hang1": "Timeout", "Pass2": "Passed"})
        self.assertEqual(together, [])

    def test_cases_that_fail_only_together_fail_the_run_by_their_names(self):
        results, together = self.run_group(["TogetherA", "Pass1", "TogetherB"])
        self.assertEqual(results, {"TogetherA": "Passed", "Pass1": "Passed", "TogetherB": "Passed"})
        self.assertEqual(together, [("Fake.TogetherA", "Fake.Pass1", "Fake.TogetherB")])


if __name__ == "__main__":
    unittest.main()
