"""A private desktop for the desktop-integration tests: an X server (Xvfb),
a session bus of its own, an optional tray host, and a running orvane with
a do-nothing or recording xdg-open first on PATH.

Nothing here touches the user's own desktop: every display, bus and folder
is created for the test and removed afterwards. Everything talks to
127.0.0.1 only.
"""

import contextlib
import http.client
import json
import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
import orvane_process  # noqa: E402
from x_server import XServer  # noqa: E402

ORVANE = os.environ.get("ORVANE_BIN", "")
SCREENSHOT_DIR = os.environ.get("ORVANE_SCREENSHOT_DIR", "")
PORT = orvane_process.PORT
STARTUP_TIMEOUT = 15  # seconds for a helper (X server, bus) to say it is ready
DIALOG_TITLE = "Select Download Destination Folder"

# The stand-in for xdg-open: records every call, one argument per line and
# an empty line after each call, when ORVANE_XDG_LOG names a file.
XDG_OPEN_STANDIN = """#!/bin/sh
if [ -n "$ORVANE_XDG_LOG" ]; then
  for arg in "$@"; do printf '%s\\n' "$arg"; done >> "$ORVANE_XDG_LOG"
  printf '\\n' >> "$ORVANE_XDG_LOG"
fi
exit 0
"""


wait_for = orvane_process.wait_for


def read_ready_line(stream, process, what):
    """The first line a starting helper prints, within STARTUP_TIMEOUT."""
    ready, _, _ = select.select([stream], [], [], STARTUP_TIMEOUT)
    line = stream.readline().strip() if ready else ""
    if not line:
        process.kill()
        process.wait(10)
        raise RuntimeError(f"{what} did not start within {STARTUP_TIMEOUT} s")
    return line


def stop_process(process):
    """Asks a helper process to end, and kills it if it does not within 10 s."""
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(10)


class Display:
    """An Xvfb server on a display number of its own."""

    def __init__(self, width=1280, height=800):
        self.server = XServer("-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp", "-noreset")
        self.name = self.server.name

    def env(self):
        return {"DISPLAY": self.name}

    def run(self, *argv, check=True):
        env = dict(os.environ, DISPLAY=self.name)
        done = subprocess.run(list(argv), env=env, capture_output=True, text=True, timeout=30)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} exited with status {done.returncode} on display "
                                 f"{self.name}: {done.stderr.strip()}")
        return done

    def tree(self):
        # xwininfo fails when a window goes away while it walks the tree (a
        # menu closing, a helper window of the tray): walk it again then.
        for _ in range(5):
            done = self.run("xwininfo", "-root", "-tree", check=False)
            if done.returncode == 0:
                return done.stdout
            time.sleep(0.1)
        return self.run("xwininfo", "-root", "-tree").stdout

    def windows_named(self, title):
        """Ids of mapped windows whose title is exactly `title`."""
        # The search, too, dies of an X error when a window goes away while
        # it walks the tree (a dialog closing), finding nothing: search again.
        for _ in range(5):
            search = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title,
                              check=False)
            if "X Error" not in search.stderr:
                break
            time.sleep(0.1)
        found = search.stdout.split()
        exact = []
        for window in found:
            name = self.run("xdotool", "getwindowname", window, check=False).stdout.rstrip("\n")
            if name == title:
                exact.append(window)
        return exact

    def geometry(self, window):
        """(x, y, width, height) of a window, in root coordinates."""
        out = self.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def pixels(self, x, y, width, height):
        """The RGB bytes of a screen rectangle."""
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(
            ["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
             "-depth", "8", "rgb:-"], env=env, check=True, capture_output=True, timeout=30).stdout

    def screenshot(self, name):
        """Saves the whole screen for a person to look at, when asked to."""
        if not SCREENSHOT_DIR:
            return None
        os.makedirs(SCREENSHOT_DIR, exist_ok=True)
        path = os.path.join(SCREENSHOT_DIR, name)
        self.run("import", "-window", "root", path)
        return path

    def close(self):
        self.server.close()


class WindowManager:
    """openbox, a small window manager that keeps to the freedesktop window
    hints (stacking layers, transient dialogs, focus by timestamp), so the
    dialog meets the same rules as on a desktop, titles drawn and all."""

    def __init__(self, display):
        self.display = display
        self.config = tempfile.mkdtemp(prefix="orvane-wm-")
        env = dict(os.environ, DISPLAY=display.name, XDG_CONFIG_HOME=self.config)
        self.process = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in display.run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout, 10,
            what="the window manager")

    def root_property(self, name):
        return self.display.run("xprop", "-root", name, check=False).stdout

    def stacking(self):
        """Managed windows, bottom to top, as decimal ids."""
        text = self.root_property("_NET_CLIENT_LIST_STACKING")
        return [str(int(w.strip(), 16)) for w in text.split("#", 1)[-1].split(",") if "0x" in w]

    def active_window(self):
        text = self.root_property("_NET_ACTIVE_WINDOW")
        ids = [w for w in text.split() if w.startswith("0x")]
        return str(int(ids[0].rstrip(","), 16)) if ids else None

    def close(self):
        stop_process(self.process)
        shutil.rmtree(self.config, ignore_errors=True)


