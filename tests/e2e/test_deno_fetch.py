""""Get Deno" from a stand-in of Deno's release host on 127.0.0.1
(tests/fixtures/deno_release.py): the page's route and `orvane --get-deno`.

The zip holds Deno's own Linux binary from npm, deflated as the release's
is; each case has a fresh HOME, so the user tools folder starts out empty.
"""

import hashlib
import json
import os
import subprocess
import time
import unittest

from orvane_e2e import Orvane, listing

import deno_release  # noqa: E402  (tests/fixtures is on sys.path through orvane_e2e)

CLI_TIMEOUT = 120
OLD_DENO = b"#!/bin/sh\necho 'deno 2.0.0 (old copy)'\n"


class DenoFetchCase(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(deno_release.npm_deno("deno"), "rb") as f:
            cls.program = f.read()
        cls.zip = deno_release.make_zip(cls.program, "deno")

    def setUp(self):
        self.release = deno_release.start(self.zip)
        self.addCleanup(self.release.stop)
        self.app = Orvane()
        self.addCleanup(self.app.cleanup)
        self.app.env["ORVANE_TEST_RELEASE_HOST"] = self.release.host
        self.tools = os.path.join(self.app.home, ".local", "share", "orvane", "tools")
        self.deno = os.path.join(self.tools, "deno")

    def cli(self, timeout=CLI_TIMEOUT):
        return subprocess.run([self.app.binary, "--get-deno"], cwd=self.app.workdir, env=self.app.env,
                              capture_output=True, text=True, timeout=timeout)

    def status(self):
        code, _, body = self.app.get("/tools", timeout=60)
        self.assertEqual(code, 200)
        return json.loads(body)

    def post(self):
        code, _, body = self.app.request("POST", "/tools/get-deno", body=b"", timeout=30)
        return code, json.loads(body)

    def wait_fetch(self, timeout=90):
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            seen.append(self.status()["update"])
            if seen[-1]["state"] in ("done", "failed"):
                return seen
            time.sleep(0.05)
        self.fail(f"Get Deno did not end within {timeout} s: {seen[-1]}")

    def put_old_copy(self):
        os.makedirs(self.tools, exist_ok=True)
        with open(self.deno, "wb") as f:
            f.write(OLD_DENO)
        os.chmod(self.deno, 0o755)

    def assert_in_place(self, content_hash):
        with open(self.deno, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), content_hash)
        self.assertEqual(listing(self.tools), ["deno"])  # nothing of the fetch is left


class GetDenoTest(DenoFetchCase):

    def test_from_the_page_one_fetch_for_two_requests_with_progress_and_result(self):
        self.app.start()
        self.addCleanup(self.app.shutdown)
        first, second = self.post(), self.post()
        self.assertEqual([first[0], second[0]], [202, 202])
        self.assertEqual(first[1]["state"], "running")
        self.assertEqual(first[1]["message"], "Getting Deno\u2026")
        seen = self.wait_fetch()
        self.assertEqual(seen[-1]["state"], "done", seen[-1])
        self.assertRegex(seen[-1]["message"], r"^Deno is now in place \(.*/orvane/tools/deno\): deno 2\.9\.6 ")
        self.assertEqual(seen[-1]["percent"], 100)
        self.assertEqual(len(self.release.zip_requests()), 1)
        self.assertEqual(self.release.requests[:2], [deno_release.LATEST + deno_release.LINUX_ASSET + ".sha256sum",
                                                     deno_release.TAGGED + deno_release.LINUX_ASSET + ".sha256sum"])
        self.assert_in_place(hashlib.sha256(self.program).hexdigest())
        runtime = self.status()["js_runtime"]
        self.assertEqual((runtime["name"], runtime["path"]), ("deno", self.deno))

    def test_from_the_command_line_in_either_checksum_layout(self):
        for layout in ("powershell", "powershell-utf16", "gnu"):
            with self.subTest(layout=layout):
                self.put_old_copy()
                self.release.layout = layout
                done = self.cli()
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn("100%", done.stdout)
                self.assertIn("Deno is now in place", done.stdout)
                self.assert_in_place(hashlib.sha256(self.program).hexdigest())


def damaged(zip_bytes):
    """The zip with 4 KiB in the middle of its compressed data changed."""
    data = bytearray(zip_bytes)
    middle = len(data) // 2
    for i in range(middle, middle + 4096):
        data[i] ^= 0x55
    return bytes(data)


class FailedGetDenoTest(DenoFetchCase):
    """Each failure leaves the old copy as it was and says why."""

    def test_mismatch_and_truncation_keep_the_old_copy(self):
        self.put_old_copy()
        old = hashlib.sha256(OLD_DENO).hexdigest()
        for mode, needle in (("mismatch", "does not match its published checksum"),
                             ("truncated", "the download failed (the transfer was cut off)")):
            with self.subTest(mode=mode):
                self.release.mode = mode
                done = self.cli()
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(needle, done.stderr)
                self.assertIn("The tools folder is unchanged.", done.stderr)
                self.assert_in_place(old)

    def test_a_failure_in_the_page_status(self):
        self.put_old_copy()
        self.release.mode = "mismatch"
        self.app.start()
        self.addCleanup(self.app.shutdown)
        self.assertEqual(self.post()[0], 202)
        seen = self.wait_fetch()
        self.assertEqual(seen[-1]["state"], "failed")
        self.assertIn("checksum", seen[-1]["message"])
        self.assert_in_place(hashlib.sha256(OLD_DENO).hexdigest())

    def test_a_zip_without_deno_and_a_damaged_zip(self):
        self.put_old_copy()
        for name, data, needle in (
                ("no deno", deno_release.make_zip(b"x", "deno-other"), "the zip holds no deno"),
                # The checksum vouches for these bytes; the compressed data is not Deno's.
                ("damaged", damaged(self.zip), "deno could not be taken out of the zip")):
            with self.subTest(case=name):
                self.release.zip = data
                done = self.cli()
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(needle, done.stderr)
                self.assert_in_place(hashlib.sha256(OLD_DENO).hexdigest())

    def test_a_hanging_host_times_out(self):
        self.put_old_copy()
        self.release.mode = "hang"
        started = time.monotonic()
        done = self.cli(timeout=90)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("did not answer in time", done.stderr)
        self.assertGreaterEqual(time.monotonic() - started, 25)  # the 30 s of silence, not less
        self.assert_in_place(hashlib.sha256(OLD_DENO).hexdigest())


if __name__ == "__main__":
    unittest.main()
