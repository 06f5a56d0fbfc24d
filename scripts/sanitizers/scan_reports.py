#!/usr/bin/python3
"""Lists the sanitizer reports in a ctest JUnit file, by test.

A report in a child process (the test gateway) does not fail the test that started it, so the
whole output of every test is read, passed tests included. Prints each report's summary line
with the tests it came from, and exits with 1 when there is any.
"""
import re
import sys
import xml.etree.ElementTree as ET

# First line of every report kind the sanitizer builds produce.
REPORT_START = re.compile(
    r"(WARNING: ThreadSanitizer:|ERROR: AddressSanitizer:|ERROR: LeakSanitizer:|"
    r"runtime error:|ThreadSanitizer: )")
SUMMARY = re.compile(r"^SUMMARY: (\w+Sanitizer): (.*)$")


def reports_of(output):
    """Summary lines of the reports in one test's output (one per report)."""
    summaries = []
    lines = output.splitlines()
    for i, line in enumerate(lines):
        match = SUMMARY.match(line.strip())
        if match:
            summaries.append(f"{match.group(1)}: {match.group(2)}")
    if not summaries and any(REPORT_START.search(line) for line in lines):
        # A report cut short (the process died in it): its first line is all there is.
        summaries = [line.strip() for line in lines if REPORT_START.search(line)][:1]
    return summaries


def main():
    if len(sys.argv) != 2:
        print("usage: scan_reports.py <ctest-junit.xml>", file=sys.stderr)
        return 2
    by_summary = {}
    failed_silently = []
    for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        name = case.get("name")
        output = "".join(node.text or "" for node in case.iter("system-out"))
        summaries = reports_of(output)
        for summary in summaries:
            by_summary.setdefault(summary, []).append(name)
        if not summaries and case.get("status") == "fail":
            failed_silently.append(name)
    for summary, tests in sorted(by_summary.items(), key=lambda item: -len(item[1])):
        print(f"{summary}\n    in {len(tests)} test(s): " + ", ".join(sorted(set(tests))))
    if failed_silently:
        print("failed without a sanitizer report: " + ", ".join(failed_silently))
    if by_summary:
        print(f"{len(by_summary)} distinct sanitizer report(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
