#!/usr/bin/env python3
""""Get Deno" in orvane.exe under Wine: Deno's Windows release zip fetched
from a stand-in release host on 127.0.0.1 (tests/fixtures/deno_release.py,
through ORVANE_TEST_RELEASE_HOST), checked against its .sha256sum in
PowerShell's layout, unpacked by Orvane's own zip reader into the user
tools folder.

Stand-ins, and what Wine cannot show:
- Wine cannot run Deno's own deno.exe (from npm): it exits with status 53
  before it prints anything. So the real deno.exe is fetched and unpacked,
  and then refused at its trial run, which is what any copy that does not
  run gets; the old copy stays. A copy that runs is standin_tool.exe
  zipped as deno.exe (it answers --version).
- A running deno.exe being moved aside is not shown: nothing runs it here.

    test_deno_fetch.py ORVANE_EXE STANDIN_EXE RUN_FOLDER
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest

from wine_support import boot_prefix, end_prefix, print_messages, request, shut_down, start_in_work_folder
import orvane_process  # noqa: E402  (tests/support is on sys.path through wine_support)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures"))
import deno_release  # noqa: E402

ORVANE_EXE = STANDIN_EXE = RUN_FOLDER = None
OLD = b"old copy"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wine_folder(env, variable):
    out = subprocess.run(["wine", "cmd", "/c", "echo", f"%{variable}%"], env=env, capture_output=True,
                         text=True, timeout=120).stdout.strip()
    return subprocess.run(["winepath", "-u", out], env=env, capture_output=True, text=True,
                          timeout=120).stdout.strip()


class GetDeno(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.abspath(RUN_FOLDER)
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.bin = os.path.join(cls.root, "bin")
        os.makedirs(cls.bin)
        os.makedirs(os.path.join(cls.root, "work"))
        shutil.copy(ORVANE_EXE, os.path.join(cls.bin, "orvane.exe"))
        cls.standin = read(STANDIN_EXE)
        cls.release = deno_release.start(b"", deno_release.WINDOWS_ASSET)
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.root, "prefix"), WINEDEBUG="-all",
                       ORVANE_TEST_RELEASE_HOST=cls.release.host)
        boot_prefix(cls.env)
        cls.tools = os.path.join(wine_folder(cls.env, "LOCALAPPDATA"), "Orvane", "tools")
        cls.deno = os.path.join(cls.tools, "deno.exe")
        cls.orvane = start_in_work_folder(cls.root, cls.env, os.path.join(cls.bin, "orvane.exe"))

    @classmethod
    def tearDownClass(cls):
        shut_down(cls.orvane)
        cls.release.stop()
        end_prefix(cls.env)
        print_messages(cls.root)

    def setUp(self):
        shutil.rmtree(self.tools, ignore_errors=True)
        self.release.requests.clear()
        self.release.mode = "normal"
        self.release.layout = "powershell-utf16"
        self.release.zip = deno_release.make_zip(self.standin, "deno.exe")

    def put_old_copy(self):
        os.makedirs(self.tools, exist_ok=True)
        with open(self.deno, "wb") as f:
            f.write(self.standin + OLD)

    def tools_files(self):
        return sorted(n for n in os.listdir(self.tools) if not n.endswith(".log"))

    def fetch(self):
        """Starts Get Deno and waits for its end; the last status."""
        status, body = request("/tools/get-deno", {})
        self.assertEqual((status, json.loads(body)["state"]), (202, "running"))
        seen = []

        def ended():
            status, body = request("/tools")
            seen.append(json.loads(body)["update"])
            return seen[-1]["state"] in ("done", "failed")

        try:
            orvane_process.wait_for(ended, 180, "Get Deno to end")
        except AssertionError as error:
            raise AssertionError(f"{error}: {seen[-1:]}") from None
        return seen[-1]

    def test_a_copy_that_runs_goes_into_the_tools_folder_in_either_layout(self):
        for layout in ("powershell-utf16", "powershell", "gnu"):
            with self.subTest(layout=layout):
                self.put_old_copy()
                self.release.layout = layout
                update = self.fetch()
                self.assertEqual(update["state"], "done", update["message"])
                self.assertIn("Deno is now in place", update["message"])
                self.assertIn("version stand-in", update["message"])
                self.assertEqual(read(self.deno), self.standin)
                self.assertEqual(self.tools_files(), ["deno.exe"])  # zip and checksum file gone
                self.assertEqual(self.release.requests[:2], [
                    deno_release.LATEST + deno_release.WINDOWS_ASSET + ".sha256sum",
                    deno_release.TAGGED + deno_release.WINDOWS_ASSET + ".sha256sum"])
                self.release.requests.clear()
        status, body = request("/tools")
        runtime = json.loads(body)["js_runtime"]
        self.assertEqual((runtime["name"], runtime["path"].lower()),
                         ("deno", (wine_tools_path(self.env) + "\\deno.exe").lower()))

    def test_denos_own_deno_exe_is_unpacked_then_refused_as_wine_cannot_run_it(self):
        self.put_old_copy()
        real = read(deno_release.npm_deno("deno.exe"))
        self.release.zip = deno_release.make_zip(real, "deno.exe")
        update = self.fetch()
        self.assertEqual(update["state"], "failed")
        # Past the checksum and the unpacking (which checks the CRC-32): the trial run.
        self.assertIn("the downloaded deno.exe does not run", update["message"])
        self.assertEqual(read(self.deno), self.standin + OLD)
        self.assertEqual(self.tools_files(), ["deno.exe"])

    def test_a_mismatch_a_truncated_zip_and_a_hang_keep_the_old_copy(self):
        for mode, needle in (("mismatch", "does not match its published checksum"),
                             ("truncated", "the download failed"),
                             ("hang", "did not answer in time")):
            with self.subTest(mode=mode):
                self.put_old_copy()
                self.release.mode = mode
                self.release.requests.clear()
                update = self.fetch()
                self.assertEqual(update["state"], "failed")
                # A connection failure is in plain words, the fetch's own text under details.
                self.assertIn(needle, update.get("details") or update["message"])
                self.assertIn("The tools folder is unchanged.", update["message"])
                self.assertEqual(len(self.release.zip_requests()), 1)
                self.assertEqual(read(self.deno), self.standin + OLD)
                self.assertEqual(self.tools_files(), ["deno.exe"])


def wine_tools_path(env):
    out = subprocess.run(["wine", "cmd", "/c", "echo", "%LOCALAPPDATA%"], env=env, capture_output=True,
                         text=True, timeout=120).stdout.strip()
    return out + "\\Orvane\\tools"


if __name__ == "__main__":
    ORVANE_EXE, STANDIN_EXE, RUN_FOLDER = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
