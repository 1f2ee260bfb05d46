"""Fetching and updating yt-dlp from a stand-in release host on 127.0.0.1,
and the tool status that GET /tools reports.

The release host is tests/fixtures/release_server.py; the yt-dlp it serves
is a script that prints a version and hands real work to Debian's yt-dlp,
so a download after an update really goes through the fetched copy. Each
case has a fresh HOME, so the user tools folder starts out empty.
"""

import datetime
import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import time
import unittest

from orvane_e2e import Background, Orvane, SiteTestCase, error_message, listing, parse_result

import release_server  # noqa: E402  (tests/fixtures is on sys.path through orvane_e2e)

CLI_TIMEOUT = 120


def days_ago(days):
    day = datetime.datetime.now(datetime.timezone.utc).date() - datetime.timedelta(days=days)
    return day.strftime("%Y.%m.%d")


CURRENT = days_ago(3)
OLD = days_ago(200)


class ToolUpdateCase(SiteTestCase):
    """One orvane (not started unless a case asks) and one release host."""

    def setUp(self):
        self.app = Orvane()
        self.addCleanup(self.app.cleanup)
        self.record = os.path.join(self.app.root, "ytdlp-calls.jsonl")
        self.release = release_server.start(CURRENT, self.record)
        self.addCleanup(self.release.stop)
        self.app.env["ORVANE_TEST_RELEASE_HOST"] = self.release.host
        self.data = os.path.join(self.app.home, ".local", "share", "orvane")
        self.tools = os.path.join(self.data, "tools")
        self.ytdlp = os.path.join(self.tools, "yt-dlp")

    def start(self):
        self.app.start()
        self.addCleanup(self.app.shutdown)

    def put_old_copy(self):
        os.makedirs(self.tools, exist_ok=True)
        with open(self.ytdlp, "wb") as f:
            f.write(release_server.standin_ytdlp(OLD, self.record))
        os.chmod(self.ytdlp, 0o755)
        with open(self.ytdlp, "rb") as f:
            return f.read()

    def status(self):
        code, headers, body = self.app.get("/tools", timeout=60)
        self.assertEqual(code, 200)
        self.assertTrue(headers["content-type"].startswith("application/json"))
        return json.loads(body)

    def post_update(self):
        code, _, body = self.app.request("POST", "/tools/update-ytdlp", body=b"", timeout=30)
        return code, json.loads(body)

    def wait_update(self, timeout=90):
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            update = self.status()["update"]
            seen.append(update)
            if update["state"] in ("done", "failed"):
                return update, seen
            time.sleep(0.1)
        self.fail(f"the update did not end within {timeout} s: {seen[-1]}")

    def cli_update(self, timeout=CLI_TIMEOUT):
        return subprocess.run([self.app.binary, "--update-yt-dlp"], cwd=self.app.workdir,
                              env=self.app.env, capture_output=True, text=True, timeout=timeout)

    def version_of(self, program):
        return subprocess.run([program, "--version"], capture_output=True, text=True,
                              timeout=30).stdout.strip()

    def assert_only_the_tool(self):
        """Nothing but yt-dlp itself is left in the tools folder."""
        self.assertEqual(listing(self.tools), ["yt-dlp"])


