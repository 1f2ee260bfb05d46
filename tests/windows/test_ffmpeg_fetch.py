#!/usr/bin/env python3
""""Get FFmpeg" in orvane.exe under Wine: the release zip fetched from a
stand-in release host on 127.0.0.1 (ORVANE_TEST_RELEASE_HOST), checked
against its checksums.sha256, unpacked with the system's tar.exe into the
user tools folder.

Stand-ins, and what Wine cannot show:
- The zip is made here with Python's zipfile and holds copies of
  standin_tool.exe as ffmpeg.exe and ffprobe.exe (they answer -version),
  at the paths the real build uses.
- Wine may ship no tar.exe. Then standin_tar.exe is put where Orvane looks
  for it (C:\\windows\\system32\\tar.exe in the test's own Wine prefix); it
  accepts only "tar -x -f ZIP -C FOLDER MEMBER...", the documented form
  that Windows' own tar takes, and reads stored zips. Windows' real tar is
  not run here.
- A running ffmpeg.exe being moved aside is not shown: nothing runs it
  while it is replaced. A program that cannot be replaced is made with a
  folder of its name (and one in the place it would be moved aside to).

Orvane, the Wine prefix and the release host are shared by the cases;
each case sets up the tools folder and the release it starts from.

    test_ffmpeg_fetch.py ORVANE_EXE STANDIN_EXE STANDIN_TAR_EXE RUN_FOLDER
"""
import contextlib
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest
import zipfile

from wine_support import (boot_prefix, end_prefix, log_entries, print_messages, request,
                          shut_down, start_in_work_folder)
import orvane_process  # noqa: E402  (tests/support is on sys.path through wine_support)

