"""The queue's files under kills: killed just before each of its renames in
turn, and kill -9 at 200 random moments while links are added, moved and
removed and downloads finish. No link that was answered 200 is lost, none
is downloaded twice, and queue.json, history.json and config.json always
read.

The downloads are the route tests' yt-dlp and FFmpeg stand-ins
(tests/routes/standin_*.py): what is under test is Orvane's own files, and
real downloads would make 200 kills take many minutes. The kills before a
rename come from a preloaded library (rename_kill.c) that kills orvane
with SIGKILL just before its n-th rename.
"""

import json
import os
import random
import shutil
import signal
import threading
import time
import unittest
import urllib.parse

import fault_support  # also puts tests/e2e on the path
import orvane_e2e
import orvane_process

REPO = fault_support.REPO
STANDINS = os.path.join(REPO, "tests", "routes")
KILL_LIBRARY = os.environ.get("ORVANE_RENAME_KILL", "")
HISTORY_LIMIT = 1000


def link(title):
    return "http://standin.test/audio?" + urllib.parse.urlencode({"title": title})


class QueueFilesCase(unittest.TestCase):
    """One orvane copy with the stand-ins beside it, started and killed as
    often as a test likes, always in the same folder."""

    def setUp(self):
        self.app = orvane_e2e.Orvane()
        bin_dir = os.path.join(self.app.root, "app")
        os.makedirs(bin_dir)
        self.app.binary = shutil.copy(orvane_e2e.orvane_binary(), os.path.join(bin_dir, "orvane"))
        for tool, standin in (("yt-dlp", "standin_ytdlp.py"), ("ffmpeg", "standin_ffmpeg.py")):
            os.chmod(shutil.copy(os.path.join(STANDINS, standin), os.path.join(bin_dir, tool)), 0o755)
        self.out = os.path.join(self.app.root, "out")
        os.makedirs(self.out)
        self.rename_log = os.path.join(self.app.root, "renames.txt")

    def tearDown(self):
        self.app.cleanup()

    def start(self, kill_at_rename=None):
        env = dict(self.app.env)
        for name in ("LD_PRELOAD", "ORVANE_KILL_AT_RENAME", "ORVANE_RENAME_LOG"):
            self.app.env.pop(name, None)
        if kill_at_rename is not None:
            if not KILL_LIBRARY:
                self.skipTest("ORVANE_RENAME_KILL names no kill library")
            self.app.env.update(LD_PRELOAD=KILL_LIBRARY, ORVANE_RENAME_LOG=self.rename_log,
                                ORVANE_KILL_AT_RENAME=str(kill_at_rename))
        try:
            self.app.start()
        finally:
            self.app.env = env

    def stop(self):
        """kill -9, and wait until the port is free for the next start."""
        self.app.kill()
        orvane_process.wait_for(lambda: not orvane_process.port_answers(), 10, "the port to be free")

    def clear_state(self):
        """A first start: nothing saved beside orvane, nothing in the destination."""
        for folder in (self.app.workdir, self.out):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        if os.path.exists(self.rename_log):
            os.remove(self.rename_log)

    def ended(self):
        return self.app.proc.poll() is not None

    def queue(self, title, timeout=10):
        status, _, body = self.app.post_form("/queue", {"url": link(title), "save_path": self.out,
                                                        "format": "mp3", "embed_art": "no"},
                                             multipart=False, timeout=timeout)
        return status, json.loads(body) if body.startswith(b"{") else {}

    def items(self):
        return json.loads(self.app.get("/queue")[2])["items"]

    def settled(self):
        try:
            return all(item["state"] in ("done", "failed", "cancelled") for item in self.items())
        except OSError:
            return False  # killed meanwhile

    def assert_files_read(self):
        for name in ("queue.json", "history.json", "config.json"):
            path = self.app.path(name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    content = f.read()
                try:
                    json.loads(content)
                except ValueError:
                    self.fail(f"{name} does not read: {content[:200]!r}")
            self.assertFalse(os.path.exists(path + ".bad"), f"{name} was set aside")

    def saved_titles(self):
        return sorted(name[:-len(".mp3")] for name in os.listdir(self.out) if name.endswith(".mp3"))

    def done_entries(self):
        history = json.loads(self.app.get("/history")[2])["entries"]
        self.not_done = [(entry["title"], entry["outcome"], entry["error"]) for entry in history
                         if entry["outcome"] != "done"]
        return sorted(entry["title"] for entry in history if entry["outcome"] == "done")


class KillBeforeEachRenameTest(QueueFilesCase):

    def test_a_kill_before_each_rename_loses_nothing_and_saves_nothing_twice(self):
        # One download from the POST to its end, to count its renames.
        self.start(kill_at_rename=0)
        self.assertEqual(self.queue("Song")[0], 200)
        orvane_process.wait_for(self.settled, 20, "the download to end")
        self.stop()
        with open(self.rename_log, encoding="utf-8") as f:
            renames = [line.split(" ", 1)[1].strip() for line in f]
        self.assertTrue(any(target.endswith("history.json") for target in renames), renames)
        for number, target in enumerate(renames, start=1):
            with self.subTest(rename=number, target=os.path.basename(target)):
                self.clear_state()
                self.start(kill_at_rename=number)
                try:
                    status = self.queue("Song")[0]
                except OSError:
                    status = None  # killed before it answered
                orvane_process.wait_for(lambda: self.ended() or self.settled(), 20,
                                        f"orvane to be killed before rename {number}")
                self.assertTrue(self.ended(), f"rename {number} ({target}) never came")
                self.stop()
                self.assert_files_read()
                self.start()
                orvane_process.wait_for(self.settled, 20, "the queue to settle after the restart")
                saved, done = self.saved_titles(), self.done_entries()
                self.stop()
                if status == 200:
                    # Answered: it is saved, once, and recorded once.
                    self.assertEqual(saved, ["Song"])
                    self.assertEqual(done, ["Song"])
                else:
                    self.assertIn(saved, ([], ["Song"]))
                    self.assertEqual(done, saved)


class RandomKillsTest(QueueFilesCase):
    KILLS = int(os.environ.get("ORVANE_KILLS", "200"))

    def test_kill_9_at_200_random_moments(self):
        rng = random.Random(int(os.environ.get("ORVANE_KILL_SEED", "26")))
        answered = set()  # titles whose POST /queue answered 200
        removed = set()   # titles a remove was sent for
        counter = 0
        for kill in range(self.KILLS):
            self.start()
            self.assert_files_read()
            stop_at = time.monotonic() + rng.uniform(0.02, 0.5)

            def drive():
                nonlocal counter
                while time.monotonic() < stop_at:
                    try:
                        choice = rng.random()
                        waiting = [item for item in self.items() if item["state"] == "queued"]
                        # A short list: what is added is mostly also saved
                        # within the run, and the last start has little left.
                        if choice < 0.5 and len(waiting) < 6:
                            counter += 1
                            title = f"Track {counter}"
                            status, _ = self.queue(title, timeout=2)
                            if status == 200:
                                answered.add(title)
                        elif waiting:
                            item = rng.choice(waiting)
                            if choice < 0.8:
                                self.app.post_form("/queue/move", {"id": item["id"], "position": "0"},
                                                   multipart=False, timeout=2)
                            else:
                                # Counted once asked: a kill may end orvane
                                # after the remove and before its answer. The
                                # title is the link until the lookup has read it.
                                removed.add(urllib.parse.parse_qs(urllib.parse.urlparse(
                                    item["url"]).query)["title"][0])
                                self.app.post_form("/queue/remove", {"id": item["id"]},
                                                   multipart=False, timeout=2)
                        time.sleep(0.01)
                    except (OSError, ValueError):
                        return  # killed under the request

            driver = threading.Thread(target=drive)
            driver.start()
            while time.monotonic() < stop_at:
                time.sleep(0.005)
            os.kill(self.app.proc.pid, signal.SIGKILL)
            driver.join(10)
            self.stop()
        # The last start runs everything left to its end.
        self.start()
        self.assert_files_read()
        orvane_process.wait_for(self.settled, 120, "the queue to finish after the last kill")
        saved = self.saved_titles()
        done = self.done_entries()
        self.stop()
        self.assert_files_read()
        duplicates = [title for title in saved if title.endswith(")")]
        self.assertEqual(duplicates, [], "downloaded twice")
        lost = sorted(answered - removed - set(saved))
        self.assertEqual(lost, [], f"answered 200, never asked to go, never saved; ended otherwise: {self.not_done}")
        self.assertEqual(len(done), len(set(done)), "a download recorded twice")
        self.assertEqual(sorted(set(done) - set(saved)), [], "recorded as saved, but not there")
        # The history keeps its newest 1000 entries (cancelled ones too):
        # until it is full, every saved file is in it.
        if len(done) + len(self.not_done) < HISTORY_LIMIT:
            self.assertEqual(len(done), len(saved), "a saved file not recorded")
        else:
            self.assertEqual(len(done) + len(self.not_done), HISTORY_LIMIT)
        self.assertGreater(len(saved), self.KILLS // 10, "the kills left too little to judge")


if __name__ == "__main__":
    unittest.main()


class FlushedBeforeAndAfterTheRenameTest(QueueFilesCase):
    """Each file orvane replaces is on the disk before its name points at
    it, and the rename is too: fsync of the new file, then the rename, then
    fsync of the folder. Seen with strace, as nothing else shows it short
    of a power cut."""

    def test_every_replacing_rename_is_flushed_on_both_sides(self):
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed")
        log = os.path.join(self.app.root, "strace.txt")
        real = self.app.binary
        wrapper = os.path.join(self.app.root, "app", "traced")
        with open(wrapper, "w", encoding="ascii") as f:
            f.write(f'#!/bin/sh\nexec {strace} -f -qq -o {log} -e trace=fsync,fdatasync,rename,renameat,renameat2 '
                    f'"{real}" "$@"\n')
        os.chmod(wrapper, 0o755)
        self.app.binary = wrapper
        self.start()
        self.assertEqual(self.queue("Flushed")[0], 200)
        orvane_process.wait_for(self.settled, 30, "the download to end")
        self.assertEqual(self.app.post_form("/history/clear", {}, multipart=False)[0], 200)
        self.stop()
        calls = {}  # pid -> its calls in order
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                pid, _, call = line.partition(" ")
                calls.setdefault(pid, []).append(call.strip())
        replaced = set()
        for sequence in calls.values():
            for i, call in enumerate(sequence):
                if not call.startswith("rename(") or ".tmp\"" not in call:
                    continue
                target = call.split(", ")[1].strip('"').rsplit("/", 1)[-1].split('"')[0]
                replaced.add(target)
                with self.subTest(target=target, at=i):
                    self.assertTrue(i > 0 and sequence[i - 1].startswith("fsync("),
                                    f"not flushed before the rename: {sequence[max(0, i - 1):i + 1]}")
                    self.assertTrue(i + 1 < len(sequence) and sequence[i + 1].startswith("fsync("),
                                    f"the folder not flushed after: {sequence[i:i + 2]}")
        self.assertTrue({"queue.json", "history.json", "config.json"} <= replaced, replaced)
