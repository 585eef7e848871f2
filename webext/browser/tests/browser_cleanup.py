"""The browser tests leave nothing in the temporary folder: one of them runs with a temporary
folder of its own to its end, and again killed while it runs as ctest's time-out kills
(SIGKILL); both times the folder is empty afterwards and no process it started is left."""

import os
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TEST = "test_the_start_page_lists_the_records"


def processes_in(folder):
    """The processes whose command line names the folder."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if folder.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def settled(folder, timeout=30):
    """Waits until the folder is empty and no process names it; what is left then."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not os.listdir(folder) and not processes_in(folder):
            break
        time.sleep(0.1)
    return sorted(os.listdir(folder)), processes_in(folder)


def main():
    command = [sys.executable, os.path.join(HERE, "browser_pages.py")] + sys.argv[1:] + [TEST]
    failures = []
    for killed in (False, True):
        # A short name: chromium's socket lies two folders further down, in at most 107 bytes.
        with tempfile.TemporaryDirectory(prefix="kc") as folder:
            test = subprocess.Popen(command, env=dict(os.environ, TMPDIR=folder),
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if killed:
                # Killed once the browser runs and the test's server has its project copy.
                deadline = time.monotonic() + 60
                while (test.poll() is None and time.monotonic() < deadline and
                       not any(n.startswith("kepsample-") for n in os.listdir(folder))):
                    time.sleep(0.05)
                test.kill()
            output = test.communicate(timeout=300)[0].decode("utf-8", "replace")
            if test.returncode == SKIP:
                print(output)
                return SKIP
            if not killed and test.returncode != 0:
                failures.append("the test failed:\n" + output)
            files, processes = settled(folder)
            if files or processes:
                failures.append("%s test left %s and the processes %s" %
                                ("a killed" if killed else "an ended", files, processes))
                for pid in processes:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
    for failure in failures:
        print("FAIL:", failure)
    print("%d passed, %d failed" % (2 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
