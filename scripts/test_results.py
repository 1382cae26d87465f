#!/usr/bin/env python3
"""The results of `make test`, read from each runner's own output, and the
summary that ends the run (scripts/test-lib.sh calls it).

    test_results.py script RESULT NAME STATUS LOG
    test_results.py ctest  RESULT NAME STATUS LOG JUNIT GTEST_REPORTS_DIR
    test_results.py node   RESULT NAME STATUS LOG TAP
    test_results.py vitest RESULT NAME STATUS LOG JSON
    test_results.py summary RESULTS_DIR

Each reader writes RESULT: {"suite", "passed": N, "failed": [[test,
reason]…], "skipped": [[test, reason]…]}. `summary` prints the failed and
skipped tests with their reasons, then `tests: N passed, N failed, N
skipped`, and exits 1 when anything failed. Skips count as failures unless
VANTEL2_ALLOW_SKIP=1: a green run never hides a missing server or tool."""
import glob
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

SKIPPED = 77  # a script's "skipped" exit status (ctest's SKIP_RETURN_CODE)
REASON_LINE = re.compile(r"^\s*(missing:|skipped:|not ok|FAIL|Error|error:|Traceback|AssertionError)")


def short(text, limit=300):
    text = " ".join(str(text).split())
    return text if len(text) <= limit else text[:limit - 1] + "…"


def reason_from(output, status=None):
    """The telling lines of a test's output: what it says is missing, its
    failed checks, else its last line."""
    lines = [l for l in output.splitlines() if l.strip()]
    telling = [l.strip() for l in lines if REASON_LINE.match(l)]
    if telling:
        return short(" | ".join(telling[:3]))
    if lines:
        return short(lines[-1])
    return f"exit status {status}" if status is not None else "no output"


def skip_reason(output):
    found = [l.strip()[len("skipped:"):].strip() for l in output.splitlines() if l.strip().startswith("skipped:")]
    return short(found[-1]) if found else reason_from(output)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Result:
    """One suite's counts, and its failed and skipped tests with their
    reasons. The counts are the lists' lengths unless the runner's own
    closing lines give them (node --test)."""

    def __init__(self, suite):
        self.suite, self.passed, self.failed, self.skipped = suite, 0, [], []
        self.failed_n = self.skipped_n = None

    def add(self, outcome, test, reason=""):
        if outcome == "passed":
            self.passed += 1
        elif outcome == "skipped":
            self.skipped.append([test, reason])
        else:
            self.failed.append([test, reason])

    def close(self, status, log):
        """A runner that failed without a failed test (a crash, an unreadable
        report, an error outside the tests) still fails."""
        if status not in (0, SKIPPED) and not self.failed:
            self.failed.append([self.suite, f"exit status {status}: " + reason_from(read_text(log), status)])
            if self.failed_n is not None:
                self.failed_n = max(self.failed_n, 1)

    def save(self, path):
        with open(path, "w") as f:
            json.dump({"suite": self.suite, "passed": self.passed, "failed": self.failed, "skipped": self.skipped,
                       "failed_count": len(self.failed) if self.failed_n is None else self.failed_n,
                       "skipped_count": len(self.skipped) if self.skipped_n is None else self.skipped_n}, f)


def read_script(r, status, log):
    out = read_text(log)
    if status == 0:
        r.add("passed", r.suite)
    elif status == SKIPPED:
        r.add("skipped", r.suite, skip_reason(out))
    else:
        r.add("failed", r.suite, f"exit status {status}: " + reason_from(out, status))


def gtest_cases(reports_dir):
    """GoogleTest's JSON reports (one per process, <binary>-<pid>.json):
    {binary: [(full name, outcome, reason)]}."""
    by_binary = {}
    for path in sorted(glob.glob(os.path.join(reports_dir, "*.json"))):
        binary = re.sub(r"-\d+\.json$", "", os.path.basename(path))
        try:
            with open(path) as f:
                report = json.load(f)
        except (OSError, ValueError):
            continue  # a process that died while writing: its ctest entry fails
        for suite in report.get("testsuites", []):
            for case in suite.get("testsuite", []):
                if case.get("status") == "NOTRUN" or case.get("result") == "SUPPRESSED":
                    continue
                full = f"{suite['name']}.{case['name']}"
                failures = case.get("failures", [])
                if failures:
                    where, _, message = failures[0].get("failure", "").partition("\n")
                    if message.startswith("Failed\n"):  # FAIL()'s own first line
                        message = message[len("Failed\n"):]
                    outcome, reason = "failed", short(f"{message} ({os.path.basename(where)})")
                elif case.get("result") == "SKIPPED":
                    outcome, reason = "skipped", short(case.get("skip_reason", "") or "skipped (no reason given)")
                else:
                    outcome, reason = "passed", ""
                by_binary.setdefault(binary, []).append((full, outcome, reason))
    return by_binary