BROWSER_STANDIN = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="Browser stand-in")
window.set_default_size(1000, 700)
window.add(Gtk.Label(label="the browser would be here"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


class BrowserStandIn:
    """A plain window where the browser would be: the one to come up in
    front of. No browser can be driven by the window manager here."""

    TITLE = "Browser stand-in"

    def __init__(self, display, bus):
        env = dict(os.environ, DISPLAY=display.name, NO_AT_BRIDGE="1", **bus.env())
        self.process = subprocess.Popen([sys.executable, "-c", BROWSER_STANDIN], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        [self.window] = wait_for(lambda: display.windows_named(self.TITLE), 15,
                                 what="the browser stand-in")

    def close(self):
        self.process.kill()
        self.process.wait(10)


class SessionBus:
    """A dbus-daemon of its own, so no test reaches the real session bus."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = read_ready_line(self.process.stdout, self.process, "dbus-daemon")

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def close(self):
        stop_process(self.process)
        self.process.stdout.close()


class Tray:
    """trayer, a small XEmbed tray host, docked at the top right."""

    def __init__(self, display):
        self.display = display
        env = dict(os.environ, DISPLAY=display.name)
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "32", "--transparent", "false", "--tint", "0xffffff", "--SetDockType",
             "true"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: '("panel" "trayer")' in display.tree(), 10, what="trayer's panel")

    def embedded_icon(self, name):
        """Root geometry (x, y, w, h) of the icon window `name` inside the panel."""
        lines = self.display.tree().splitlines()
        inside, depth = False, 0
        for line in lines:
            indent = len(line) - len(line.lstrip())
            if '("panel" "trayer")' in line:
                inside, depth = True, indent
                continue
            if inside and indent <= depth:
                inside = False
            if inside and '"%s": (' % name in line:
                # "  0x40000b "Orvane": ("Orvane" "Orvane")  32x30+0+0  +991+1"
                fields = line.split()
                size, absolute = fields[-2], fields[-1]
                width, height = (int(v) for v in size.split("+")[0].split("x"))
                x, y = (int(v) for v in absolute.lstrip("+").split("+"))
                return x, y, width, height
        return None

    def close(self):
        stop_process(self.process)


class Orvane:
    """The real program, started in a folder of its own."""

    def __init__(self, env_extra, record_xdg_open=False, binary=None, files=None):
        """files: {name: text} written into the working folder before start
        (config.json, history.json, ...)."""
        binary = binary or ORVANE
        if not binary:
            raise unittest.SkipTest("ORVANE_BIN is not set")
        self.home = tempfile.mkdtemp(prefix="orvane-desktop-")
        self.workdir = os.path.join(self.home, "work")
        self.bin = os.path.join(self.home, "bin")
        self.runtime = os.path.join(self.home, "runtime")
        for folder in (self.workdir, self.bin):
            os.makedirs(folder)
        os.makedirs(self.runtime, mode=0o700)
        for name, text in (files or {}).items():
            with open(os.path.join(self.workdir, name), "w", encoding="utf-8") as f:
                f.write(text)
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(XDG_OPEN_STANDIN)
        os.chmod(opener, stat.S_IRWXU)
        self.xdg_log = os.path.join(self.home, "xdg-open.log")

        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                              "XDG_RUNTIME_DIR", "GTK_USE_PORTAL")}
        env.update({
            "PATH": self.bin + os.pathsep + os.environ.get("PATH", ""),
            # A home of its own: GTK notes recently used folders there.
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,  # the tray picture lands here
            "NO_AT_BRIDGE": "1",               # no accessibility bus to start
        })
        if record_xdg_open:
            env["ORVANE_XDG_LOG"] = self.xdg_log
        env.update(env_extra)
        self.env = env

        self.stderr = open(os.path.join(self.home, "stderr.txt"), "w+")
        self.process = orvane_process.start(binary, self.workdir, env, subprocess.DEVNULL,
                                            self.stderr, describe_output=self.stderr_text)

    def stderr_text(self):
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read()

    def request(self, method, path, body=None, headers=None, timeout=30):
        try:
            return self._request(method, path, body, headers, timeout)
        except http.client.RemoteDisconnected as error:
            # Say whether orvane itself went, and what it printed.
            raise AssertionError(f"{method} {path}: {error}; orvane's status "
                                 f"{self.process.poll()}, its output: {self.stderr_text()!r}") from error

    def _request(self, method, path, body, headers, timeout):
        connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def post_form(self, path, fields, timeout=30):
        from urllib.parse import urlencode
        body = urlencode(fields).encode()
        return self.request("POST", path, body,
                            {"Content-Type": "application/x-www-form-urlencoded",
                             "Origin": "http://127.0.0.1:5000"}, timeout)

    def shutdown(self):
        """POST /shutdown-server; returns the exit status."""
        with contextlib.suppress(OSError, http.client.HTTPException):
            self._request("POST", "/shutdown-server", b"",
                          {"Origin": "http://127.0.0.1:5000"}, timeout=5)
        return self.wait_exit(10)

    def wait_exit(self, timeout):
        return self.process.wait(timeout)

    def xdg_open_calls(self):
        """Every recorded xdg-open call as a list of its arguments."""
        try:
            with open(self.xdg_log, encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [chunk.split("\n") for chunk in text.split("\n\n") if chunk.strip("\n")]

    def close(self):
        orvane_process.kill(self.process)
        self.stderr.close()
        shutil.rmtree(self.home, ignore_errors=True)


def json_body(body):
    return json.loads(body.decode("utf-8"))
