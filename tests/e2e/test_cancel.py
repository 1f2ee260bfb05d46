"""POST /cancel against real, throttled downloads: the real yt-dlp and FFmpeg
fetching from the local fixture site.

Each cancel is sent at a moment read from the outside (a file of the
download appearing, FFmpeg running), and each case then checks the answer
of /submit and how soon it came, the idle record and the end of an open
progress stream, that no process of the download is left, and the
destination folder, file by file, against what was there before: a file
of the very name the download would have written is among them.
"""

import hashlib
import json
import os
import time
import unittest

from orvane_e2e import Background, OrvaneTestCase, error_message, listing, parse_result
from orvane_process import running, stat_fields, wait_for

CANCELLED = "The download was cancelled."
# From the cancel to the answer of /submit.
ANSWER_WITHIN = 1.0
# How long a moment to cancel at may take to come.
READY_WITHIN = 60
EARLIER = b"an earlier file of the user's, which no cancel may touch\n"


def folder_state(folder):
    """{relative path: (size, mtime_ns, sha256)} of every file below folder,
    and every folder as {relative path: None}."""
    state = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs:
            state[os.path.relpath(os.path.join(base, name), folder)] = None
        for name in files:
            path = os.path.join(base, name)
            info = os.stat(path)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            state[os.path.relpath(path, folder)] = (info.st_size, info.st_mtime_ns, digest)
    return state


