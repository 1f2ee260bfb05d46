#!/usr/bin/env python3
"""orvane.exe under Wine, from the outside: the real program in a folder
with a non-ASCII name, beside native stand-ins for yt-dlp.exe, ffmpeg.exe and
ffprobe.exe
(tests/windows/standin_tool.cpp, steered by script files), with a stand-in
explorer.exe in the Wine prefix and a stand-in browser registered with Wine.
Everything talks to 127.0.0.1 only; run inside a private network namespace
(port 5000 is fixed).

What Wine cannot show, and how it is covered instead:
- Explorer really selecting the item: only the command line it is started
  with is checked ("explorer /select,<path>"), which is Explorer's
  documented contract.
- Real code pages: Wine's ANSI code page here is 1252 (C.UTF-8 and en_US
  locales), so the 0xE9 case of config.json is tested in the unit tests
  (SettingsTest.HandEditedFileIsReadInTheSystemCodePage); other code pages
  go through the same MultiByteToWideChar(CP_ACP) call.
- DPI and long paths: Wine ignores the manifest's settings; the manifest is
  checked byte for byte by pe_check.py, and Windows' documented manifest
  schema does the rest.
- A tray icon left behind after exit: Explorer keeps a dead process's icon
  until the pointer passes over it, which Wine's tray does not copy, so it
  is not observed here. NIM_DELETE on every way out is in the code path both
  exits share (app::end_process_now).
- The console closing and the session ending: Wine sends neither to a
  program without a console or a desktop session; both come to the same
  app::end_process_now that Exit App runs, whose cancel-first is tested
  with the real binary on Linux (tests/faults/test_exits.py).
- A child that cannot be put into its job: Wine's job objects never refuse
  one, so that branch (the child ended before it runs, the start failed)
  is read, not run.
- Long paths enabled: Wine reports them off, so only the 259-character
  shortening is seen.
- A console window: the GUI subsystem (pe_check.py) is what stops Windows
  from opening one; Wine opens none either way.

    test_orvane_exe.py ORVANE_EXE STANDIN_EXE RUN_FOLDER
"""
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.parse

from wine_support import log_entries, request, user_folder, wait_listening, winpath
import orvane_process  # noqa: E402  (tests/support is on sys.path through wine_support)

ORVANE_EXE = STANDIN_EXE = RUN_FOLDER = None
# From a cancel to the answer of /submit.
ANSWER_WITHIN = 1.0
SENTENCE = "Orvane cannot start: port 5000 on 127.0.0.1 is already in use (is Orvane already running?)."