ORVANE_EXE = STANDIN_EXE = STANDIN_TAR = RUN_FOLDER = None
RELEASE = "/yt-dlp/FFmpeg-Builds/releases/download/latest/"
ZIP_NAME = "ffmpeg-master-latest-win64-gpl.zip"
MEMBERS = ["ffmpeg-master-latest-win64-gpl/bin/ffmpeg.exe", "ffmpeg-master-latest-win64-gpl/bin/ffprobe.exe"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_zip(extra=b"", programs=None):
    """A stored zip as the release has it. `extra` is appended to both
    programs (they still run), so a copy that got in would show; `programs`
    gives other contents by member name."""
    path = os.path.join(RUN_FOLDER, "release.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("ffmpeg-master-latest-win64-gpl/LICENSE.txt", "stand-in\n")
        for member in MEMBERS:
            z.writestr(member, (programs or {}).get(member, read(STANDIN_EXE) + extra))
    return read(path)


NEW = b"new copy"
OLD = b"old copy"


class ReleaseHost:
    """Serves checksums.sha256 and the zip; `slow` sends the zip in pieces."""

    def __init__(self):
        self.requests = []
        self.zip = b""
        self.listed = ""
        self.slow = False
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                host.requests.append(self.path)
                if self.path == RELEASE + "checksums.sha256":
                    body = (f"{'0' * 64}  ffmpeg-master-latest-win64-gpl-shared.zip\n"
                            f"{host.listed}  {ZIP_NAME}\n").encode()
                elif self.path == RELEASE + ZIP_NAME:
                    body = host.zip
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                piece = 32 * 1024 if host.slow else len(body)
                for at in range(0, len(body), piece):
                    self.wfile.write(body[at:at + piece])
                    self.wfile.flush()
                    if host.slow:
                        time.sleep(0.1)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.host = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def publish(self, body, listed=None):
        self.zip = body
        self.listed = listed or hashlib.sha256(body).hexdigest()


def wine_folder(env, variable):
    out = subprocess.run(["wine", "cmd", "/c", "echo", f"%{variable}%"], env=env, capture_output=True,
                         text=True, timeout=120).stdout.strip()
    return subprocess.run(["winepath", "-u", out], env=env, capture_output=True, text=True,
                          timeout=120).stdout.strip()


class GetFfmpeg(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.abspath(RUN_FOLDER)
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.bin = os.path.join(cls.root, "bin")
        os.makedirs(cls.bin)
        os.makedirs(os.path.join(cls.root, "work"))
        shutil.copy(ORVANE_EXE, os.path.join(cls.bin, "orvane.exe"))
        shutil.copy(STANDIN_EXE, os.path.join(cls.bin, "yt-dlp.exe"))  # no FFmpeg beside it
        cls.release = ReleaseHost()
        # A Wine prefix (and so a Wine server) of its own: the stand-in tar.exe
        # and this run's programs stay out of the other tests' prefix.
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.root, "prefix"), WINEDEBUG="-all",
                       ORVANE_TEST_RELEASE_HOST=cls.release.host)
        boot_prefix(cls.env)
        cls.tools = os.path.join(wine_folder(cls.env, "LOCALAPPDATA"), "Orvane", "tools")
        system32 = os.path.join(wine_folder(cls.env, "SystemRoot"), "system32")
        cls.tar = os.path.join(system32, "tar.exe")
        cls.tar_log = os.path.join(system32, "tar.log")
        cls.standin_tar = not os.path.exists(cls.tar)
        if cls.standin_tar:
            shutil.copy(STANDIN_TAR, cls.tar)
        cls.orvane = start_in_work_folder(cls.root, cls.env, os.path.join(cls.bin, "orvane.exe"))

    @classmethod
    def tearDownClass(cls):
        shut_down(cls.orvane)
        cls.release.server.shutdown()
        cls.release.server.server_close()
        end_prefix(cls.env)
        print_messages(cls.root)

    def setUp(self):
        # The tools folder as a case finds it: empty unless the case puts
        # copies there; the release holds a good zip.
        shutil.rmtree(self.tools, ignore_errors=True)
        self.release.requests.clear()
        self.release.slow = False
        self.release.publish(make_zip(NEW))
        for name in ("slow.script", "yt-dlp.log"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(self.bin, name))

    def put_old_copies(self):
        """Programs that run, marked so that a replaced one shows."""
        os.makedirs(self.tools, exist_ok=True)
        for name in ("ffmpeg.exe", "ffprobe.exe"):
            with open(os.path.join(self.tools, name), "wb") as f:
                f.write(read(STANDIN_EXE) + OLD)
        return self.installed()

    def tools_json(self):
        status, body = request("/tools")
        self.assertEqual(status, 200)
        return json.loads(body)

    def get_ffmpeg(self):
        status, body = request("/tools/get-ffmpeg", {})
        return status, json.loads(body)

    def fetch(self):
        """Starts a fetch and waits for its end; the last status and all seen."""
        status, reply = self.get_ffmpeg()
        self.assertEqual((status, reply["state"]), (202, "running"))
        return self.wait_fetch()

    def wait_fetch(self):
        seen = []

        def ended():
            seen.append(self.tools_json()["update"])
            return seen[-1]["state"] in ("done", "failed")

        try:
            orvane_process.wait_for(ended, 120, "the fetch to end")
        except AssertionError as error:
            raise AssertionError(f"{error}: {seen[-1:]}") from None
        return seen[-1], seen

    def tools_files(self):
        """The tools folder without the logs the stand-ins write when run."""
        if not os.path.isdir(self.tools):
            return None
        return sorted(n for n in os.listdir(self.tools) if not n.endswith(".log"))

    def installed(self):
        return {n: read(os.path.join(self.tools, n)) for n in ("ffmpeg.exe", "ffprobe.exe")}

    def download_started(self):
        """yt-dlp.exe was started for the download (not for its --version)."""
        return any("http://standin.test/slow" in call["args"]
                   for call in log_entries(os.path.join(self.bin, "yt-dlp.log")))

    def test_a_good_fetch_puts_both_programs_in_the_tools_folder(self):
        self.assertIsNone(self.tools_files())
        self.release.slow = True
        status, reply = self.get_ffmpeg()
        self.assertEqual(status, 202)
        self.assertEqual(reply["state"], "running")
        # While the fetch runs, a download is refused with its own reason.
        status, body = request("/submit", {"url": "http://standin.test/slow", "save_path": self.root,
                                           "format": "mp3", "embed_art": "no", "quality": "720"})
        self.assertEqual(status, 200)
        self.assertIn(b"<code>FFmpeg is being fetched.</code>", body)
        update, seen = self.wait_fetch()
        self.assertEqual(update["state"], "done", update["message"])
        self.assertIn("FFmpeg is now in place", update["message"])
        percents = [s["percent"] for s in seen if s["percent"] is not None]
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(self.tools_files(), ["ffmpeg.exe", "ffprobe.exe"])  # zip and temporary folder gone
        new = read(STANDIN_EXE) + NEW
        self.assertEqual(self.installed(), {"ffmpeg.exe": new, "ffprobe.exe": new})
        tools = self.tools_json()
        for name in ("ffmpeg", "ffprobe"):
            self.assertTrue(tools[name]["found"], tools[name])
            self.assertEqual(tools[name]["source"], "user tools folder")
            self.assertEqual(tools[name]["version"], f"{name} version stand-in")
        if self.standin_tar:  # the stand-in notes how it was started
            call = log_entries(self.tar_log)[-1]
            self.assertEqual(call[0].lower(), r"c:\windows\system32\tar.exe")
            self.assertEqual(call[1:3], ["-x", "-f"])
            self.assertEqual(call[4], "-C")
            self.assertEqual(call[6:], MEMBERS)

    def test_refused_while_a_download_runs(self):
        # A download needs FFmpeg: the copies put in place here.
        before = self.put_old_copies()
        status_before = self.tools_json()["update"]
        with open(os.path.join(self.bin, "slow.script"), "w", encoding="utf-8") as f:
            f.write("sleep 4\nfile\nitem\n")
        done = []
        form = {"url": "http://standin.test/slow", "save_path": self.root, "format": "mp3",
                "embed_art": "no", "quality": "720"}
        job = threading.Thread(target=lambda: done.append(request("/submit", form)))
        job.start()
        orvane_process.wait_for(self.download_started, 60, "yt-dlp.exe to start the download")
        status, reply = self.get_ffmpeg()
        job.join(60)
        self.assertEqual(status, 409)
        self.assertIn("download", reply["error"])
        self.assertEqual(self.release.requests, [])
        self.assertEqual(self.tools_json()["update"], status_before)  # no fetch was started
        self.assertEqual(self.installed(), before)
        self.assertEqual(done[0][0], 200)

    def test_a_checksum_mismatch_replaces_nothing(self):
        before = self.put_old_copies()
        self.release.publish(make_zip(b"other"), listed="ab" * 32)
        update, _ = self.fetch()
        self.assertEqual(update["state"], "failed")
        self.assertIn("does not match its published checksum", update["message"])
        self.assertEqual(self.release.requests, [RELEASE + "checksums.sha256", RELEASE + ZIP_NAME])
        self.assertEqual(self.installed(), before)
        self.assertEqual(self.tools_files(), ["ffmpeg.exe", "ffprobe.exe"])

    def test_a_zip_without_the_programs_replaces_nothing(self):
        before = self.put_old_copies()
        path = os.path.join(RUN_FOLDER, "empty.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
            z.writestr("ffmpeg-master-latest-win64-gpl/LICENSE.txt", "no programs\n")
        self.release.publish(read(path))
        update, _ = self.fetch()
        self.assertEqual(update["state"], "failed")
        # Which step failed, and tar's own status and last words.
        self.assertIn("could not be taken out of the zip: tar.exe exited with status", update["message"])
        if self.standin_tar:
            self.assertIn("Not found in archive", update["message"])
        self.assertEqual(self.installed(), before)
        self.assertEqual(self.tools_files(), ["ffmpeg.exe", "ffprobe.exe"])

    def test_a_fetched_ffmpeg_that_does_not_run_replaces_nothing(self):
        before = self.put_old_copies()
        self.release.publish(make_zip(programs={MEMBERS[0]: b"MZ but no program at all"}))
        update, _ = self.fetch()
        self.assertEqual(update["state"], "failed")
        self.assertIn("the downloaded ffmpeg.exe does not run: ffmpeg.exe could not be started (",
                      update["message"])
        self.assertEqual(self.installed(), before)
        self.assertEqual(self.tools_files(), ["ffmpeg.exe", "ffprobe.exe"])

    def test_when_only_ffmpeg_could_be_replaced_the_message_says_so(self):
        self.put_old_copies()
        # ffprobe.exe cannot be replaced: a folder holds its name, and
        # another the name it would be moved aside to.
        os.remove(os.path.join(self.tools, "ffprobe.exe"))
        for folder in ("ffprobe.exe", ".ffprobe-old.exe"):
            os.makedirs(os.path.join(self.tools, folder, "inside"))
        update, _ = self.fetch()
        self.assertEqual(update["state"], "failed")
        self.assertIn("FFmpeg could not be fetched completely: ffprobe.exe could not be put in place (",
                      update["message"])
        self.assertIn("the new ffmpeg.exe is in place, try again to finish.", update["message"])
        self.assertEqual(read(os.path.join(self.tools, "ffmpeg.exe")), read(STANDIN_EXE) + NEW)
        self.assertTrue(os.path.isdir(os.path.join(self.tools, "ffprobe.exe", "inside")))


if __name__ == "__main__":
    ORVANE_EXE, STANDIN_EXE, STANDIN_TAR, RUN_FOLDER = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1], verbosity=2)
