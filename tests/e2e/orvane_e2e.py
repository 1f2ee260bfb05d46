"""Shared pieces of the end-to-end tests: the fixture site, a running orvane,
an HTTP client for its routes, and readers for its replies and files.

Every test talks to 127.0.0.1 only: orvane on port 5000, the fixture site on
a free port.
"""

import contextlib
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "fixtures"))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))

import make_media  # noqa: E402
import media_server  # noqa: E402
import orvane_process  # noqa: E402
import pages  # noqa: E402

PORT = orvane_process.PORT
HTTP_TIMEOUT = 180  # a whole download answers on one request

ERROR_HEAD = '<h3 style="color:#c0392b;margin-top:0;">Error:</h3><code>'
ERROR_TAIL = '</code><br><br><a href="/">Try Again</a>'
INVALID_URL_REPLY = "<h3>Error: Invalid URL.</h3>"
IDLE_EVENT_JSON = '{"status": "downloading", "percent": 0, "speed": "0 KB/s", "eta": "Calculating"}'


def html_unescape(text):
    return (text.replace("&lt;", "<").replace("&gt;", ">").replace("&#34;", '"')
            .replace("&#39;", "'").replace("&amp;", "&"))


def clean_title(title):
    for ch in '/\\:*?"<>|':
        title = title.replace(ch, "_")
    return title


_RESULT_RE = re.compile(r'Saved file to: <b>([^<]*)</b>.*name="file_path" value="([^"]*)"', re.S)


def parse_result(body):
    """(name, full path) from a result fragment, unescaped; None for other bodies."""
    match = _RESULT_RE.search(body)
    if not match:
        return None
    return html_unescape(match.group(1)), html_unescape(match.group(2))


_DETAILS_RE = re.compile(r'</code><details class="error-details"><summary>Details</summary>'
                         r'<code style="white-space:pre-wrap;">(.*)</code></details>$', re.S)



def error_parts(body):
    """(message, details or None) of an error fragment, unescaped; None for other bodies."""
    tail = ERROR_TAIL[len("</code>"):]
    if not (body.startswith(ERROR_HEAD) and body.endswith(tail)):
        return None
    inner = body[len(ERROR_HEAD):-len(tail)]
    if not inner.endswith("</code>") and not inner.endswith("</details>"):
        return None
    match = _DETAILS_RE.search(inner)
    if match is None:
        return html_unescape(inner[:-len("</code>")]), None
    return html_unescape(inner[:match.start()]), html_unescape(match.group(1))


def error_message(body):
    """The description of an error fragment as one text: the message, and
    the original behind Details where there is one; None for other bodies."""
    parts = error_parts(body)
    if parts is None:
        return None
    message, details = parts
    return message if details is None else message + "\n" + details


# ---------------------------------------------------------------- fixtures

_media_dir = None
_media_lock = threading.Lock()


def media_dir():
    """The generated fixture folder, made once per run and cached across runs."""
    global _media_dir
    with _media_lock:
        if _media_dir is None:
            folder = os.environ.get("ORVANE_FIXTURE_DIR") or os.path.join(
                tempfile.gettempdir(), f"orvane-fixtures-{os.getuid()}")
            _media_dir = make_media.generate(folder)
        return _media_dir


def orvane_binary():
    binary = os.environ.get("ORVANE_BIN")
    if not binary:
        raise unittest.SkipTest("ORVANE_BIN is not set (ctest sets it to the built orvane)")
    return os.path.abspath(binary)


def probe(path):
    """ffprobe's view of a media file: {"streams": [...], "format": {...}}."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format",
                          "-of", "json", path], check=True, capture_output=True, text=True,
                         timeout=60)
    return json.loads(out.stdout)


def image_size(path):
    stream = probe(path)["streams"][0]
    return stream["width"], stream["height"]


def in_destination(arguments, folder):
    """A tool's arguments with the download's own folder inside `folder`
    (where yt-dlp, FFmpeg and ffprobe write until the result is renamed into
    place) written as `folder` itself."""
    own = re.compile(re.escape(folder) + r"/\.orvane-download-[0-9a-f]+(?=/)")
    return [own.sub(lambda _: folder, argument) for argument in arguments]


def copy_arguments(raw, final):
    """orvane's FFmpeg arguments for the MP4 by stream copy."""
    return ["-y", "-i", raw, "-map", "0:V:0", "-map", "0:a:0?", "-c", "copy",
            "-movflags", "+faststart", final]


