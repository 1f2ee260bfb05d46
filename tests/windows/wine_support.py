"""Pieces the Wine tests of orvane.exe share: its start, requests to its
port, Wine's names for Linux paths, a fresh Wine prefix and the stand-ins'
logs.

Importing this also puts tests/support on sys.path, for orvane_process (the
port probe and the deadline wait of every test that starts the program).
"""
import json
import os
import shutil
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
import orvane_process  # noqa: E402

ADDRESS = "http://127.0.0.1:5000"


def request(path, form=None, headers=None, method=None, timeout=60):
    """(status, body) of a request to orvane.exe; a form (a dict, may be
    empty) is sent url-encoded as a POST."""
    data = urllib.parse.urlencode(form).encode() if form is not None else None
    req = urllib.request.Request(ADDRESS + path, data=data, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as res:
            return res.status, res.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def wait_listening(process, timeout):
    """Waits for the started orvane.exe to answer on its port; kills it and
    fails when it does not within timeout seconds or ends first."""
    try:
        orvane_process.wait_for(lambda: process.poll() is not None or orvane_process.port_answers(),
                                timeout, "orvane.exe to listen on 127.0.0.1:5000")
    except AssertionError:
        process.kill()
        process.wait()
        raise
    if process.returncode is not None:
        raise AssertionError(f"orvane.exe ended with status {process.returncode} before it listened")


def winpath(path):
    """A Linux path as Wine's drive Z: names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def user_folder(env, variable):
    """The Linux path of a folder variable of the prefix (APPDATA, LOCALAPPDATA...)."""
    out = subprocess.run(["wine", "cmd", "/c", "echo", f"%{variable}%"], env=env, capture_output=True,
                         text=True, timeout=120).stdout.strip()
    return subprocess.run(["winepath", "-u", out], env=env, capture_output=True, text=True,
                          timeout=120).stdout.strip()


def boot_prefix(env):
    """Creates the Wine prefix env names, with a browser that does nothing:
    the page is not looked at by these tests."""
    subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=240,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers",
                    "/t", "REG_SZ", "/d", "/bin/true", "/f"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def messages_file(root):
    """The file in the run folder for what a started orvane.exe writes, and
    Wine's report of a crash in it (its debugger writes to standard
    output); print_messages shows it."""
    return open(os.path.join(root, "orvane-messages.log"), "ab")


def print_messages(root):
    """What orvane.exe and Wine wrote in this run: ctest shows it only when
    the test failed."""
    path = os.path.join(root, "orvane-messages.log")
    if os.path.exists(path) and os.path.getsize(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            print("orvane.exe and Wine wrote:\n" + f.read(), file=sys.stderr)


def start_in_work_folder(root, env, exe):
    """Starts exe (a copy of orvane.exe) with --data-dir . in root/work, so
    its settings, queue and history stay there, where the tests read them;
    what it and Wine write goes to the messages file. Returns once it listens."""
    with messages_file(root) as messages:
        process = subprocess.Popen(["wine", exe, "--data-dir", "."], cwd=os.path.join(root, "work"), env=env,
                                   stdout=messages, stderr=messages)
    wait_listening(process, 60)
    return process


def shut_down(process):
    """Ends orvane.exe as "Exit App" does, or kills it when it does not end in 30 s."""
    try:
        request("/shutdown-server", {})
    except (urllib.error.URLError, ConnectionError):
        pass  # no answer is ever sent
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def end_prefix(env):
    """Ends the Wine server of the prefix env names and removes the prefix:
    each is some 700 MB, and a run makes one per test that needs its own."""
    subprocess.run(["wineserver", "-k"], env=env, check=False)
    subprocess.run(["wineserver", "-w"], env=env, check=False)
    shutil.rmtree(env["WINEPREFIX"], ignore_errors=True)


def log_entries(path):
    """The calls a stand-in logged, one JSON value a line; none before its first run."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]
