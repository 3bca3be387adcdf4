"""Headless Chromium driven over the W3C WebDriver protocol, with the
standard library alone: chromedriver speaks JSON over plain HTTP.

    with Browser(width=1200, height=800) as browser:
        browser.get(url)
        browser.execute("return document.title")

Debian's ``chromium`` and ``chromium-driver``; ``missing()`` says what is
absent. As root Chromium runs only with ``--no-sandbox``.
"""
from __future__ import absolute_import, division, print_function

import base64
import json
import os
import shutil
import socket
import subprocess
import time
import urllib.error
import urllib.request

CHROMIUM = "chromium"
DRIVER = "chromedriver"
# The element reference's key in W3C responses.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
START_SECONDS = 30
# WebDriver's codes of keys without a character.
SHIFT, LEFT, RIGHT = "\ue008", "\ue012", "\ue014"


def missing():
    """Why the browser cannot run here, or None."""
    absent = [name for name in (CHROMIUM, DRIVER) if shutil.which(name) is None]
    if absent:
        return ("%s not found: install Debian's chromium and chromium-driver "
                "(tools/install-deps.sh)" % " and ".join(absent))
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Browser(object):
    def __init__(self, width=1280, height=900, timeout=60):
        self.port = free_port()
        self.timeout = timeout
        self.driver = subprocess.Popen([shutil.which(DRIVER), "--port=%d" % self.port],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self._wait_ready()
            arguments = ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=%d,%d" % (width, height), "--force-device-scale-factor=1",
                         "--no-first-run", "--disable-extensions"]
            if os.geteuid() == 0:
                arguments.append("--no-sandbox")
            capabilities = {"browserName": "chrome",
                            "goog:chromeOptions": {"binary": shutil.which(CHROMIUM),
                                                   "args": arguments},
                            "goog:loggingPrefs": {"browser": "ALL"}}
            answer = self._call("POST", "/session",
                                {"capabilities": {"alwaysMatch": capabilities}})
            self.session = "/session/" + answer["sessionId"]
            self._call("POST", self.session + "/timeouts",
                       {"script": (timeout + 10) * 1000, "pageLoad": timeout * 1000})
        except BaseException:
            self.driver.kill()
            self.driver.wait()
            raise

    def _wait_ready(self):
        deadline = time.monotonic() + START_SECONDS
        while True:
            try:
                if self._call("GET", "/status").get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            if time.monotonic() > deadline or self.driver.poll() is not None:
                raise WebDriverError("chromedriver did not start on port %d" % self.port)
            time.sleep(0.1)

    def _call(self, method, path, payload=None):
        data = None if payload is None else json.dumps(payload).encode("utf-8")
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=self.timeout + 30) as response:
                body = response.read()
        except urllib.error.HTTPError as e:
            body = e.read()
            try:
                value = json.loads(body.decode("utf-8"))["value"]
                message = "%s: %s" % (value.get("error"), value.get("message", "").splitlines()[0])
            except (ValueError, KeyError, AttributeError, IndexError):
                message = body[:500]
            raise WebDriverError("%s %s: %s" % (method, path, message))
        return json.loads(body.decode("utf-8"))["value"]

    def get(self, url):
        self._call("POST", self.session + "/url", {"url": url})

    def execute(self, script, *arguments):
        """The value a function body returns, run in the page."""
        return self._call("POST", self.session + "/execute/sync",
                          {"script": script, "args": list(arguments)})

    def execute_async(self, script, *arguments):
        """The value a function body passes to its last argument, the callback."""
        return self._call("POST", self.session + "/execute/async",
                          {"script": script, "args": list(arguments)})

    def wait_for(self, expression, seconds=None):
        """Waits in the page until the JavaScript ``expression`` is truthy; returns it.

        A WebDriverError after ``seconds`` (default: the browser's timeout)."""
        seconds = self.timeout if seconds is None else seconds
        script = """
            const [expression, seconds, done] = arguments;
            const deadline = performance.now() + 1000 * seconds;
            (function check() {
              let value;
              try { value = eval(expression); } catch (error) { value = undefined; }
              if (value) done(value);
              else if (performance.now() > deadline) done(null);
              else setTimeout(check, 20);
            })();"""
        value = self.execute_async(script, expression, seconds)
        if not value:
            raise WebDriverError("waited %s s for %s" % (seconds, expression))
        return value

    def find(self, selector):
        answer = self._call("POST", self.session + "/element",
                            {"using": "css selector", "value": selector})
        return answer[ELEMENT]

    def send_keys(self, selector, text):
        """Types into an element; for a file input, ``text`` is paths, one a line."""
        self._call("POST", self.session + "/element/%s/value" % self.find(selector),
                   {"text": text})

    def _mouse(self, *steps):
        actions = [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                    "actions": list(steps)}]
        self._call("POST", self.session + "/actions", {"actions": actions})

    def move_pointer(self, x, y):
        """The mouse to viewport point (x, y), whole CSS pixels."""
        self._mouse({"type": "pointerMove", "duration": 0, "origin": "viewport", "x": x, "y": y})

    def drag(self, x0, y0, x1, y1):
        """Left button down at (x0, y0), moved to (x1, y1), released."""
        self._mouse({"type": "pointerMove", "duration": 0, "origin": "viewport", "x": x0, "y": y0},
                    {"type": "pointerDown", "button": 0},
                    {"type": "pointerMove", "duration": 100, "origin": "viewport", "x": x1, "y": y1},
                    {"type": "pointerUp", "button": 0})

    def wheel(self, x, y, delta_y):
        """The wheel turned by ``delta_y`` pixels with the pointer at (x, y)."""
        actions = [{"type": "wheel", "id": "wheel", "actions": [
            {"type": "scroll", "duration": 0, "origin": "viewport", "x": x, "y": y,
             "deltaX": 0, "deltaY": delta_y}]}]
        self._call("POST", self.session + "/actions", {"actions": actions})

    def press(self, *keys):
        """Each key pressed and released in turn; a tuple is a chord (SHIFT + a key)."""
        steps = []
        for key in keys:
            chord = key if isinstance(key, tuple) else (key,)
            steps += [{"type": "keyDown", "value": k} for k in chord]
            steps += [{"type": "keyUp", "value": k} for k in reversed(chord)]
        self._call("POST", self.session + "/actions",
                   {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def screenshot(self):
        """The viewport as PNG bytes."""
        return base64.b64decode(self._call("GET", self.session + "/screenshot"))

    def console(self):
        """The browser's console entries since the last call: {level, message}."""
        return self._call("POST", self.session + "/se/log", {"type": "browser"})

    def close(self):
        try:
            if getattr(self, "session", None):
                self._call("DELETE", self.session)
        finally:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
