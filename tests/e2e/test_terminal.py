"""What orvane writes on its own while it serves: one line on standard error
when that is a terminal (where it serves and how to end it), nothing when it
is anything else. Standard output and standard error are each given a
pseudo-terminal or a pipe, in every combination; the process is ended
through the page's shutdown route after it has served a page.
"""

import errno
import os
import pty
import select
import time
import unittest

from orvane_e2e import Orvane
import orvane_process  # noqa: E402  (tests/support is on sys.path through orvane_e2e)

SERVING_LINE = b'Orvane is serving http://127.0.0.1:5000; end it with "Exit App" on the page or Ctrl+C.'


def read_to_end(fd, timeout=10):
    """Everything written to a pipe or pseudo-terminal until its last writer
    is gone (EOF, or EIO for a terminal), within timeout seconds."""
    data = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError as error:
            if error.errno == errno.EIO:
                return data
            raise
        if not chunk:
            return data
        data += chunk
    raise AssertionError(f"still open after {timeout} s; read so far: {data!r}")


def terminal():
    """(our end, the end orvane gets) of a fresh pseudo-terminal."""
    return pty.openpty()


def pipe():
    return os.pipe()


class TerminalLineTest(unittest.TestCase):
    def test_one_line_only_when_standard_error_is_a_terminal(self):
        # A terminal turns the program's "\n" into "\r\n" (ONLCR).
        on_terminal = SERVING_LINE + b"\r\n"
        cases = [
            # (stdout, stderr, what stdout's reader gets, what stderr's reader gets)
            ("terminal", "terminal", b"", on_terminal),
            ("pipe", "terminal", b"", on_terminal),
            ("terminal", "pipe", b"", b""),
            ("pipe", "pipe", b"", b""),
        ]
        makers = {"terminal": terminal, "pipe": pipe}
        for out_kind, err_kind, want_out, want_err in cases:
            with self.subTest(stdout=out_kind, stderr=err_kind):
                app = Orvane()
                self.addCleanup(app.cleanup)
                out_read, out_write = makers[out_kind]()
                err_read, err_write = makers[err_kind]()
                try:
                    app.proc = orvane_process.start(app.binary, app.workdir, app.env,
                                                    out_write, err_write)
                finally:
                    os.close(out_write)
                    os.close(err_write)
                try:
                    self.assertEqual(app.get("/")[0], 200)
                    self.assertEqual(app.shutdown(), 0)
                    self.assertEqual(read_to_end(out_read), want_out)
                    self.assertEqual(read_to_end(err_read), want_err)
                finally:
                    os.close(out_read)
                    os.close(err_read)


if __name__ == "__main__":
    unittest.main()
