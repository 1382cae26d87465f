#!/usr/bin/env python3
"""The readers behind make test's summary (scripts/test_results.py): each
runner's own output, real where the runner is at hand (node --test), in the
runners' documented shapes otherwise, gives the counts and the named
failures and skips; skips fail the run unless VANTEL2_ALLOW_SKIP=1."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
RESULTS = os.path.join(ROOT, "scripts/test_results.py")


def read(kind, name, status, log_text, *files):
    """Runs one reader; answers its result record."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log")
        with open(log, "w") as f:
            f.write(log_text)
        out = os.path.join(tmp, "r.result.json")
        subprocess.run([sys.executable, RESULTS, kind, out, name, str(status), log, *files], check=True)
        with open(out) as f:
            return json.load(f)


def summary(records, allow_skip):
    with tempfile.TemporaryDirectory() as tmp:
        for i, rec in enumerate(records):
            with open(os.path.join(tmp, f"{i:02d}.result.json"), "w") as f:
                json.dump(rec, f)
        env = dict(os.environ, VANTEL2_ALLOW_SKIP="1" if allow_skip else "")
        done = subprocess.run([sys.executable, RESULTS, "summary", tmp], env=env, capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


class Scripts(unittest.TestCase):
    def test_exit_statuses(self):
        self.assertEqual(read("script", "s", 0, "ok\n")["passed"], 1)
        skipped = read("script", "s", 77, "starting\nskipped: moto_server is not on PATH\n")
        self.assertEqual(skipped["skipped"], [["s", "moto_server is not on PATH"]])
        failed = read("script", "s", 1, "ok - one\nnot ok - two broke\nTraceback (most recent call last):\nmore\n")
        self.assertEqual(failed["failed"], [["s", "exit status 1: not ok - two broke | Traceback (most recent call last):"]])


class Node(unittest.TestCase):
    def test_real_tap(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "a.test.mjs"), "w") as f:
                f.write(textwrap.dedent("""\
                    import { describe, test, before } from 'node:test'
                    import assert from 'node:assert/strict'
                    test('passes', () => {})
                    test('fails', () => assert.equal(1, 2))
                    test('skips', { skip: 'no server here' }, () => {})
                    describe('a skipped suite', { skip: 's3rver is not installed' }, () => { test('inner', () => {}) })
                    describe('a suite whose hook fails', () => {
                      before(() => { throw new Error('missing: moto_server') })
                      test('one', () => {})
                      test('two', () => {})
                    })
                    """))
            tap = os.path.join(tmp, "out.tap")
            done = subprocess.run(["node", "--test", "--test-reporter=tap", f"--test-reporter-destination={tap}",
                                   "a.test.mjs"], cwd=tmp, capture_output=True, text=True)
            r = read("node", "stand-in", done.returncode, "", tap)
        self.assertEqual(r["passed"], 1)
        # fail 1 + cancelled 2, from node's own closing lines
        self.assertEqual(r["failed_count"], 3)
        names = [n for n, _ in r["failed"]]
        self.assertIn("fails", names)
        self.assertIn("a suite whose hook fails", names)
        self.assertTrue(any("missing: moto_server" in why for _, why in r["failed"]), r["failed"])
        # the skipped test and the skipped suite, which the closing lines do not count
        self.assertEqual(r["skipped_count"], 2)
        self.assertEqual(sorted(r["skipped"]), [["a skipped suite", "s3rver is not installed"], ["skips", "no server here"]])


class Vitest(unittest.TestCase):
    def test_json_report(self):
        report = {
            "numTotalTests": 3,
            "testResults": [
                {"name": os.path.join(ROOT, "frontend/a.test.ts"), "status": "failed", "message": "", "assertionResults": [
                    {"fullName": "a works", "title": "works", "status": "passed", "failureMessages": []},
                    {"fullName": "a breaks", "title": "breaks", "status": "failed",
                     "failureMessages": ["AssertionError: expected 1 to be 2\n    at a.test.ts:3"]},
                    {"fullName": "a waits", "title": "waits", "status": "skipped", "failureMessages": []}]},
                {"name": os.path.join(ROOT, "frontend/b.test.ts"), "status": "failed",
                 "message": "Failed to load b.test.ts", "assertionResults": []},
            ],
        }
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(report, f)
        try:
            r = read("vitest", "interface", 1, "", f.name)
        finally:
            os.unlink(f.name)
        self.assertEqual(r["passed"], 1)
        self.assertEqual(r["failed"], [["frontend/a.test.ts › a breaks", "AssertionError: expected 1 to be 2"],
                                       ["frontend/b.test.ts", "Failed to load b.test.ts"]])
        self.assertEqual([n for n, _ in r["skipped"]], ["frontend/a.test.ts › a waits"])

    def test_no_report_is_a_failure(self):
        r = read("vitest", "interface", 1, "Error: missing: the stand-in is not built\n", "/nonexistent.json")
        self.assertEqual(r["failed_count"], 1)
        self.assertIn("missing: the stand-in is not built", r["failed"][0][1])


JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="5">
  <testcase name="Table/Ladder.Rungs/s0" classname="Table/Ladder.Rungs/s0" status="run"><system-out>ok</system-out></testcase>
  <testcase name="s3_client_test" classname="s3_client_test" status="fail">
    <failure message="Failed"/><system-out>[  FAILED  ] RealServers.MotoRoundTrip</system-out></testcase>
  <testcase name="video_e2e" classname="video_e2e" status="fail">
    <failure message="SEGFAULT"/><system-out>[ RUN      ] Video.Encodes</system-out></testcase>
  <testcase name="cloud_e2e" classname="cloud_e2e" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/><system-out>skipped: s3rver is not installed</system-out></testcase>
  <testcase name="invoke_cli" classname="invoke_cli" status="run"><system-out>ok</system-out></testcase>
</testsuite>
"""


def gtest_report(suite, cases):
    return {"testsuites": [{"name": suite, "testsuite": [
        dict({"name": n, "status": "RUN", "result": res}, **extra) for n, res, extra in cases]}]}


class Ctest(unittest.TestCase):
    def test_entries_and_gtest_reports(self):
        with tempfile.TemporaryDirectory() as tmp:
            junit = os.path.join(tmp, "junit.xml")
            with open(junit, "w") as f:
                f.write(JUNIT)
            reports = os.path.join(tmp, "gtest")
            os.mkdir(reports)
            with open(os.path.join(reports, "probe_test-101.json"), "w") as f:
                json.dump(gtest_report("Table/Ladder", [("Rungs/s0", "COMPLETED", {})]), f)
            with open(os.path.join(reports, "s3_client_test-102.json"), "w") as f:
                json.dump(gtest_report("RealServers", [
                    ("S3rverRoundTrip", "COMPLETED", {}),
                    ("MotoRoundTrip", "COMPLETED", {"failures": [
                        {"failure": "/x/s3_client_test.cpp:299\nFailed\nmissing: moto_server is not on PATH", "type": ""}]}),
                    ("WithoutAws", "SKIPPED", {"skip_reason": "the aws command-line client is not on PATH"}),
                ]), f)
            # video_e2e crashed: no report at all
            r = read("ctest", "native", 8, "", junit, reports)
        # Ladder/s0, S3rverRoundTrip, invoke_cli
        self.assertEqual(r["passed"], 3)
        self.assertEqual(r["failed"], [
            ["RealServers.MotoRoundTrip", "missing: moto_server is not on PATH (s3_client_test.cpp:299)"],
            ["video_e2e", "SEGFAULT: [ RUN ] Video.Encodes"]])
        self.assertEqual(r["skipped"], [["RealServers.WithoutAws", "the aws command-line client is not on PATH"],
                                        ["cloud_e2e", "s3rver is not installed"]])


class Summary(unittest.TestCase):
    RECORDS = [
        {"suite": "native", "passed": 10, "failed": [], "skipped": [["cloud_e2e", "s3rver is not installed"]],
         "failed_count": 0, "skipped_count": 1},
        {"suite": "stand-in", "passed": 5, "failed": [["a suite", "missing: x"]], "skipped": [],
         "failed_count": 3, "skipped_count": 0},
    ]

    def test_skips_fail_unless_allowed(self):
        status, lines = summary(self.RECORDS, allow_skip=False)
        self.assertEqual(status, 1)
        self.assertEqual(lines[-1], "tests: 15 passed, 4 failed, 0 skipped")
        self.assertIn("failed:  [native] cloud_e2e: skipped without VANTEL2_ALLOW_SKIP=1: s3rver is not installed", lines)
        self.assertIn("failed:  [stand-in] a suite: missing: x", lines)

    def test_allowed_skips_are_listed(self):
        status, lines = summary(self.RECORDS[:1], allow_skip=True)
        self.assertEqual(status, 0)
        self.assertEqual(lines, ["skipped: [native] cloud_e2e: s3rver is not installed",
                                 "tests: 10 passed, 0 failed, 1 skipped"])


if __name__ == "__main__":
    unittest.main()