def files_below(folder):
    found = []
    for base, _, files in os.walk(folder):
        found += [os.path.join(base, name) for name in files]
    return found


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def live_processes():
    """{pid: (parent pid, process group, start time)} of every live process."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat_fields(entry)
        if fields and fields[0] != "Z":
            found[int(entry)] = (int(fields[1]), int(fields[2]), fields[19])
    return found


class CancelTest(OrvaneTestCase):

    def setUp(self):
        self.fresh_folder()

    def fresh_folder(self):
        self.folder = self.app.new_folder()
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "notes.txt"), "wb") as f:
            f.write(EARLIER)
        self.before = folder_state(self.folder)

    def plant(self, name):
        """A file of the user's under the name this download would write."""
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(EARLIER)

    def start(self, page, slow=True, **fields):
        form = {"url": self.page(page, slow=slow), "save_path": self.folder, **fields}
        self.before = folder_state(self.folder)

        def submit():
            body = self.app.submit(**form)
            return body, time.monotonic()

        return Background(submit)

    def downloader_tree(self):
        """(pid, group) of the yt-dlp that orvane started, once it runs."""
        for pid, (parent, group, _) in live_processes().items():
            if parent == self.app.proc.pid and any(b"yt-dlp" in part for part in cmdline(pid)):
                return pid, group
        return None

    def cancel_now(self, job, tree):
        """Cancels and checks everything a cancel promises; tree is the
        (pid, group) of the yt-dlp that ran."""
        stream = Background(lambda: self.app.progress_events(timeout=30))
        time.sleep(0.2)  # the stream is open and reporting
        self.assertTrue(stream.alive(), "the progress stream ended before the cancel")
        ours = {pid: start for pid, (parent, group, start) in live_processes().items()
                if group == tree[1] or parent == self.app.proc.pid}
        asked = time.monotonic()
        status, headers, answer = self.app.request("POST", "/cancel", body=b"", timeout=10)
        self.assertEqual((status, json.loads(answer)), (200, {"cancelled": True}))
        self.assertEqual(headers.get("content-type"), "application/json")
        body, answered = job.wait(30)
        self.assertIsNone(job.error)
        self.assert_cancelled(body, answered - asked)
        stream.wait(10)
        self.assertIsNone(stream.error)
        self.assertEqual(stream.result[0], 200)
        self.assert_gone(ours, tree)

    def assert_cancelled(self, body, took):
        self.assertEqual(error_message(body), CANCELLED, body[:300])
        self.assertIn('<a href="/">Try Again</a>', body)
        self.assertLess(took, ANSWER_WITHIN, f"/submit answered {took:.2f} s after the cancel")
        self.assert_idle()
        self.assertEqual(folder_state(self.folder), self.before,
                         f"the destination changed: {listing(self.folder)}")
        # As written at the start of the download.
        with open(self.app.path("config.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"default_path": self.folder})

    def assert_gone(self, ours, tree):
        def left():
            now = live_processes()
            return {pid: now[pid] for pid in now
                    if (pid in ours and now[pid][2] == ours[pid]) or now[pid][1] == tree[1]
                    or now[pid][0] == self.app.proc.pid}
        try:
            # Killed by then; a killed process may take a moment to be gone.
            wait_for(lambda: not left(), 2, "the download's processes to end")
        except AssertionError:
            self.fail(f"left running after the cancel: {left()}")

    def wait_until(self, job, ready, what):
        """Waits for ready() while the download runs; (pid, group) of yt-dlp."""
        def moment():
            self.assertTrue(job.alive(), f"the download ended before {what}: {job.result}")
            return ready()
        wait_for(moment, READY_WITHIN, what, interval=0.02)
        tree = self.downloader_tree()
        self.assertIsNotNone(tree, f"no yt-dlp running at {what}")
        return tree

    def partial(self, ending):
        """A file of the download's (not there before) with this ending and
        some bytes in it."""
        for path in files_below(self.folder):
            if (path.endswith(ending) and os.path.relpath(path, self.folder) not in self.before
                    and os.path.getsize(path) > 0):
                return path
        return None

    def test_during_a_single_file_mp3(self):
        self.plant("Short Song.mp3")
        job = self.start("audio.html", format="mp3", embed_art="yes")
        tree = self.wait_until(job, lambda: self.partial(".m4a.part"), "the song's partial file")
        self.cancel_now(job, tree)

    def test_during_the_video_and_during_the_audio_of_separate_streams(self):
        # The DASH item fetches its picture, then its sound, as two files.
        for stream, ready in (("video", lambda: self.partial(".fv360.mp4.part")),
                              ("audio", lambda: self.partial(".fa128.m4a.part")
                               and self.partial(".fv360.mp4"))):
            with self.subTest(stream):
                self.fresh_folder()
                self.plant("Dash Clip.mp4")
                job = self.start("dash.html", format="mp4", quality="720")
                tree = self.wait_until(job, ready, f"the {stream} stream's partial file")
                self.cancel_now(job, tree)

    def test_during_hls_fragments(self):
        self.plant("Test Clip.mp4")
        job = self.start("video.html", format="mp4", quality="720")
        tree = self.wait_until(job, lambda: self.partial(".ytdl") and
                               any("-Frag" in p for p in files_below(self.folder)),
                               "the first fragments")
        self.cancel_now(job, tree)

    def test_during_the_ffmpeg_step(self):
        self.plant("Long Clip.mp4")
        job = self.start("long-clip.html", slow=False, format="mp4", quality="720")
        encoders = []

        def encoding():
            # Other programs on this machine may be re-encoding too.
            encoders[:] = [pid for pid, (parent, _, _) in live_processes().items()
                           if parent == self.app.proc.pid and b"-crf" in cmdline(pid)]
            return encoders and self.partial("Long Clip.mp4")

        def moment():
            self.assertTrue(job.alive(), f"the download ended before the re-encode was seen: {job.result}")
            return encoding()

        wait_for(moment, READY_WITHIN, "the re-encode", interval=0.02)
        self.cancel_now(job, (encoders[0], int(stat_fields(encoders[0])[2])))
        self.assertFalse([p for p in encoders if running(p)])

    def test_right_after_submit_nothing_is_fetched(self):
        self.plant("Short Song.mp3")
        seen = len(self.site.requests)
        job = self.start("audio.html", format="mp3", embed_art="yes")
        asked = None
        deadline = time.monotonic() + READY_WITHIN
        while asked is None:
            self.assertLess(time.monotonic(), deadline, "the download never counted as running")
            self.assertTrue(job.alive(), f"the download ended before any cancel: {job.result}")
            sent = time.monotonic()
            status, _, answer = self.app.request("POST", "/cancel", body=b"", timeout=10)
            self.assertEqual(status, 200)
            if json.loads(answer) == {"cancelled": True}:
                asked = sent
        body, answered = job.wait(30)
        self.assert_cancelled(body, answered - asked)
        self.assertEqual(self.site.requests[seen:], [], "yt-dlp fetched something after all")
        self.assertFalse([pid for pid, (parent, _, _) in live_processes().items()
                          if parent == self.app.proc.pid])

    def test_after_the_end_changes_nothing_and_the_next_download_works(self):
        body = self.app.submit(url=self.page("audio-nothumb.html"), save_path=self.folder,
                               format="mp3", embed_art="no")
        self.assert_result(body, self.folder, "Bare Song.mp3")
        after = folder_state(self.folder)
        status, _, answer = self.app.request("POST", "/cancel", body=b"", timeout=10)
        self.assertEqual((status, json.loads(answer)), (200, {"cancelled": False}))
        self.assertEqual(folder_state(self.folder), after)
        self.assert_idle()
        # And a download after a cancelled one works as ever.
        self.plant("Short Song.mp3")
        job = self.start("audio.html", format="mp3", embed_art="no")
        tree = self.wait_until(job, lambda: self.partial(".m4a.part"), "the song's partial file")
        self.cancel_now(job, tree)
        body = self.app.submit(url=self.page("title-colon.html"), save_path=self.folder,
                               format="mp3", embed_art="no")
        name, _ = parse_result(body)
        self.assertEqual(name, "Intro_ A_B test_.mp3")
        self.assertEqual(sorted(folder_state(self.folder)),
                         sorted([*after, "Short Song.mp3", "Intro_ A_B test_.mp3"]))


if __name__ == "__main__":
    unittest.main()
