"""The queue's pipeline caught in the middle, with the real binary and the
real yt-dlp: one item downloading (from the slow site) while two convert.
Cancel and remove of a converting item end exactly its processes and its
work folder; Exit App, SIGTERM and SIGKILL end every job, and the next start
queues every unfinished item again, in order.

The conversions are held open by a slow FFmpeg: a shell stand-in in front of
the real one that waits before each MP3 encode yt-dlp asks for, until the
test lets it go (a real encode of the fixture song takes well under a second,
too short to catch two at once).
"""

import http.client
import json
import os
import shutil
import signal
import unittest

import fault_support  # noqa: F401  (puts tests/e2e on the path)
from orvane_e2e import PORT, Orvane, SiteTestCase, listing, orvane_binary
from orvane_process import descendants, stat_fields, wait_for

DEADLINE = 30
WORK_PREFIX = ".orvane-download-"
FINISHED = ("done", "failed", "cancelled")

SLOW_FFMPEG = """#!/bin/sh
# The MP3 encode waits until {release} exists; it notes its pid first.
case " $* " in
  *" libmp3lame "*)
    echo $$ >> "{held}"
    while [ ! -e "{release}" ]; do sleep 0.05; done ;;
esac
exec {ffmpeg} "$@"
"""


def live(processes):
    """Those of {pid: start time} that still run (a reused pid does not count)."""
    return {pid: start for pid, start in processes.items()
            if (fields := stat_fields(pid)) and fields[0] != "Z" and fields[19] == start}


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def work_folders(folder):
    return [name for name in listing(folder) or [] if name.startswith(WORK_PREFIX)]