class FetchAndUpdateTest(ToolUpdateCase):

    def test_first_fetch_goes_to_the_user_tools_folder_and_the_next_download_uses_it(self):
        self.start()
        before = self.status()
        self.assertEqual(before["update"], {"state": "idle", "message": None, "percent": None})
        self.assertEqual(before["yt_dlp"]["source"], "PATH")

        code, reply = self.post_update()
        self.assertEqual(code, 202, reply)
        update, seen = self.wait_update()
        self.assertEqual(update["state"], "done", update)
        self.assertIn(CURRENT, update["message"])
        self.assertEqual(update["percent"], 100)
        percents = [u["percent"] for u in seen if u["percent"] is not None]
        self.assertEqual(percents, sorted(percents), "the percentage went down")
        self.assert_only_the_tool()
        self.assertTrue(os.access(self.ytdlp, os.X_OK))
        # The lock lives beside the tools folder, not in it.
        self.assertTrue(os.path.isfile(os.path.join(self.data, "update.lock")))
        # The "latest" address was asked first and its redirect followed.
        self.assertEqual(self.release.requests[:2],
                         [release_server.LATEST + "SHA2-256SUMS",
                          release_server.TAGGED + "SHA2-256SUMS"])

        after = self.status()["yt_dlp"]
        self.assertEqual((after["source"], after["path"], after["version"], after["age_days"]),
                         ("user tools folder", self.ytdlp, CURRENT, 3))

        folder = self.app.new_folder()
        body = self.app.submit(url=self.site.url + "/audio-nothumb.html", save_path=folder,
                               format="mp3", embed_art="no", quality="720")
        self.assertIsNotNone(parse_result(body), body[:400])
        with open(self.record, encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        download = [c for c in calls if "--progress-template" in c]
        self.assertEqual(len(download), 1, calls)
        # yt-dlp is told where FFmpeg really is, and (being new) which runtime to use.
        args = download[0]
        self.assertEqual(args[args.index("--ffmpeg-location") + 1], "/usr/bin")
        node = shutil.which("node", path=self.app.env["PATH"])
        if node and self.status()["js_runtime"]["name"] == "node":
            self.assertEqual(args[args.index("--js-runtimes") + 1], "node:" + node)

    def test_update_replaces_an_older_copy_and_the_status_follows(self):
        old = self.put_old_copy()
        self.start()
        before = self.status()["yt_dlp"]
        self.assertEqual((before["source"], before["version"], before["age_days"]),
                         ("user tools folder", OLD, 200))
        self.post_update()
        update, _ = self.wait_update()
        self.assertEqual(update["state"], "done", update)
        with open(self.ytdlp, "rb") as f:
            self.assertNotEqual(f.read(), old)
        self.assertEqual(self.version_of(self.ytdlp), CURRENT)
        self.assertEqual(self.status()["yt_dlp"]["age_days"], 3)
        self.assert_only_the_tool()

    def test_two_requests_at_once_run_one_update(self):
        self.release.mode = "slow"
        self.release.body = release_server.standin_ytdlp(CURRENT, self.record, size=1 << 20)
        self.start()
        first = Background(self.post_update)
        second = Background(self.post_update)
        self.assertEqual([first.wait()[0], second.wait()[0]], [202, 202])
        update, _ = self.wait_update()
        self.assertEqual(update["state"], "done", update)
        self.assertEqual(len(self.release.file_requests()), 1, self.release.requests)


class FailedUpdateTest(ToolUpdateCase):
    """Each failure leaves the old copy as it was, working, and says why."""

    CASES = [
        ("mismatch", "checksum"),
        ("truncated", "the download failed (the transfer was cut off)"),
        # The step, and the system's reason.
        ("broken", "the downloaded file does not run: .yt-dlp-new could not be started (Exec format error)"),
    ]

    def assert_old_copy_intact(self, old):
        with open(self.ytdlp, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(self.version_of(self.ytdlp), OLD)
        self.assert_only_the_tool()

    def test_failures_from_the_command_line(self):
        old = self.put_old_copy()
        for mode, needle in self.CASES:
            with self.subTest(mode=mode):
                self.release.mode = mode
                done = self.cli_update()
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(needle, done.stderr)
                self.assertIn("unchanged", done.stderr)
                self.assert_old_copy_intact(old)

    def test_a_hanging_server_times_out(self):
        old = self.put_old_copy()
        self.release.mode = "hang"
        started = time.monotonic()
        done = self.cli_update(timeout=90)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("did not answer in time", done.stderr)
        self.assertGreaterEqual(time.monotonic() - started, 25)  # the 30 s of silence, not less
        self.assert_old_copy_intact(old)

    def test_a_failure_in_the_page_status(self):
        old = self.put_old_copy()
        self.release.mode = "mismatch"
        self.start()
        self.post_update()
        update, _ = self.wait_update()
        self.assertEqual(update["state"], "failed")
        self.assertIn("checksum", update["message"])
        self.assert_old_copy_intact(old)
        self.assertEqual(self.status()["yt_dlp"]["version"], OLD)

    def test_a_release_host_that_is_not_local_is_never_asked(self):
        old = self.put_old_copy()
        for value in ("https://github.com", "http://localhost:1", self.release.host + "/x"):
            with self.subTest(value=value):
                self.app.env["ORVANE_TEST_RELEASE_HOST"] = value
                done = self.cli_update()
                self.assertEqual(done.returncode, 1)
                self.assertIn("ORVANE_TEST_RELEASE_HOST", done.stderr)
        self.assertEqual(self.release.requests, [])
        self.assert_old_copy_intact(old)

    def test_a_held_lock_refuses_the_update(self):
        old = self.put_old_copy()
        with open(os.path.join(self.data, "update.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            done = self.cli_update()
        self.assertEqual(done.returncode, 1)
        self.assertIn("another update", done.stderr)
        self.assertEqual(self.release.requests, [])
        self.assert_old_copy_intact(old)


class CommandLineTest(ToolUpdateCase):

    def test_fetches_prints_progress_and_starts_no_server(self):
        done = self.cli_update()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("100%", done.stdout)
        self.assertIn(CURRENT, done.stdout)
        self.assertEqual(self.version_of(self.ytdlp), CURRENT)
        with open(self.ytdlp, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                             hashlib.sha256(self.release.body).hexdigest())
        self.assertFalse(os.path.exists(self.app.browser_log), "a browser was opened")


class FfmpegFetchTest(ToolUpdateCase):
    """FFmpeg comes from the distribution here: the fetch is refused."""

    def test_get_ffmpeg_is_refused_and_asks_nothing(self):
        self.start()
        before = self.status()["update"]
        code, _, body = self.app.request("POST", "/tools/get-ffmpeg", body=b"", timeout=30)
        self.assertEqual(code, 501)
        self.assertIn('"ffmpeg" package', json.loads(body)["error"])
        self.assertEqual(self.status()["update"], before)
        self.assertEqual(self.release.requests, [])
        self.assertFalse(os.path.exists(self.tools))


class UpdateAndDownloadTest(ToolUpdateCase):
    """A download and an update never overlap."""

    def test_update_refused_while_a_download_runs(self):
        self.start()
        self.status()  # the start-up version checks are over: any child now is the download
        folder = self.app.new_folder()
        job = Background(lambda: self.app.submit(url=self.site.url + "/slow/audio-nothumb.html",
                                                 save_path=folder, format="mp3", embed_art="no"))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not self.app.child_pids():
            time.sleep(0.02)
        code, reply = self.post_update()
        self.assertEqual(code, 409)
        self.assertIn("download", reply["error"])
        self.assertEqual(self.status()["update"]["state"], "idle")
        self.assertEqual(self.release.requests, [])
        self.assertIsNotNone(parse_result(job.wait()))

    def test_download_refused_while_an_update_runs(self):
        self.release.mode = "slow"
        self.release.body = release_server.standin_ytdlp(CURRENT, self.record, size=4 << 20)
        self.start()
        self.assertEqual(self.post_update()[0], 202)
        folder = self.app.new_folder()
        body = self.app.submit(url=self.site.url + "/audio-nothumb.html", save_path=folder,
                               format="mp3", embed_art="no")
        self.assertEqual(error_message(body), "yt-dlp is being updated.")
        self.assertIsNone(listing(folder))
        self.assertEqual(self.wait_update()[0]["state"], "done")


class StatusTest(ToolUpdateCase):
    """GET /tools for old, current and missing tools and each runtime."""

    def write_tool(self, name, version_line, exit_code=0):
        os.makedirs(self.tools, exist_ok=True)
        path = os.path.join(self.tools, name)
        with open(path, "w", encoding="ascii") as f:
            f.write(f"#!/bin/sh\necho '{version_line}'\nexit {exit_code}\n")
        os.chmod(path, 0o755)
        return path

    def test_missing_tools_and_no_runtime(self):
        # PATH holds only the do-nothing browser stub.
        self.app.env["PATH"] = os.path.join(self.app.root, "stub-bin")
        self.start()
        status = self.status()
        for tool in ("yt_dlp", "ffmpeg", "ffprobe"):
            self.assertEqual(status[tool]["found"], False, tool)
            self.assertIsNone(status[tool]["path"])
            self.assertIsNone(status[tool]["version"])
        self.assertEqual(status["js_runtime"], {"found": False, "name": None, "path": None,
                                                "version": None, "supported": False,
                                                "seen_version": None})
        self.assertEqual(list(status), ["yt_dlp", "ffmpeg", "ffprobe", "js_runtime", "update"])

    def test_runtime_choice_and_a_tool_whose_version_fails(self):
        # An old node is passed over for bun; a yt-dlp whose --version fails
        # is found, with no version.
        self.write_tool("yt-dlp", "boom", exit_code=2)
        self.write_tool("node", "v18.19.0")
        bun = self.write_tool("bun", "1.1.30")
        self.app.env["PATH"] = os.pathsep.join([os.path.join(self.app.root, "stub-bin"),
                                                "/usr/bin", "/bin"])
        self.start()
        status = self.status()
        self.assertEqual(status["yt_dlp"], {"found": True, "path": self.ytdlp,
                                            "source": "user tools folder", "version": None,
                                            "age_days": None})
        # No verdict from a yt-dlp that does not run: a runtime found counts.
        self.assertEqual(status["js_runtime"], {"found": True, "name": "bun", "path": bun,
                                                "version": "1.1.30", "supported": True,
                                                "seen_version": None})
        self.assertEqual(status["ffmpeg"]["source"], "PATH")
        self.assertTrue(status["ffmpeg"]["version"].startswith("ffmpeg version"))

    def test_deno_comes_first(self):
        deno = self.write_tool("deno", "deno 2.1.4 (stable)")
        self.write_tool("bun", "1.1.30")
        self.start()
        runtime = self.status()["js_runtime"]
        self.assertEqual((runtime["name"], runtime["path"], runtime["version"]),
                         ("deno", deno, "deno 2.1.4 (stable)"))


class OldYtdlpErrorTest(ToolUpdateCase):

    def test_a_download_error_from_an_old_ytdlp_says_it_is_old(self):
        self.put_old_copy()
        self.start()
        self.assertEqual(self.status()["yt_dlp"]["age_days"], 200)
        body = self.app.submit(url=self.site.url + "/not-found.html", save_path=self.app.new_folder(),
                               format="mp3", embed_art="no")
        message = error_message(body)
        self.assertIsNotNone(message, body[:300])
        self.assertIn("HTTP Error 404", message)  # yt-dlp's own words come first
        self.assertTrue(message.endswith(". This yt-dlp is 200 days old; sites change often, "
                                         "and updating yt-dlp usually fixes this."), message)


if __name__ == "__main__":
    unittest.main()