TONE_MAP = ["-vf", "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
            "zscale=t=bt709:m=bt709:r=tv,format=yuv420p",
            "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"]


def reencode_arguments(raw, final, tone_map=False):
    """orvane's FFmpeg arguments for the MP4 by re-encode."""
    return ["-y", "-i", raw, "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p",
            *(TONE_MAP if tone_map else []), "-c:a", "aac", "-b:a", "192k", "-crf", "18", final]


# ---------------------------------------------------------------- processes

port_answers = orvane_process.port_answers
descendants = orvane_process.descendants


def tool_dir(root, tools):
    """A folder of symlinks to the named programs, to serve as the whole PATH."""
    folder = os.path.join(root, "bin-" + uuid.uuid4().hex[:8])
    os.makedirs(folder)
    for name in tools:
        target = shutil.which(name, path="/usr/bin:/bin") or shutil.which(name)
        if target is None:
            raise unittest.SkipTest(f"{name} is not installed")
        os.symlink(target, os.path.join(folder, name))
    return folder


class Orvane:
    """The real orvane binary, run in a fresh working directory.

    HOME points into that directory, and a do-nothing xdg-open that notes its
    arguments in browser-opened.txt comes first on PATH, so no browser opens.
    path_dirs replaces the inherited PATH when given.
    """

    def __init__(self, binary=None, path_dirs=None):
        self.binary = binary or orvane_binary()
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="orvane-e2e-"))
        self.workdir = os.path.join(self.root, "work")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.workdir)
        os.makedirs(self.home)
        stub = os.path.join(self.root, "stub-bin")
        os.makedirs(stub)
        self.browser_log = os.path.join(self.root, "browser-opened.txt")
        with open(os.path.join(stub, "xdg-open"), "w", encoding="ascii") as f:
            f.write(f'#!/bin/sh\necho "$@" >> "{self.browser_log}"\nexit 0\n')
        os.chmod(os.path.join(stub, "xdg-open"), 0o755)
        search = path_dirs if path_dirs is not None else os.environ.get("PATH", "").split(os.pathsep)
        # No session bus is named, so no desktop notice goes out; the system
        # bus is one that is not there, so no test asks the host's logind.
        self.env = {"HOME": self.home, "PATH": os.pathsep.join([stub, *search]),
                    "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TMPDIR": self.root,
                    "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-system-bus")}
        self.proc = None
        self.log = None
        self.started_at = None

    # -- life

    def start(self):
        self.log = open(os.path.join(self.root, "orvane.log"), "wb")
        self.proc = orvane_process.start(self.binary, self.workdir, self.env, self.log,
                                         subprocess.STDOUT, describe_output=self.log_text)
        self.started_at = time.monotonic()
        return self

    def shutdown(self):
        """POST /shutdown-server; returns the exit status.

        Downloader and FFmpeg children end with orvane; any that a fault
        left running are ended here, so that none writes into folders being
        removed (tests/faults/test_children.py checks they end by themselves).
        """
        if self.proc is None or self.proc.poll() is not None:
            return None if self.proc is None else self.proc.returncode
        children = descendants(self.proc.pid)
        try:
            conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
            conn.request("POST", "/shutdown-server", body=b"",
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            conn.getresponse().read()
        except (OSError, http.client.HTTPException):
            pass  # no answer is the expected outcome
        try:
            code = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("orvane was still running 10 s after POST /shutdown-server")
        finally:
            for pid, start_time in children:
                orvane_process.kill_if_same(pid, start_time)
        return code

    def kill(self):
        if self.proc:
            orvane_process.kill(self.proc)

    def cleanup(self):
        self.kill()
        if self.log:
            self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def log_text(self):
        try:
            with open(os.path.join(self.root, "orvane.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-4000:]
        except OSError:
            return ""

    def child_pids(self):
        return [pid for pid, _ in descendants(self.proc.pid)] if self.proc else []

    # -- files

    def path(self, *parts):
        return os.path.join(self.workdir, *parts)

    def new_folder(self, name=None):
        """A fresh, not yet existing destination path inside the work tree."""
        return os.path.join(self.root, "out", name or uuid.uuid4().hex[:10])

    # -- HTTP

    def request(self, method, path, body=None, headers=None, timeout=HTTP_TIMEOUT):
        """(status, headers dict with lower-case names, body bytes)."""
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            data = response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, data
        finally:
            conn.close()

    def get(self, path, timeout=HTTP_TIMEOUT):
        return self.request("GET", path, timeout=timeout)

    def post_form(self, path, fields, multipart=True, timeout=HTTP_TIMEOUT):
        body, content_type = encode_form(fields, multipart)
        return self.request("POST", path, body=body, headers={"Content-Type": content_type},
                            timeout=timeout)

    def submit(self, multipart=True, **fields):
        """POST /submit; returns the body as text after checking status and type."""
        status, headers, body = self.post_form("/submit", fields, multipart)
        if status != 200:
            raise AssertionError(f"/submit answered {status}: {body[:300]!r}")
        if not headers.get("content-type", "").startswith("text/html"):
            raise AssertionError(f"/submit answered type {headers.get('content-type')}")
        return body.decode("utf-8")

    def progress_events(self, on_event=None, timeout=HTTP_TIMEOUT):
        """Reads one /progress-stream answer to its end.

        Returns (status, content type, raw event texts); on_event(raw) is
        called as each event arrives, and reading stops early when it
        returns a true value.
        """
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
        try:
            conn.request("GET", "/progress-stream")
            response = conn.getresponse()
            events, pending = [], b""
            while True:
                chunk = response.read1(65536) if hasattr(response, "read1") else response.read(1)
                if not chunk:
                    break
                pending += chunk
                while b"\n\n" in pending:
                    raw, pending = pending.split(b"\n\n", 1)
                    text = raw.decode("latin-1") + "\n\n"
                    events.append(text)
                    if on_event and on_event(text):
                        return response.status, response.getheader("Content-Type", ""), events
            if pending:
                events.append(pending.decode("latin-1"))  # a torn event fails the format checks
            return response.status, response.getheader("Content-Type", ""), events
        finally:
            conn.close()


def encode_form(fields, multipart):
    if not multipart:
        from urllib.parse import urlencode
        return urlencode(fields).encode("ascii"), "application/x-www-form-urlencoded"
    boundary = "----orvane-e2e-" + uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n"
                     .encode("utf-8") + value.encode("utf-8") + b"\r\n")
    parts.append(f"--{boundary}--\r\n".encode("ascii"))
    return b"".join(parts), f"multipart/form-data; boundary={boundary}"


class SiteTestCase(unittest.TestCase):
    """One fixture site for the whole class; each case starts its own orvane."""

    @classmethod
    def setUpClass(cls):
        cls.site = media_server.start(media_dir())

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()


class OrvaneTestCase(unittest.TestCase):
    """One orvane process and one fixture site for the whole class.

    tearDownClass ends orvane through POST /shutdown-server and fails the
    class unless it exits with status 0.
    """

    app = None
    site = None

    @classmethod
    def setUpClass(cls):
        cls.media = media_dir()
        cls.site = media_server.start(cls.media)
        cls.app = cls.make_app()
        try:
            cls.app.start()
        except BaseException:
            cls.app.cleanup()
            cls.site.stop()
            raise

    @classmethod
    def make_app(cls):
        return Orvane()

    @classmethod
    def tearDownClass(cls):
        try:
            code = cls.app.shutdown()
            log = cls.app.log_text()
        finally:
            cls.app.cleanup()
            cls.site.stop()
        if code != 0:
            raise AssertionError(f"orvane exited with status {code} after POST /shutdown-server; "
                                 f"its output:\n{log}")

    def page(self, name, slow=False):
        return self.site.url + ("/slow/" if slow else "/") + name

    def assert_result(self, body, folder, name):
        """body is a result fragment naming folder/name, and that file exists.
        (The fragment's exact bytes are the route tests' to check.)"""
        full = os.path.join(folder, name)
        self.assertEqual(parse_result(body), (name, full),
                         f"not the result fragment for {full!r}: {body[:400]!r}\n{self.app.log_text()}")
        self.assertTrue(os.path.isfile(full), f"the reply names {full!r}, which does not exist; "
                        f"folder holds {listing(folder)}")
        return full

    def assert_error(self, body, *needles):
        message = error_message(body)
        self.assertIsNotNone(message, f"not an error fragment: {body[:400]!r}")
        self.assertTrue(message.strip(), "the error fragment carries no description")
        for needle in needles:
            self.assertIn(needle, message)
        return message

    def assert_idle(self):
        status, content_type, events = self.app.progress_events(timeout=10)
        self.assertEqual((status, events), (200, []), "the progress record is not idle")
        self.assertTrue(content_type.startswith("text/event-stream"), content_type)


def listing(folder):
    try:
        return sorted(os.listdir(folder))
    except OSError:
        return None


class Background:
    """Runs one call on a thread and keeps its result or its exception."""

    def __init__(self, call):
        self.result = None
        self.error = None
        self._thread = threading.Thread(target=self._run, args=(call,), daemon=True)
        self._thread.start()

    def _run(self, call):
        try:
            self.result = call()
        except BaseException as exc:  # reported by the test that waits
            self.error = exc

    def alive(self):
        return self._thread.is_alive()

    def wait(self, timeout=HTTP_TIMEOUT):
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise AssertionError(f"the background request did not end within {timeout} s")
        return self.result


def stream_during(app, job, on_event=None, timeout=HTTP_TIMEOUT):
    """Events of the first /progress-stream answer that carries any.

    A stream opened before /submit has reset the record ends empty at once,
    so it is opened again until events come or the job has ended.
    """
    deadline = time.monotonic() + timeout
    while True:
        status, content_type, events = app.progress_events(on_event)
        if events or not job.alive():
            return status, content_type, events
        if time.monotonic() > deadline:
            raise AssertionError(f"no progress events within {timeout} s while the request ran")
        time.sleep(0.02)


_EVENT_RE = re.compile(r'data: (\{"status": .*, "percent": ([^,]*), "speed": .*, "eta": .*\})\n\n')


def parse_event(raw):
    """(record dict, percent as written) of one event, or None when malformed.

    Well-formed means: one line of pure ASCII, the four members in order and
    written as the JSON writer of the server must write them.
    """
    match = _EVENT_RE.fullmatch(raw)
    if not match or not raw.isascii():
        return None
    try:
        record = json.loads(match.group(1))
    except ValueError:
        return None
    if list(record) != ["status", "percent", "speed", "eta"]:
        return None
    percent = match.group(2)
    canonical = ('{"status": ' + json.dumps(record["status"]) + ', "percent": ' + percent
                 + ', "speed": ' + json.dumps(record["speed"]) + ', "eta": '
                 + json.dumps(record["eta"]) + "}")
    if canonical != match.group(1):
        return None
    # A whole number only as the reset's 0 or a finished file's 100; every
    # other value in its shortest round-trip form with a decimal point.
    if percent not in ("0", "100") and repr(float(percent)) != percent:
        return None
    return record, percent


@contextlib.contextmanager
def isolated_orvane(test, tools, beside_binary=None, exit_status=0):
    """A started orvane copied into a folder of its own, with PATH made of
    symlinks to the named tools only.

    beside_binary maps file names to put next to the copy to either a path
    (symlinked) or, when it starts with "#!", a script text. The process must
    end with exit_status (0 after POST /shutdown-server).
    """
    app = Orvane(binary=orvane_binary())
    try:
        bin_dir = os.path.join(app.root, "app")
        os.makedirs(bin_dir)
        app.binary = shutil.copy(orvane_binary(), os.path.join(bin_dir, "orvane"))
        for name, content in (beside_binary or {}).items():
            path = os.path.join(bin_dir, name)
            if content.startswith("#!"):
                with open(path, "w", encoding="ascii") as f:
                    f.write(content)
                os.chmod(path, 0o755)
            else:
                os.symlink(content, path)
        stub = app.env["PATH"].split(os.pathsep)[0]
        app.env["PATH"] = stub + os.pathsep + tool_dir(app.root, tools)
        app.start()
        yield app
        test.assertEqual(app.shutdown(), exit_status, app.log_text())
    finally:
        app.cleanup()
