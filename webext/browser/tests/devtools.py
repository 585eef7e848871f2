"""Headless chromium driven through its DevTools protocol, and the sample project served by
kep-httpd, for the browser tests.

One browser serves a whole test file: its tests share one tab (cache off, cookies cleared
before each test) and open further tabs in browser contexts of their own where they need
cookies apart.  Every test gets a kep-httpd on a free port over a copy of the generated sample
project.  Chromium and the servers are started in process groups of their own and killed on
every way out: normal end, exception, SIGTERM/SIGINT and the death of this process
(PR_SET_PDEATHSIG).  Their folders (chromium's profile and its own temporary files, the
project copies) are removed on every way out too: a process of its own, the sweeper, removes
what is left when this one is killed (ctest's time-out kills with SIGKILL).
KEP_BROWSER_TRACE=1 prints every protocol call and its time.
"""

import argparse
import atexit
import ctypes
import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# The code ctest reads as "skipped" (SKIP_RETURN_CODE).
SKIP = 77

_children = []
_folders = []


def _start_sweeper():
    """Forks the sweeper; the pipe to it, on which this process names each folder and process
    group it makes ("+folder", "g123") and each one it removed or ended ("-folder", "-g123").
    When the pipe ends (this process ended, however), the sweeper kills the groups and removes
    the folders that are still named."""
    read_end, write_end = os.pipe()
    if os.fork() != 0:
        os.close(read_end)
        return os.fdopen(write_end, "w", buffering=1)
    try:
        os.close(write_end)
        os.setsid()  # out of the way of signals meant for the test
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):  # ctest waits for the test's output to end
            os.dup2(null, fd)
        folders, groups = set(), set()
        with os.fdopen(read_end) as pipe:
            for line in pipe:
                line = line.rstrip("\n")
                if line.startswith("+"):
                    folders.add(line[1:])
                elif line.startswith("-g"):
                    groups.discard(int(line[2:]))
                elif line.startswith("-"):
                    folders.discard(line[1:])
                elif line.startswith("g"):
                    groups.add(int(line[1:]))
        for group in groups:
            try:
                os.killpg(group, signal.SIGKILL)
            except OSError:
                pass
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        os._exit(0)


_sweeper = _start_sweeper()


def _tell_sweeper(line):
    try:
        _sweeper.write(line + "\n")
    except OSError:  # it is gone: nothing more to be done for the case it was there for
        pass


def _temporary_folder(prefix):
    # The sweeper hears of the folder before it is made: killed between the two, this process
    # would otherwise leave a folder the sweeper never knew.
    while True:
        folder = os.path.join(tempfile.gettempdir(), prefix + secrets.token_hex(4))
        _tell_sweeper("+" + folder)
        try:
            os.mkdir(folder, 0o700)
            break
        except FileExistsError:  # somebody else's: not to be removed
            _tell_sweeper("-" + folder)
    _folders.append(folder)
    return folder


def _remove_folder(folder):
    if folder in _folders:
        _folders.remove(folder)
    shutil.rmtree(folder, ignore_errors=True)
    _tell_sweeper("-" + folder)


def _clean_up():
    _kill_children()
    while _folders:
        shutil.rmtree(_folders.pop(), ignore_errors=True)


def _kill_children():
    while _children:
        process = _children.pop()
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            process.wait(timeout=10)
            _tell_sweeper("-g%d" % process.pid)
        except subprocess.TimeoutExpired:
            pass


def _on_signal(number, _frame):
    # unittest would take SystemExit for a failing test and go on: leave at once.
    _clean_up()
    os._exit(128 + number)


atexit.register(_clean_up)
signal.signal(signal.SIGTERM, _on_signal)
signal.signal(signal.SIGINT, _on_signal)


_parent = os.getpid()


def _die_with_parent():
    # Runs in the child between fork and exec: a group of its own, killed when we die.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    if os.getppid() != _parent:  # we died before the signal was asked for
        os._exit(1)


def spawn(args, **kwargs):
    process = subprocess.Popen(args, start_new_session=True, preexec_fn=_die_with_parent,
                               **kwargs)
    _children.append(process)
    _tell_sweeper("g%d" % process.pid)
    return process


def stop(process):
    """Kills a process started by spawn and its group, and waits for it."""
    if process is None:
        return
    if process in _children:
        _children.remove(process)
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait(timeout=10)
    _tell_sweeper("-g%d" % process.pid)


def js_string(text):
    """`text` as a JavaScript string literal."""
    return json.dumps(text)


class ProtocolError(Exception):
    pass


