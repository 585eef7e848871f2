"""Checks that every test of a build runs with its home in the build's test home.

A test, or a program it starts, that writes into the home (a file dialog's history, a
browser's profile and crash reports, a print library's certificates) must not reach the
user's own home: every test gets HOME and the XDG folders of settings, data, cache and state
inside the build (cmake/SuiteTargets.cmake, SUITE_TEST_ENVIRONMENT).  This lists the tests
as ctest runs them, with their properties, and names each one that goes without, or whose
own environment points one of those variables elsewhere.

    check_test_home.py CTEST BUILD_DIR NAME=VALUE...
"""

import json
import subprocess
import sys


def main():
    ctest, build, expected = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not expected:
        print("no variables to check")
        return 2
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if listing.returncode != 0:
        print("ctest could not list the tests:\n" + listing.stderr.decode(errors="replace"))
        return 1
    tests = json.loads(listing.stdout).get("tests", [])
    if not tests:
        print("ctest listed no tests")
        return 1
    wrong, names = [], set()
    for test in tests:
        environment = []
        for prop in test.get("properties", []):
            if prop.get("name") == "ENVIRONMENT":
                environment = prop.get("value", [])
        # The last setting of a variable is the one the test gets.
        values = {}
        for entry in environment:
            name, _, value = entry.partition("=")
            values[name] = value
        for setting in expected:
            name, _, value = setting.partition("=")
            if values.get(name) != value:
                wrong.append("%s: %s is %s" % (test["name"], name,
                                               values.get(name, "not set (the user's own)")))
                names.add(test["name"])
    for line in wrong:
        print(line)
    print("%d tests, %d of them with a home outside the build" % (len(tests), len(names)))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
