"""Starting and ending the real orvane binary, shared by the end-to-end,
fault and desktop tests, and the one probe of its port.

Every wait here has a deadline, so a stuck process fails a test in seconds
instead of holding it until ctest's time-out.
"""

import os
import signal
import socket
import subprocess
import time

PORT = 5000
START_TIMEOUT = 20  # seconds for orvane to answer on its port


def wait_for(predicate, timeout, what="condition", interval=0.05):
    """Calls predicate until it returns a true value, which is returned;
    fails once timeout seconds have passed."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def port_answers(port=PORT):
    """True when something accepts connections on 127.0.0.1:port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def stat_fields(pid):
    """The fields of /proc/pid/stat after the command name (state first,
    then the parent's pid), or None when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold blanks and parentheses: it ends at the last ")".
    return stat[stat.rfind(")") + 2:].split()


def process_state(pid):
    """The state letter of pid ("Z" for a zombie), None when it is gone."""
    fields = stat_fields(pid)
    return fields[0] if fields else None


def running(pid):
    """Alive and not a zombie (an orphan that ended may wait for init)."""
    return process_state(pid) not in (None, "Z")


def descendants(pid):
    """(pid, start time) of every live descendant of pid, read from /proc.
    The start time tells a process from a later one given the same pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat_fields(entry)
        if fields:
            parents.setdefault(int(fields[1]), []).append((int(entry), fields[19]))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def kill_if_same(pid, start_time):
    """SIGKILL for pid, unless it has ended and the pid been reused."""
    fields = stat_fields(pid)
    try:
        if fields and fields[19] == start_time:
            os.kill(pid, signal.SIGKILL)
    except (OSError, IndexError):
        pass


def data_dir_arguments(folder):
    """The arguments that keep orvane's settings, queue and history in
    folder, away from the user's own folders and from every other test."""
    return ["--data-dir", folder]


def start(binary, cwd, env, stdout, stderr, timeout=START_TIMEOUT, describe_output=None, arguments=None):
    """Starts orvane and returns its Popen once it answers on its port.

    arguments: orvane's command line; by default its files are kept in cwd
    (data_dir_arguments), pass [] for the user's own folders.

    Fails when the port is taken before the start (another listener would
    answer in its place), when orvane ends first (describe_output() adds
    its output to the message) or when it does not answer within timeout.
    """
    if port_answers():
        raise AssertionError(f"port {PORT} is already taken; is another orvane running?")
    if arguments is None:
        arguments = data_dir_arguments(cwd)
    process = subprocess.Popen([binary, *arguments], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=stdout, stderr=stderr)

    def listening_or_ended():
        return process.poll() is not None or port_answers()

    try:
        wait_for(listening_or_ended, timeout, f"orvane to answer on 127.0.0.1:{PORT}")
    except AssertionError:
        kill(process)
        raise
    if process.returncode is not None:
        output = describe_output() if describe_output else ""
        raise AssertionError(f"orvane ended at start with status {process.returncode}: {output}")
    return process


def kill(process, timeout=10):
    """Kills orvane and every process it started that is still alive."""
    if process.poll() is not None:
        return process.returncode
    children = descendants(process.pid)
    process.kill()
    try:
        return process.wait(timeout)
    finally:
        for pid, start_time in children:
            kill_if_same(pid, start_time)


# A yt-dlp stand-in for a download caught in the middle (a real yt-dlp
# starts FFmpeg only at moments that cannot be steered): it writes a partial
# file where it is told to, starts a child of its own at once, and writes
# "<own pid> <child pid>" to {pid_file}.
PARTIAL_DOWNLOAD_STAND_IN = """#!/bin/sh
out=""
while [ $# -gt 0 ]; do
  [ "$1" = "-o" ] && out="$2"
  shift
done
echo partial > "$(dirname "$out")/temp_raw_audio.m4a.part"
sleep 300 &
echo "$$ $!" > "{pid_file}.part"
mv "{pid_file}.part" "{pid_file}"
wait
"""
