#!/usr/bin/env python3
"""orvane.exe's one line for a terminal, under Wine: with standard error on
a pseudo-terminal (Wine hands the program a console for it) the line says
where it serves and how to end it; with standard error on a pipe and
standard output on the terminal, nothing is written at all.

What Wine cannot show: a real Windows console. There a GUI program started
from cmd.exe usually gets no standard handles at all and prints nothing;
only a starter that hands it a console handle sees the line. Wine draws its
console on the Unix terminal and adds its own cursor sequences, which are
taken out before comparing.

    test_terminal.py ORVANE_EXE RUN_FOLDER
"""
import errno
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import time
import unittest

from wine_support import request, wait_listening

ORVANE_EXE = RUN_FOLDER = None
SERVING_LINE = b'Orvane is serving http://127.0.0.1:5000; end it with "Exit App" on the page.'
TERMINAL_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\r")


def read_after_exit(fd, quiet=1.0, timeout=30):
    """Everything written, read once the program has ended: up to EOF (EIO
    for a terminal) or, since a Wine service that the program's start woke
    may hold the other end for good, until nothing came for `quiet` s."""
    data = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            return data
        try:
            chunk = os.read(fd, 4096)
        except OSError as error:
            if error.errno == errno.EIO:
                return data
            raise
        if not chunk:
            return data
        data += chunk
    raise AssertionError(f"still written to after {timeout} s; read so far: {data!r}")


class TerminalLine(unittest.TestCase):
    def test_the_line_goes_to_a_terminal_on_standard_error_only(self):
        cases = [
            # (stdout, stderr, what stderr's reader gets, without terminal control)
            ("pipe", "terminal", SERVING_LINE + b"\n"),
            ("terminal", "pipe", b""),
        ]
        for out_kind, err_kind, want_err in cases:
            with self.subTest(stdout=out_kind, stderr=err_kind):
                work = os.path.join(RUN_FOLDER, f"{out_kind}-{err_kind}")
                shutil.rmtree(work, ignore_errors=True)
                os.makedirs(work)
                ends = {kind: (pty.openpty() if kind == "terminal" else os.pipe())
                        for kind in (out_kind, err_kind)}
                out_read, out_write = ends[out_kind]
                err_read, err_write = ends[err_kind]
                try:
                    orvane = subprocess.Popen(["wine", ORVANE_EXE, "--data-dir", "."], cwd=work, stdin=subprocess.DEVNULL,
                                              stdout=out_write, stderr=err_write)
                finally:
                    os.close(out_write)
                    os.close(err_write)
                try:
                    wait_listening(orvane, 60)
                    self.assertEqual(request("/")[0], 200)
                    try:
                        request("/shutdown-server", {})
                    except OSError:
                        pass  # no answer is ever sent
                    self.assertEqual(orvane.wait(timeout=30), 0)
                    self.assertEqual(TERMINAL_CONTROL.sub(b"", read_after_exit(err_read)), want_err)
                    self.assertEqual(TERMINAL_CONTROL.sub(b"", read_after_exit(out_read)), b"")
                finally:
                    if orvane.poll() is None:
                        orvane.kill()
                        orvane.wait()
                    os.close(out_read)
                    os.close(err_read)


class CommandLine(unittest.TestCase):
    def test_help_version_and_an_unknown_option_answer_on_pipes_and_start_nothing(self):
        cases = (
            (["--version"], 0, rb"^Orvane \d+\.\d+\.\d+\r?\n$", b""),
            (["--help"], 0, rb"^Usage: orvane ", b""),
            (["--bogus"], 2, b"^$", rb"^Unknown option: --bogus\r?\nUsage: orvane "),
        )
        os.makedirs(RUN_FOLDER, exist_ok=True)
        for arguments, code, out, err in cases:
            with self.subTest(arguments=arguments):
                done = subprocess.run(["wine", ORVANE_EXE, *arguments], cwd=RUN_FOLDER, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=120)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertRegex(done.stdout, out)
                if err:
                    self.assertRegex(done.stderr, err)
                with self.assertRaises(OSError):
                    request("/", timeout=2)


if __name__ == "__main__":
    ORVANE_EXE, RUN_FOLDER = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