def read_ctest(r, status, log, junit, reports_dir):
    try:
        entries = ET.parse(junit).getroot().iter("testcase")
    except (OSError, ET.ParseError):
        return  # no report: close() fails the suite with ctest's status
    by_binary = gtest_cases(reports_dir)
    by_case = {full: (outcome, reason) for cases in by_binary.values() for full, outcome, reason in cases}
    for entry in entries:
        name, state = entry.get("name"), entry.get("status")
        out_el = entry.find("system-out")
        output = out_el.text if out_el is not None and out_el.text else ""
        failure, skipped = entry.find("failure"), entry.find("skipped")
        if name in by_case:  # one GoogleTest case per ctest entry
            cases = [(name, *by_case[name])]
        else:  # a whole GoogleTest binary in one entry, else a script
            cases = by_binary.get(name, [])
        for full, outcome, reason in cases:
            r.add(outcome, full, reason)
        entry_failed = state == "fail" or failure is not None
        if entry_failed and not any(o == "failed" for _, o, _ in cases):
            # a crash, a time-out, a sanitizer report after the cases, or a script
            msg = failure.get("message", "") if failure is not None else ""
            r.add("failed", name, short(f"{msg}: {reason_from(output)}" if msg else reason_from(output)))
        elif not cases and state == "notrun":
            msg = skipped.get("message", "") if skipped is not None else ""
            if "SKIP" in msg:  # SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION
                r.add("skipped", name, skip_reason(output))
            else:
                r.add("failed", name, short(f"not run: {msg or reason_from(output)}"))
        elif not cases and not entry_failed:
            r.add("passed", name)


def read_node(r, status, log, tap):
    """node --test: the counts from its closing lines (`# pass N`…), the
    names and reasons from its TAP entries."""
    text = read_text(tap)
    counts = {k: int(v) for k, v in re.findall(r"^# (tests|pass|fail|cancelled|skipped|todo) (\d+)$", text, re.M)}
    if not counts:
        return
    r.passed += counts.get("pass", 0) + counts.get("todo", 0)
    entries, path = [], []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"^(\s*)# Subtest: (.*)$", line)
        if m:
            depth = len(m.group(1)) // 4
            path[depth:] = [m.group(2)]
            continue
        m = re.match(r"^(\s*)(not ok|ok) \d+ - (.*?)(?: # (SKIP|TODO)\b ?(.*))?$", line)
        if not m:
            continue
        depth = len(m.group(1)) // 4
        name = " › ".join(path[:depth] + [m.group(3)])
        block = []
        for follow in lines[i + 1:]:
            if follow.strip() == "...":
                break
            block.append(follow.strip())
        fields = dict(re.findall(r"^(\w+): (.*)$", "\n".join(block), re.M))
        entries.append((m.group(2), m.group(4), m.group(5) or "", name, fields))
        path[depth:] = []
    # The failures: the tests and suites that failed by themselves (a test,
    # a hook), not those that only carry a child's failure or were cancelled
    # with their suite; else every failed entry.
    failed = [(n, f) for ok, _, _, n, f in entries if ok == "not ok"]
    own = [(n, f) for n, f in failed if f.get("failureType", "").strip("'") not in ("subtestsFailed", "cancelledByParent")]
    for n, f in own or failed:
        r.add("failed", n, short(f.get("error", "").strip("'") or f.get("failureType", "failed")))
    r.failed_n = counts.get("fail", 0) + counts.get("cancelled", 0)
    # Skipped tests, and skipped suites (which the closing lines do not count).
    skipped_suites = 0
    for _, directive, why, n, f in entries:
        if directive == "SKIP":
            r.add("skipped", n, short(why or "skipped"))
            skipped_suites += f.get("type", "").strip("'") == "suite"
    r.skipped_n = counts.get("skipped", 0) + skipped_suites


def read_vitest(r, status, log, report):
    try:
        with open(report) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return
    for file_result in data.get("testResults", []):
        rel = os.path.relpath(file_result.get("name", ""), os.getcwd())
        tests = file_result.get("assertionResults", [])
        if file_result.get("status") == "failed" and not any(t.get("status") == "failed" for t in tests):
            r.add("failed", rel, short(file_result.get("message", "") or "the file failed"))
        for t in tests:
            name = f"{rel} › {t.get('fullName') or t.get('title')}"
            state = t.get("status")
            if state == "passed":
                r.add("passed", name)
            elif state in ("skipped", "pending", "todo", "disabled"):
                r.add("skipped", name, "skipped in the suite (its log says why)")
            else:
                r.add("failed", name, short((t.get("failureMessages") or ["failed"])[0].split("\n")[0]))


def summary(results_dir):
    allow = os.environ.get("VANTEL2_ALLOW_SKIP") == "1"
    passed, failed, skipped = 0, [], []
    n_failed = n_skipped = 0
    for path in sorted(glob.glob(os.path.join(results_dir, "*.result.json"))):
        with open(path) as f:
            res = json.load(f)
        passed += res["passed"]
        n_failed += res["failed_count"]
        failed += [(res["suite"], t, why) for t, why in res["failed"]]
        if allow:
            n_skipped += res["skipped_count"]
            skipped += [(res["suite"], t, why) for t, why in res["skipped"]]
        else:
            n_failed += res["skipped_count"]
            failed += [(res["suite"], t, f"skipped without VANTEL2_ALLOW_SKIP=1: {why}") for t, why in res["skipped"]]
    for label, listed in (("failed: ", failed), ("skipped:", skipped)):
        for suite, t, why in listed:
            print(f"{label} [{suite}] {t}: {why}" if t != suite else f"{label} [{suite}]: {why}")
    print(f"tests: {passed} passed, {n_failed} failed, {n_skipped} skipped")
    return 1 if n_failed else 0


def main(argv):
    kind = argv[1]
    if kind == "summary":
        return summary(argv[2])
    result_path, name, status, log = argv[2], argv[3], int(argv[4]), argv[5]
    r = Result(name)
    if kind == "script":
        read_script(r, status, log)
    elif kind == "ctest":
        read_ctest(r, status, log, argv[6], argv[7])
    elif kind == "node":
        read_node(r, status, log, argv[6])
    elif kind == "vitest":
        read_vitest(r, status, log, argv[6])
    else:
        raise SystemExit(f"unknown kind {kind}")
    if kind != "script":
        r.close(status, log)
    r.save(result_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