class PipelineTest(SiteTestCase):

    def start_app(self, app=None):
        """Orvane copied beside the slow FFmpeg and the real FFprobe, which
        it finds first and hands to yt-dlp."""
        if app is None:
            app = Orvane()
            self.addCleanup(app.cleanup)
            bin_dir = os.path.join(app.root, "app")
            os.makedirs(bin_dir)
            app.binary = shutil.copy(orvane_binary(), os.path.join(bin_dir, "orvane"))
            app.held = os.path.join(app.root, "held-encodes")
            app.release = os.path.join(app.root, "release-encodes")
            ffmpeg = shutil.which("ffmpeg", path="/usr/bin:/bin")
            if ffmpeg is None:
                raise unittest.SkipTest("ffmpeg is not installed")
            with open(os.path.join(bin_dir, "ffmpeg"), "w", encoding="ascii") as f:
                f.write(SLOW_FFMPEG.format(held=app.held, release=app.release, ffmpeg=ffmpeg))
            os.chmod(os.path.join(bin_dir, "ffmpeg"), 0o755)
            os.symlink(shutil.which("ffprobe", path="/usr/bin:/bin"), os.path.join(bin_dir, "ffprobe"))
        return app.start()

    def items(self, app):
        return json.loads(app.get("/queue", timeout=10)[2])["items"]

    def queue_pipeline(self, app):
        """Four items, each into a folder of its own: two converting, one
        downloading and one waiting, once it returns. {name: (id, folder)}."""
        pages = {"A": "audio.html", "B": "audio-webp.html", "C": "slow/audio.html", "D": "slow/audio-nothumb.html"}
        queued = {}
        for name, page in pages.items():
            folder = app.new_folder(name)
            status, _, body = app.post_form("/queue", {"url": self.site.url + "/" + page, "save_path": folder,
                                                       "format": "mp3", "embed_art": "no", "quality": "720"},
                                            multipart=False)
            self.assertEqual(status, 200, body)
            queued[name] = (json.loads(body)["id"], folder)

        def in_the_middle():
            states = {item["id"]: item["state"] for item in self.items(app)}
            held = []
            if os.path.exists(app.held):
                with open(app.held, encoding="ascii") as f:
                    held = f.read().split()
            partial = any(name.endswith(".part") for base, _, files in os.walk(queued["C"][1]) for name in files)
            return (len(held) == 2 and partial and [states[queued[n][0]] for n in "ABCD"] ==
                    ["processing", "processing", "downloading", "queued"])

        wait_for(in_the_middle, DEADLINE, "two conversions held and the third download under way", interval=0.05)
        return queued

    def job_processes(self, app, folder):
        """{pid: start time} of the yt-dlp writing into folder and of its own
        children (the slow FFmpeg): what lives as long as the job does, and
        not the slow FFmpeg's short sleeps."""
        def children(parent):
            return {pid: start for pid, start in descendants(parent)
                    if (fields := stat_fields(pid)) and int(fields[1]) == parent}
        found = {}
        for pid, start in children(app.proc.pid).items():
            if folder + os.sep in command_line(pid):
                found[pid] = start
                found.update(children(pid))
        return found

    def test_cancel_and_remove_end_exactly_the_converting_job(self):
        app = self.start_app()
        queued = self.queue_pipeline(app)
        jobs = {name: self.job_processes(app, folder) for name, (_, folder) in queued.items()}
        for name in "ABC":
            self.assertTrue(jobs[name], f"no process of item {name}")
        self.assertFalse(jobs["D"])

        # B by its id through /cancel, then A through /queue/remove.
        status, _, body = app.post_form("/cancel", {"id": queued["B"][0]}, multipart=False)
        self.assertEqual((status, json.loads(body)), (200, {"cancelled": True}))
        wait_for(lambda: not live(jobs["B"]), 5, "the processes of the cancelled item to end")
        wait_for(lambda: not work_folders(queued["B"][1]), 5, "the cancelled item's work folder to go")
        self.assertIn(listing(queued["B"][1]), (None, []))  # the folder goes too when the job made it
        self.assertEqual(live(jobs["A"]), jobs["A"], "a cancel of B ended A's processes")
        self.assertEqual(live(jobs["C"]), jobs["C"], "a cancel of B ended C's processes")

        status, _, _ = app.post_form("/queue/remove", {"id": queued["A"][0]}, multipart=False)
        self.assertEqual(status, 200)
        wait_for(lambda: not live(jobs["A"]), 5, "the processes of the removed item to end")
        wait_for(lambda: not work_folders(queued["A"][1]), 5, "the removed item's work folder to go")
        self.assertEqual(live(jobs["C"]), jobs["C"], "a removal of A ended C's processes")
        ids = [item["id"] for item in self.items(app)]
        self.assertEqual(ids, [queued[n][0] for n in "BCD"])
        self.assertEqual(self.items(app)[0]["state"], "cancelled")

        # The others finish once the encodes may go on.
        open(app.release, "w").close()
        wait_for(lambda: all(item["state"] in FINISHED for item in self.items(app)), 60, "C and D to finish")
        self.assertEqual([item["state"] for item in self.items(app)], ["cancelled", "done", "done"])
        self.assertEqual(listing(queued["C"][1]), ["Short Song.mp3"])
        self.assertEqual(listing(queued["D"][1]), ["Bare Song.mp3"])
        history = json.loads(app.get("/history", timeout=10)[2])["entries"]
        # Newest first, in the queue's order.
        self.assertEqual([entry["id"] for entry in history], [queued[n][0] for n in "DCBA"])
        self.assertEqual(app.shutdown(), 0, app.log_text())

    def test_every_way_out_ends_every_job_and_the_next_start_queues_them_again_in_order(self):
        for how, status in (("Exit App", 0), ("SIGTERM", -signal.SIGTERM), ("SIGKILL", -signal.SIGKILL)):
            with self.subTest(how):
                app = self.start_app()
                queued = self.queue_pipeline(app)
                ours = dict(descendants(app.proc.pid))
                if how == "Exit App":
                    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=DEADLINE)
                    try:
                        conn.request("POST", "/shutdown-server", body=b"")
                        conn.getresponse()
                    except (OSError, http.client.HTTPException):
                        pass  # no answer is the expected outcome
                    finally:
                        conn.close()
                else:
                    app.proc.send_signal(signal.SIGTERM if how == "SIGTERM" else signal.SIGKILL)
                self.assertEqual(app.proc.wait(timeout=DEADLINE), status, app.log_text())
                wait_for(lambda: not live(ours), 2, "every job's processes to end")
                left = {name: work_folders(folder) for name, (_, folder) in queued.items()}
                if how != "SIGKILL":
                    self.assertEqual(left, {name: [] for name in queued})
                with open(app.path("queue.json"), encoding="utf-8") as f:
                    saved = [item["id"] for item in json.load(f)["items"]]
                self.assertEqual(saved, [queued[n][0] for n in "ABCD"])

                os.remove(app.held)
                app.log.close()
                self.start_app(app)
                items = self.items(app)
                self.assertEqual([item["id"] for item in items], [queued[n][0] for n in "ABCD"])
                self.assertTrue(all(item["state"] not in FINISHED for item in items), items)
                # What a killed run left is swept before anything starts again.
                for name, names in left.items():
                    wait_for(lambda: not set(names) & set(work_folders(queued[name][1])), 10,
                             f"the work folder item {name} left to be swept")
                self.assertEqual(app.shutdown(), 0, app.log_text())


if __name__ == "__main__":
    unittest.main()
