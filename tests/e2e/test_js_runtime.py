"""Which JavaScript runtime GET /tools reports, as a current yt-dlp judges
it, and what downloads and previews then pass to yt-dlp.

The yt-dlp is release 2026.08.19 (tests/fixtures/tools, a zipapp run by
python3), behind a wrapper in the user tools folder that notes each call
and hands it on unchanged. Node is this machine's (v20); Deno is the one
npm carries (tests/fixtures/deno, installed by scripts/setup.sh).
"""

import json
import os
import shutil
import subprocess
import unittest

from orvane_e2e import Orvane, SiteTestCase, orvane_process, tool_dir

import deno_release  # noqa: E402  (tests/fixtures is on sys.path through orvane_e2e)

CURRENT_YTDLP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "tools",
                             "yt-dlp-2026.08.19")

WRAPPER = """#!/usr/bin/env python3
import json, os, sys, time
with open({record!r}, "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
# The tools check asks for the version and has yt-dlp judge the runtimes.
if {slow_check!r} and ("--version" in sys.argv or "--no-js-runtimes" in sys.argv):
    time.sleep(2)
os.execv(sys.executable, [sys.executable, {real!r}] + sys.argv[1:])
"""


def node_version():
    return subprocess.run(["node", "--version"], capture_output=True, text=True, timeout=30).stdout.strip()


class ToolsFolderCase(SiteTestCase):
    """Orvane with the recording yt-dlp wrapper in the user tools folder."""

    slow_check = False

    def setUp(self):
        self.app = Orvane()
        self.addCleanup(self.app.cleanup)
        self.tools = os.path.join(self.app.home, ".local", "share", "orvane", "tools")
        os.makedirs(self.tools)
        self.record = os.path.join(self.app.root, "ytdlp-calls.jsonl")
        with open(os.path.join(self.tools, "yt-dlp"), "w", encoding="utf-8") as f:
            f.write(WRAPPER.format(record=self.record, real=os.path.realpath(CURRENT_YTDLP),
                                   slow_check=self.slow_check))
        os.chmod(os.path.join(self.tools, "yt-dlp"), 0o755)
        # PATH: this machine's Node, and what yt-dlp itself needs.
        self.app.env["PATH"] = os.pathsep.join(
            [os.path.join(self.app.root, "stub-bin"), tool_dir(self.app.root, ["node", "python3", "ffmpeg", "ffprobe"])])


class RuntimeReportTest(ToolsFolderCase):

    def runtime(self):
        self.app.start()
        self.addCleanup(self.app.shutdown)
        code, _, body = self.app.get("/tools", timeout=90)
        self.assertEqual(code, 200)
        status = json.loads(body)
        self.assertEqual(status["yt_dlp"]["version"], "2026.08.19")
        return status["js_runtime"]

    def preview_arguments(self):
        """The arguments of the yt-dlp run of one preview."""
        code, _, _ = self.app.post_form("/fetch-preview", {"url": self.site.url + "/audio.html"}, timeout=90)
        self.assertEqual(code, 200)
        with open(self.record, encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        previews = [args for args in calls if "--" in args and args[args.index("--") + 1:] == [self.site.url + "/audio.html"]]
        self.assertEqual(len(previews), 1, calls)
        return previews[0]

    def test_node_20_is_refused_and_never_passed(self):
        node = node_version()
        if int(node.lstrip("v").split(".")[0]) >= 22:
            self.skipTest(f"this machine's Node ({node}) is one yt-dlp accepts")
        runtime = self.runtime()
        self.assertEqual(runtime, {"found": True, "name": "node", "path": os.path.join(tool_dir_of(self.app), "node"),
                                   "version": node, "supported": False, "seen_version": node.lstrip("v")})
        self.assertNotIn("--js-runtimes", self.preview_arguments())

    def test_deno_in_the_user_tools_folder_is_taken_and_its_header_lists_it(self):
        deno = os.path.join(self.tools, "deno")
        shutil.copy2(deno_release.npm_deno("deno"), deno)
        runtime = self.runtime()
        self.assertEqual((runtime["name"], runtime["path"], runtime["supported"], runtime["seen_version"]),
                         ("deno", deno, True, "2.9.6"))
        self.assertTrue(runtime["version"].startswith("deno 2.9.6 "), runtime["version"])

        args = self.preview_arguments()
        self.assertEqual(args[args.index("--js-runtimes") + 1], "deno:" + deno)
        # The same yt-dlp with Orvane's arguments, without the URL, verbose.
        header = subprocess.run(
            ["python3", CURRENT_YTDLP, *args[:args.index("--")], "-v"], env=self.app.env,
            capture_output=True, text=True, timeout=60).stderr
        lines = [line for line in header.splitlines() if "JS runtimes:" in line]
        self.assertEqual(lines, ["[debug] JS runtimes: deno-2.9.6"], header)


class FirstDownloadTest(ToolsFolderCase):
    """A download queued before the program starts runs at once, with no
    page open: it waits for the tools check, made slow here, so that yt-dlp
    is told about the runtime from the first download on."""

    slow_check = True

    def test_the_first_download_after_start_waits_for_the_tools_check(self):
        deno = os.path.join(self.tools, "deno")
        shutil.copy2(deno_release.npm_deno("deno"), deno)
        out = os.path.join(self.app.root, "out")
        os.makedirs(out)
        url = self.site.url + "/audio.html"
        with open(self.app.path("queue.json"), "w", encoding="utf-8") as f:
            json.dump({"items": [{"id": "q1", "url": url, "title": url, "thumbnail": "", "format": "mp3",
                                  "quality": "720", "embed_art": "no", "save_path": out, "state": "queued"}]}, f)
        self.app.start()
        self.addCleanup(self.app.shutdown)

        def runs_for_the_link():
            if not os.path.exists(self.record):
                return []
            with open(self.record, encoding="utf-8") as f:
                calls = [json.loads(line) for line in f]
            # A download of kept information names no link.
            return [args for args in calls if url in args or "--load-info-json" in args]

        def download_started():
            runs = runs_for_the_link()
            return runs if any("--skip-download" not in args for args in runs) else None

        # The lookup of its title as well as the download itself.
        for args in orvane_process.wait_for(download_started, 60, "the queued download to start"):
            self.assertIn("--js-runtimes", args)
            self.assertEqual(args[args.index("--js-runtimes") + 1], "deno:" + deno)


def tool_dir_of(app):
    """The folder of symlinks that the case put on PATH."""
    return app.env["PATH"].split(os.pathsep)[1]


if __name__ == "__main__":
    unittest.main()