def lingering_copies():
    """Linux process ids of the stand-in copies started by "child": Wine
    gives a Windows process the command line it was started with."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if b"--linger" in f.read().split(b"\0"):
                    found.append(int(entry))
        except (OSError, ValueError):
            pass
    return [pid for pid in found if orvane_process.running(pid)]


class OrvaneExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.abspath(RUN_FOLDER)
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.bin = os.path.join(cls.root, "Pr\u00f6gram \u00fc")
        cls.work = os.path.join(cls.root, "work")
        os.makedirs(cls.bin)
        os.makedirs(cls.work)
        shutil.copy(ORVANE_EXE, os.path.join(cls.bin, "orvane.exe"))
        for tool in ("yt-dlp.exe", "ffmpeg.exe", "ffprobe.exe"):
            shutil.copy(STANDIN_EXE, os.path.join(cls.bin, tool))
        cls.script("ffmpeg", "write-last")
        windows = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows")
        shutil.copy(STANDIN_EXE, os.path.join(windows, "explorer.exe"))
        cls.explorer_log = os.path.join(windows, "explorer.log")
        cls.browser_log = os.environ["ORVANE_BROWSER_LOG"]
        # Started without --data-dir: its files go to the user's folders of
        # the prefix, which this run empties first.
        cls.roaming = os.path.join(user_folder(os.environ, "APPDATA"), "Orvane")
        cls.local = os.path.join(user_folder(os.environ, "LOCALAPPDATA"), "Orvane")
        for name in ("config.json", "queue.json", "history.json"):
            for folder in (cls.roaming, cls.local):
                if os.path.exists(os.path.join(folder, name)):
                    os.remove(os.path.join(folder, name))
        cls.orvane = cls.start()
        wait_listening(cls.orvane, 30)

    @classmethod
    def tearDownClass(cls):
        if cls.orvane.poll() is None:
            cls.orvane.kill()
            cls.orvane.wait()

    @classmethod
    def start(cls):
        # The stand-ins write their process ids where this names.
        env = {**os.environ, "STANDIN_PIDS": winpath(os.path.join(cls.root, "standin.pids"))}
        return subprocess.Popen(["wine", os.path.join(cls.bin, "orvane.exe")], cwd=cls.work, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    @classmethod
    def script(cls, scenario, *lines):
        with open(os.path.join(cls.bin, scenario + ".script"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def config(self):
        with open(os.path.join(self.roaming, "config.json"), "rb") as f:
            return f.read()

    def submit(self, scenario, save_path, fmt="mp3", query=""):
        return request("/submit", {"url": "http://standin.test/" + scenario + query, "save_path": save_path,
                                   "format": fmt, "embed_art": "yes", "quality": "720"})

    def last_args(self, tool):
        """The arguments of the tool's last call other than a version query:
        the tool check at start asks each tool for its version, and on a
        slow machine that call may come after a test's own."""
        calls = [entry["args"] for entry in log_entries(os.path.join(self.bin, tool + ".log"))]
        return [args for args in calls if args not in (["--version"], ["-version"])][-1]

    def ytdlp_args(self):
        return self.last_args("yt-dlp")

    def test_routes_and_refusals(self):
        status, body = request("/")
        self.assertEqual(status, 200)
        self.assertIn(b"Convert &amp; Download", body)
        self.assertEqual(request("/nowhere")[0], 404)
        self.assertEqual(request("/shutdown-server")[0], 405)
        self.assertEqual(request("/submit", {"url": "x"}, {"Origin": "http://elsewhere.test"})[0], 403)
        self.assertEqual(request("/submit", {"url": " \t "}), (200, b"<h3>Error: Invalid URL.</h3>"))

    def test_files_live_in_the_users_folders(self):
        # Settings in %APPDATA%\Orvane, the queue and the history in
        # %LOCALAPPDATA%\Orvane, nothing in the working folder.
        self.assertEqual(self.submit("audio", winpath(os.path.join(self.root, "user folders")))[0], 200)
        self.assertTrue(os.path.isfile(os.path.join(self.roaming, "config.json")))
        self.assertLessEqual({"queue.json", "history.json"}, set(os.listdir(self.local)))
        self.assertNotEqual(os.path.realpath(self.roaming), os.path.realpath(self.local))
        self.assertFalse({"config.json", "queue.json", "history.json"} & set(os.listdir(self.work)))

    def test_audio_into_a_non_ascii_folder(self):
        self.script("audio", "title Win: Song?", "ext mp3", "progress 50.0", "file", "item")
        folder = os.path.join(self.root, "out d\u00efr")
        typed = winpath(self.root).replace("\\", "/") + "//out d\u00efr/./x/../"
        status, body = self.submit("audio", typed)
        expected = winpath(folder) + "\\Win_ Song_.mp3"
        self.assertEqual(status, 200)
        self.assertIn("Saved file to: <b>Win_ Song_.mp3</b>".encode(), body)
        self.assertIn(('value="' + expected + '"').encode("utf-8"), body)
        self.assertTrue(os.path.isfile(os.path.join(folder, "Win_ Song_.mp3")))
        # ASCII only, backslashes doubled, the ï escaped.
        escaped = winpath(folder).replace("\\", "\\\\").replace("\u00ef", "\\u00ef")
        self.assertEqual(self.config(), ('{"default_path": "' + escaped + '"}').encode("ascii"))
        self.assertIn("--encoding", self.ytdlp_args())

    def probe_answers(self, download_codec, mp4_codec="h264"):
        """The stand-in ffprobe answers the download (MKV or MP4) with these
        streams, and what orvane's FFmpeg wrote with `mp4_codec`."""
        def answer(codec):
            return "out " + json.dumps({
                "streams": [{"codec_type": "video", "codec_name": codec, "pix_fmt": "yuv420p",
                             "disposition": {"attached_pic": 0}},
                            {"codec_type": "audio", "codec_name": "aac", "disposition": {"attached_pic": 0}}],
                "format": {"duration": "3.000000"}})
        self.script("ffprobe", "for temp_raw_master.mkv", answer(download_codec),
                    "for temp_raw_master.mp4", answer(download_codec), "for A_B.mp4", answer(mp4_codec))

    def video_download(self, folder_name, ext="mkv"):
        """The destination folder after one MP4 download."""
        self.script("video", "title A|B", "ext " + ext, "file", "item")
        folder = os.path.join(self.root, folder_name)
        status, body = self.submit("video", winpath(folder), fmt="mp4")
        self.assertIn(b"Saved file to: <b>A_B.mp4</b>", body)
        self.assertEqual(os.listdir(folder), ["A_B.mp4"], "the intermediate or the work folder is left")
        return folder

    def in_destination(self, args, folder):
        """The arguments with the download's own folder inside `folder`, where
        FFmpeg and ffprobe read and write, written as `folder`. Every path
        below `folder` must lie in that own folder: the MP4 is renamed into
        place only when it is done."""
        work = re.compile(re.escape(winpath(folder)) + r"\\\.orvane-download-[0-9a-f]+(?=\\)")
        for arg in args:
            if arg.startswith(winpath(folder)):
                self.assertRegex(arg, work, "a tool worked outside the download's own folder")
        return [work.sub(lambda _: winpath(folder), arg) for arg in args]

    PROBE_ENTRIES = ("stream=codec_type,codec_name,pix_fmt,color_transfer:stream_disposition=attached_pic:"
                     "format=duration")

    def probe_calls(self, log, since, folder, paths):
        self.assertEqual([self.in_destination(e["args"], folder) for e in log_entries(log)[since:]],
                         [["-v", "error", "-show_entries", self.PROBE_ENTRIES, "-of", "json", "-i", path]
                          for path in paths])

    def test_video_is_reencoded_and_the_intermediate_removed(self):
        self.probe_answers("vp9")
        folder = self.video_download("videos")
        final, raw = winpath(folder) + "\\A_B.mp4", winpath(folder) + "\\temp_raw_master.mkv"
        self.assertEqual(self.in_destination(self.last_args("ffmpeg"), folder),
                         ["-y", "-i", raw, "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", "-b:a", "192k", "-crf", "18", final])

    def test_video_already_h264_is_copied(self):
        # ffprobe.exe answers H.264 and AAC for the download and then for the
        # MP4 the stand-in FFmpeg writes, so the copy passes its check.
        self.probe_answers("h264")
        ffmpeg_log = os.path.join(self.bin, "ffmpeg.log")
        ffprobe_log = os.path.join(self.bin, "ffprobe.log")
        before = (len(log_entries(ffmpeg_log)), len(log_entries(ffprobe_log)))
        folder = self.video_download("copied")
        final, raw = winpath(folder) + "\\A_B.mp4", winpath(folder) + "\\temp_raw_master.mkv"
        self.assertEqual([self.in_destination(e["args"], folder) for e in log_entries(ffmpeg_log)[before[0]:]],
                         [["-y", "-i", raw, "-map", "0:V:0", "-map", "0:a:0?", "-c", "copy",
                           "-movflags", "+faststart", final]])
        self.probe_calls(ffprobe_log, before[1], folder, (raw, final))

    def test_video_merged_into_an_mp4_is_taken_as_it_is(self):
        # yt-dlp merged straight into an MP4 that ffprobe finds in H.264 and
        # AAC: one check, no FFmpeg run, and the file renamed into place.
        self.probe_answers("h264")
        ffmpeg_log = os.path.join(self.bin, "ffmpeg.log")
        ffprobe_log = os.path.join(self.bin, "ffprobe.log")
        before = (len(log_entries(ffmpeg_log)), len(log_entries(ffprobe_log)))
        folder = self.video_download("merged", ext="mp4")
        self.assertEqual(log_entries(ffmpeg_log)[before[0]:], [])
        self.probe_calls(ffprobe_log, before[1], folder, (winpath(folder) + "\\temp_raw_master.mp4",))
        with open(os.path.join(folder, "A_B.mp4"), "rb") as f:
            self.assertEqual(f.read(), b"media", "not the file yt-dlp wrote")

    def test_cancel_ends_the_stand_in_and_its_child_and_leaves_the_folder_clean(self):
        # The stand-in holds its partial file open and has started a copy
        # of itself: the job object ends both, and only then can the file go.
        self.script("held", "title Song", "progress 10.0", "part", "child 300", "sleep 300", "exit 1")
        folder = os.path.join(self.root, "cancelled")
        os.makedirs(folder)
        with open(os.path.join(folder, "Song.mp3"), "wb") as f:
            f.write(b"an earlier song")
        before = sorted(os.listdir(folder))
        pids = os.path.join(self.root, "standin.pids")
        if os.path.exists(pids):
            os.remove(pids)
        answer = {}
        job = threading.Thread(target=lambda: answer.update(reply=self.submit("held", winpath(folder))))
        job.start()
        orvane_process.wait_for(lambda: os.path.exists(pids), 60, "the stand-in to start its child")
        partials = [name for _, _, names in os.walk(folder) for name in names if name.endswith(".part")]
        self.assertEqual(partials, ["temp_raw_audio.mp3.part"])
        self.assertTrue(lingering_copies(), "the stand-in's child is not seen running")

        asked = time.monotonic()
        self.assertEqual(request("/cancel", {}), (200, b'{"cancelled": true}'))
        job.join(30)
        took = time.monotonic() - asked
        self.assertFalse(job.is_alive(), "/submit did not answer after the cancel")
        self.assertEqual(answer["reply"], (200, b'<h3 style="color:#c0392b;margin-top:0;">Error:</h3>'
                                                b'<code>The download was cancelled.</code><br><br>'
                                                b'<a href="/">Try Again</a>'))
        self.assertLess(took, ANSWER_WITHIN, f"/submit answered {took:.2f} s after the cancel")
        self.assertEqual(sorted(os.listdir(folder)), before)
        with open(os.path.join(folder, "Song.mp3"), "rb") as f:
            self.assertEqual(f.read(), b"an earlier song")
        # Wine takes a process out of its job as soon as it is told to end;
        # its Linux process may take a moment more to be gone.
        orvane_process.wait_for(lambda: not lingering_copies(), 5, "the stand-in's child to end with the cancel")
        self.assertEqual(request("/cancel", {}), (200, b'{"cancelled": false}'))

    def test_an_extended_length_destination_is_made(self):
        # libstdc++ cannot make folders below a \\?\ prefix by itself.
        self.script("audio", "title Win: Song?", "ext mp3", "progress 50.0", "file", "item")
        folder = os.path.join(self.root, "extended", "new", "folder")
        typed = "\\\\?\\" + winpath(folder)
        status, body = self.submit("audio", typed)
        self.assertEqual(status, 200)
        self.assertIn(b"Saved file to: <b>Win_ Song_.mp3</b>", body)
        self.assertIn(('value="' + typed + '\\Win_ Song_.mp3"').encode("utf-8"), body)
        self.assertEqual(os.listdir(folder), ["Win_ Song_.mp3"])

    def test_names_that_windows_refuses_are_changed_not_refused(self):
        # A folder of 200 characters: without long-path support (Wine reports
        # none) the whole path must stay within 259, so 58 are left for the name.
        folder = os.path.join(self.root, "n" * (200 - len(winpath(self.root)) - 1))
        self.assertEqual(len(winpath(folder)), 200)
        cases = (("CON", "CON_.mp3"), ("nul.live", "nul_.live.mp3"), ("Tabs\tand dots. . .", "Tabs_and dots.mp3"),
                 ("Long " * 30, ("Long " * 30)[:54] + ".mp3"))
        for title, name in cases:
            with self.subTest(title=title):
                self.script("named", "ext mp3", "file", "item")
                status, body = self.submit("named", winpath(folder), query="?title=" + urllib.parse.quote(title))
                self.assertEqual(status, 200)
                self.assertIn(("Saved file to: <b>" + name + "</b>").encode("utf-8"), body, body[:300])
                self.assertTrue(os.path.isfile(os.path.join(folder, name)), os.listdir(folder))
        self.assertLessEqual(len(winpath(folder)) + 1 + len(cases[-1][1]), 259)

    def test_zy_a_killed_orvane_takes_its_children_along_and_its_work_folder_is_hidden(self):
        # Killed outright, orvane runs no code of its own: closing its last
        # handle to the job is what ends the stand-in and its child.
        self.script("held", "title Song", "progress 10.0", "part", "child 300", "sleep 300", "exit 1")
        folder = os.path.join(self.root, "killed")
        os.makedirs(folder)
        pids = os.path.join(self.root, "standin.pids")
        if os.path.exists(pids):
            os.remove(pids)
        def submit():
            try:
                self.submit("held", winpath(folder))
            except (urllib.error.URLError, ConnectionError):
                pass  # orvane is killed before it answers

        threading.Thread(target=submit, daemon=True).start()
        orvane_process.wait_for(lambda: os.path.exists(pids), 60, "the stand-in to start its child")
        self.assertTrue(lingering_copies(), "the stand-in's child is not seen running")
        work = [name for name in os.listdir(folder) if name.startswith(".orvane-download-")]
        self.assertEqual(len(work), 1, os.listdir(folder))
        # Wine shows every dot name as hidden by itself; the attribute that
        # SetFileAttributesW wrote is what it keeps in this extended attribute.
        attributes = os.getxattr(os.path.join(folder, work[0]), "user.DOSATTRIB")
        self.assertTrue(int(attributes.split(b"\0")[0], 16) & 0x2, attributes)
        self.orvane.kill()
        self.orvane.wait()
        try:
            orvane_process.wait_for(lambda: not lingering_copies(), 10, "the stand-in's child to end with orvane")
        finally:
            type(self).orvane = self.start()
            wait_listening(self.orvane, 30)

    def test_a_network_share_stays_a_network_share(self):
        # No share is reachable under Wine: the folder cannot be made there,
        # which is said when the download is asked for, naming the share as
        # normalised; nothing is remembered of it.
        config = os.path.join(self.work, "config.json")
        before = self.config() if os.path.exists(config) else None
        status, body = self.submit("share", "\\\\nas\\media\\a\\..\\b\\")
        self.assertEqual(status, 400)
        self.assertIn(b"<code>The save folder \\\\nas\\media\\b cannot be made (", body)
        self.assertEqual(self.config() if os.path.exists(config) else None, before)

    def test_arguments_arrive_as_sent(self):
        self.script("echo", "exit 1")
        url = 'http://standin.test/echo?q="a b"\\ \\\\"c\u00e9\u4e2d'
        request("/submit", {"url": url, "save_path": winpath(self.root), "format": "mp3"})
        self.assertEqual(self.ytdlp_args()[-2:], ["--", url])

    def test_preview_is_fetched_through_winhttp(self):
        picture = b"\xff\xd8\xff\xe0 not really a jpeg \x00\x01"

        class Images(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(picture)))
                self.end_headers()
                self.wfile.write(picture)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Images)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            self.script("preview", "thumbnail http://127.0.0.1:%d/thumb.jpg" % server.server_port)
            self.assertEqual(request("/fetch-preview", {"url": "http://standin.test/preview"}),
                             (200, b'{"success": true, "title": "Clip", "uploader": "", "duration": null}'))
            self.assertEqual(request("/get-preview-image"), (200, picture))
        finally:
            server.shutdown()

    def test_missing_downloader_is_named(self):
        tool = os.path.join(self.bin, "yt-dlp.exe")
        os.rename(tool, tool + ".away")
        try:
            status, body = self.submit("audio", winpath(self.root))
        finally:
            os.rename(tool + ".away", tool)
        self.assertIn(("yt-dlp.exe was not found. Orvane looks for it in its own folder (" +
                       winpath(self.bin) + ")").encode("utf-8"), body)

    def test_open_folder_starts_explorer_with_the_normalised_path(self):
        folder = os.path.join(self.root, "shown")
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, "Song & Co.mp3"), "w").close()
        sent = winpath(folder).replace("\\", "/") + "/./Song & Co.mp3"
        self.assertEqual(request("/open-folder", {"file_path": sent}), (204, b""))
        last = log_entries(self.explorer_log)[-1]
        self.assertEqual(last["command_line"], 'explorer /select,"' + winpath(folder) + '\\Song & Co.mp3"')
        before = len(log_entries(self.explorer_log))
        self.assertEqual(request("/open-folder", {"file_path": sent + "x"}), (204, b""))
        self.assertEqual(len(log_entries(self.explorer_log)), before)  # nothing started for a missing file

    def test_port_in_use_opens_the_running_copy_and_exits_1(self):
        def opened():
            if not os.path.exists(self.browser_log):
                return 0
            with open(self.browser_log) as f:
                return f.read().count("http://127.0.0.1:5000")
        orvane_process.wait_for(lambda: opened() >= 1, 30, "the first copy to open the browser")
        before = opened()
        second = self.start()
        _, err = second.communicate(timeout=60)
        self.assertEqual(second.returncode, 1)
        self.assertIn(SENTENCE, err.decode("utf-8", "replace"))
        orvane_process.wait_for(lambda: opened() == before + 1, 30,
                                "the second copy to open the running copy's page")
        self.assertEqual(request("/")[0], 200)  # the first copy is untouched

    def test_sign_in_cookies_reach_ytdlp_as_a_copy_that_goes(self):
        # Wine has no app-bound encryption to show: the program says what
        # Windows does.
        status, body = request("/cookies-setting")
        self.assertEqual((status, json.loads(body)["chromium_readable"]), (200, False))
        jar = os.path.join(self.root, "my cookies.txt")
        with open(jar, "w", encoding="ascii") as f:
            f.write("# Netscape HTTP Cookie File\n")
        self.assertEqual(request("/cookies-setting", {"cookies_from": "file:" + winpath(jar)})[0], 200)
        try:
            self.script("jar", "title Jar", "ext mp3", "file", "item")
            status, body = self.submit("jar", winpath(os.path.join(self.root, "jar-out")))
            self.assertIn(b"Saved file to: <b>Jar.mp3</b>", body)
            args = self.ytdlp_args()
            copy = args[args.index("--cookies") + 1]
            self.assertNotEqual(copy, winpath(jar))
            self.assertIn("\\Orvane\\cookie-copies\\", copy)  # the private folder of copies
            unix_copy = subprocess.run(["winepath", "-u", copy], capture_output=True, text=True,
                                       timeout=60).stdout.strip()
            self.assertTrue(unix_copy)
            self.assertFalse(os.path.exists(unix_copy), "the copy of the cookies file was left")
        finally:
            request("/cookies-setting", {"cookies_from": "none"})

    def test_zz_shutdown_ends_with_status_0(self):  # last: the program is gone after it
        try:
            request("/shutdown-server", {})
        except (urllib.error.URLError, ConnectionError):
            pass  # no answer is ever sent
        self.assertEqual(self.orvane.wait(timeout=30), 0)


if __name__ == "__main__":
    ORVANE_EXE, STANDIN_EXE, RUN_FOLDER = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