class Browser:
    """Chromium headless with a DevTools connection (flat sessions over one websocket)."""

    def __init__(self, executable):
        import websocket  # python3-websocket

        self.folder = _temporary_folder("kepbrowser-")
        home = os.path.join(self.folder, "home")
        os.mkdir(home, 0o700)
        self.process = spawn(
            [executable, "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--no-default-browser-check", "--disable-extensions",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--disable-default-apps", "--mute-audio",
             "--password-store=basic", "--user-data-dir=" + self.folder,
             "--remote-debugging-port=0", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.folder, "stderr.txt"), "wb"),
            # Its own temporary files go into the folder too, and go with it (a level
            # deeper, its socket's path could pass the limit of 107 bytes), and so does
            # what it keeps in the home beside the profile (crash reports in the folder of
            # settings, a certificate store, caches).
            env=dict(os.environ, TMPDIR=self.folder, HOME=home,
                     XDG_CONFIG_HOME=os.path.join(home, ".config"),
                     XDG_CACHE_HOME=os.path.join(home, ".cache"),
                     XDG_DATA_HOME=os.path.join(home, ".local", "share")))
        active = os.path.join(self.folder, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        lines = []
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("chromium ended at start:\n" + self.stderr())
            try:
                with open(active) as f:
                    lines = f.read().split("\n")
            except FileNotFoundError:
                pass
            if len(lines) >= 2 and lines[1]:
                break
            time.sleep(0.02)
        else:
            raise RuntimeError("chromium wrote no DevToolsActivePort:\n" + self.stderr())
        self.socket = websocket.create_connection(
            "ws://127.0.0.1:%s%s" % (lines[0], lines[1]), timeout=30, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def stderr(self):
        try:
            with open(os.path.join(self.folder, "stderr.txt"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-4000:]
        except OSError:
            return ""

    def close(self):
        try:
            self.socket.close()
        except Exception:
            pass
        stop(self.process)
        _remove_folder(self.folder)

    def _receive(self, timeout):
        self.socket.settimeout(max(timeout, 0.01))
        return json.loads(self.socket.recv())

    def call(self, method, session=None, timeout=30, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        started = time.monotonic()
        deadline = started + timeout
        while True:
            answer = self._receive(deadline - time.monotonic())
            if answer.get("id") == self.next_id:
                if os.environ.get("KEP_BROWSER_TRACE"):
                    print("%6.2f s %s %s" % (time.monotonic() - started, method,
                                             json.dumps(params)[:100]))
                if "error" in answer:
                    raise ProtocolError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            if "method" in answer:
                self.events.append(answer)

    def wait_event(self, method, session, timeout=30):
        """The first event `method` of `session` received so far or within `timeout`."""
        return self.wait_event_where(lambda e: e["method"] == method, session, timeout)

    def wait_event_where(self, test, session, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("sessionId") == session and test(event):
                    return self.events.pop(i)
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no awaited event within %s s" % timeout)
            event = self._receive(remaining)
            if "method" in event:
                self.events.append(event)

    def drop_events(self, session):
        self.events = [e for e in self.events if e.get("sessionId") != session]

    def new_page(self):
        """A tab in a browser context of its own."""
        context = self.call("Target.createBrowserContext")["browserContextId"]
        target = self.call("Target.createTarget", url="about:blank",
                           browserContextId=context)["targetId"]
        session = self.call("Target.attachToTarget", targetId=target,
                            flatten=True)["sessionId"]
        return Page(self, context, session)


class Page:
    def __init__(self, browser, context, session):
        self.browser = browser
        self.context = context
        self.session = session
        self.call("Page.enable")
        self.call("Runtime.enable")
        # every answer straight from the server, and its body kept for document_response
        self.call("Network.enable")
        self.call("Network.setCacheDisabled", cacheDisabled=True)

    def call(self, method, **params):
        return self.browser.call(method, session=self.session, **params)

    def close(self):
        try:
            self.browser.call("Target.disposeBrowserContext", browserContextId=self.context)
        except Exception:
            pass

    def evaluate(self, expression):
        """The value of a JavaScript expression (promises awaited)."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise ProtocolError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def _after_load(self, action):
        self.browser.drop_events(self.session)
        answer = action()
        self.browser.wait_event("Page.loadEventFired", self.session)
        return answer

    def navigate(self, url):
        answer = self._after_load(lambda: self.call("Page.navigate", url=url))
        if "errorText" in answer:
            raise ProtocolError("%s: %s" % (url, answer["errorText"]))
        return answer

    def reload(self):
        self._after_load(lambda: self.call("Page.reload", ignoreCache=True))

    def run_and_wait_load(self, expression):
        """Runs an expression that leads to another page (a form sent, a link followed)."""
        self._after_load(lambda: self.evaluate(expression))

    def wait_for(self, expression, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.05)

    def document_response(self):
        """The body of the page's own response as it arrived."""
        documents = [e for e in self.browser.events
                     if e.get("sessionId") == self.session
                     and e["method"] == "Network.responseReceived"
                     and e["params"].get("type") == "Document"]
        if not documents:
            raise ProtocolError("no document response seen")
        request = documents[-1]["params"]["requestId"]
        self.browser.wait_event_where(
            lambda e: e["method"] in ("Network.loadingFinished", "Network.loadingFailed")
            and e["params"].get("requestId") == request, self.session)
        answer = self.call("Network.getResponseBody", requestId=request)
        if answer.get("base64Encoded"):
            import base64
            return base64.b64decode(answer["body"]).decode("cp1252", "replace")
        return answer["body"]

    def text(self):
        return self.evaluate("document.body ? document.body.innerText : ''")

    def cookies(self):
        return self.browser.call("Storage.getCookies",
                                 browserContextId=self.context)["cookies"]

    def set_cookie(self, name, value, url):
        self.browser.call("Storage.setCookies", browserContextId=self.context,
                          cookies=[{"name": name, "value": value, "url": url}])


class SampleServer:
    """kep-httpd with libkep32cgi.so on a copy of the sample project, on a free port."""

    def __init__(self, options):
        self.folder = _temporary_folder("kepsample-")
        self.project = os.path.join(self.folder, "project")
        shutil.copytree(options.sample, self.project, symlinks=True)
        self.pictures = os.path.join(self.project, "pictures")
        self.log_path = os.path.join(self.folder, "log.txt")
        environment = dict(os.environ, KEP_LOG=self.log_path)
        self.process = spawn(
            [options.httpd, "--extension", options.extension, "--port", "0", "--static",
             self.pictures],
            cwd=self.project, env=environment, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.folder, "stderr.txt"), "wb"))
        line = self.process.stdout.readline().decode()
        while line and " port " not in line:
            line = self.process.stdout.readline().decode()
        if " port " not in line:
            error = self.stderr()
            self.close()
            raise RuntimeError("kep-httpd did not start: " + error)
        self.port = int(line.split(" port ")[1])
        self.origin = "http://127.0.0.1:%d" % self.port

    def url(self, target="/"):
        return self.origin + target

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("cp1252", "replace")

    def stderr(self):
        with open(os.path.join(self.folder, "stderr.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def get_raw(self, target):
        """The status and body of a GET sent as it stands (no path clean-up on the way)."""
        import http.client

        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.putrequest("GET", target, skip_host=False, skip_accept_encoding=True)
            connection.endheaders()
            answer = connection.getresponse()
            return answer.status, answer.read()
        finally:
            connection.close()

    def close(self):
        stop(self.process)
        if self.process.stdout:
            self.process.stdout.close()
        _remove_folder(self.folder)


class BrowserTestCase(unittest.TestCase):
    """A test with one page of the shared browser and a server of its own."""

    options = None
    browser = None

    # One tab serves every test of the file (a new one costs a renderer start); each test
    # finds it on an empty page without cookies.
    shared_page = None

    def setUp(self):
        self.server = SampleServer(self.options)
        self.addCleanup(self.server.close)
        if BrowserTestCase.shared_page is None:
            BrowserTestCase.shared_page = self.browser.new_page()
        self.page = BrowserTestCase.shared_page
        self.page.navigate("about:blank")
        self.browser.call("Storage.clearCookies", browserContextId=self.page.context)

    def open(self, target="/"):
        self.page.navigate(self.server.url(target))

    def other_page(self):
        page = self.browser.new_page()
        self.addCleanup(page.close)
        return page


def main(cases):
    parser = argparse.ArgumentParser()
    parser.add_argument("--httpd", required=True)
    parser.add_argument("--extension", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--relation-tool", required=True)
    parser.add_argument("--chromium", default=os.environ.get("CHROMIUM", ""))
    parser.add_argument("unittest_args", nargs="*")
    options = parser.parse_args()
    for name in ("httpd", "extension", "sample", "relation_tool"):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    executable = options.chromium or shutil.which("chromium") or shutil.which(
        "chromium-browser")
    if not executable or not os.access(executable, os.X_OK):
        print("SKIPPED: no chromium on this machine (./setup installs it)")
        return SKIP
    BrowserTestCase.options = options
    BrowserTestCase.browser = Browser(executable)
    BrowserTestCase.shared_page = None
    try:
        loader = unittest.TestLoader()
        suite = unittest.TestSuite()
        for case in cases:
            suite.addTests(loader.loadTestsFromTestCase(case))
        if options.unittest_args:
            suite = unittest.TestSuite(
                t for t in suite if any(a in t.id() for a in options.unittest_args))
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
        return 0 if result.wasSuccessful() and result.testsRun > 0 else 1
    finally:
        BrowserTestCase.browser.close()
        _clean_up()
