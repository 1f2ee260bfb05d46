"""Every way out of orvane during a download, with the real binary: Exit
App, SIGTERM and Ctrl+C first cancel the download, so nothing it started
runs on and the destination holds exactly what it held before; after a
SIGKILL nothing it started runs 2 s later, and the next start removes the
work folder the killed run left, but not one that is held.
"""

import fcntl
import hashlib
import http.client
import json
import os
import signal
import subprocess
import sys
import unittest

import fault_support  # noqa: F401  (puts tests/e2e on the path)
from orvane_e2e import (PORT, Background, Orvane, isolated_orvane, listing, media_dir,
                        media_server)
from orvane_process import PARTIAL_DOWNLOAD_STAND_IN, descendants, running, stat_fields, wait_for

EARLIER = b"a file of the user's\n"
WORK_PREFIX = ".orvane-download-"
LOCK_CONTENT = b"Orvane download folder\n"
DEADLINE = 30

def folder_state(folder):
    """{relative path: sha256 or None for a folder} of everything below folder."""
    state = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs:
            state[os.path.relpath(os.path.join(base, name), folder)] = None
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                state[os.path.relpath(os.path.join(base, name), folder)] = hashlib.sha256(f.read()).hexdigest()
    return state


def same_program(binary):
    """Pids of every live process running `binary` (the watchdog is a fork of it)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == binary:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def live(processes):
    """Those of {pid: start time} that still run (a reused pid does not count)."""
    left = {}
    for pid, start in processes.items():
        fields = stat_fields(pid)
        if fields and fields[0] != "Z" and fields[19] == start:
            left[pid] = start
    return left


class ExitDuringDownloadTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.site = media_server.start(media_dir())

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def test_each_way_out_cancels_the_download_first(self):
        for how, status in (("Exit App", 0), ("SIGTERM", -signal.SIGTERM), ("SIGINT", -signal.SIGINT)):
            with self.subTest(how):
                app = Orvane().start()
                self.addCleanup(app.cleanup)
                folder = app.new_folder()
                os.makedirs(folder)
                with open(os.path.join(folder, "Short Song.mp3"), "wb") as f:
                    f.write(EARLIER)
                before = folder_state(folder)
                Background(lambda: app.submit(url=self.site.url + "/slow/audio.html", save_path=folder,
                                              format="mp3", embed_art="yes"))

                def partial():
                    return any(path.endswith(".part") for path in folder_state(folder))

                wait_for(partial, DEADLINE, "the download's partial file", interval=0.02)
                ours = {pid: start for pid, start in descendants(app.proc.pid)}
                self.assertTrue(ours, "no child of orvane during the download")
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
                    app.proc.send_signal(signal.SIGTERM if how == "SIGTERM" else signal.SIGINT)
                self.assertEqual(app.proc.wait(timeout=DEADLINE), status, app.log_text())
                # Gone by the time orvane is, give or take the kernel's moment.
                wait_for(lambda: not live(ours), 2, "the download's processes to end")
                self.assertEqual(folder_state(folder), before)

    def test_after_a_kill_nothing_runs_on_and_the_next_start_sweeps(self):
        scratch = self.scratch()  # outlives the first orvane's own folder
        pid_file = os.path.join(scratch, "stand-in.pids")
        with isolated_orvane(self, ["ffmpeg", "sleep", "mv", "dirname"], {"yt-dlp": "#!/bin/sh\n"},
                             -signal.SIGKILL) as app:
            # /tools answers once the start-up version checks are done, so the
            # stand-in below runs for the download, not for "yt-dlp --version".
            app.get("/tools")
            with open(os.path.join(os.path.dirname(app.binary), "yt-dlp"), "w", encoding="ascii") as f:
                f.write(PARTIAL_DOWNLOAD_STAND_IN.format(pid_file=pid_file))
            folder = os.path.join(scratch, "out")
            os.makedirs(folder)
            with open(os.path.join(folder, "notes.txt"), "wb") as f:
                f.write(EARLIER)
            Background(lambda: app.submit(url="https://www.youtube.com/watch?v=abc", save_path=folder,
                                          format="mp3"))
            wait_for(lambda: os.path.exists(pid_file), DEADLINE, "the stand-in to start")
            with open(pid_file, encoding="ascii") as f:
                stand_in, helper = (int(word) for word in f.read().split())
            self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in (stand_in, helper) if running(p)])
            watchdogs = [pid for pid in same_program(app.binary) if pid != app.proc.pid]
            self.assertTrue(watchdogs, "no watchdog beside orvane")
            started = {pid: stat_fields(pid)[19] for pid in [stand_in, helper, *watchdogs]}
            app.proc.send_signal(signal.SIGKILL)
            app.proc.wait(timeout=DEADLINE)
            wait_for(lambda: not live(started), 2, "everything orvane started to end after its kill")

            # The killed run's work folder stays until the next start.
            stale = [name for name in listing(folder) if name.startswith(WORK_PREFIX)]
            self.assertEqual(len(stale), 1, listing(folder))
            held = self.held_work_folder(folder)
            config = {"default_path": folder}
        restarted = Orvane()
        self.addCleanup(restarted.cleanup)
        with open(restarted.path("config.json"), "w", encoding="utf-8") as f:
            json.dump(config, f)
        restarted.start()
        wait_for(lambda: stale[0] not in listing(folder), 10, "the stale work folder to be swept")
        self.assertEqual(listing(folder), sorted(["notes.txt", held]))
        with open(os.path.join(folder, held, "orvane.lock"), "rb") as f:
            self.assertEqual(f.read(), LOCK_CONTENT)
        with open(os.path.join(folder, "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), EARLIER)
        self.assertEqual(restarted.shutdown(), 0)

    def scratch(self):
        import tempfile
        folder = tempfile.mkdtemp(prefix="orvane-exits-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder], check=False))
        return folder

    def held_work_folder(self, folder):
        """A work folder whose lock another process holds, as a running orvane
        would: a second orvane cannot serve beside the first on port 5000, so
        a small Python process takes that part."""
        name = WORK_PREFIX + "0123456789abcdef01234567"
        os.makedirs(os.path.join(folder, name))
        lock = os.path.join(folder, name, "orvane.lock")
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_CREAT | os.O_EXCL | os.O_RDWR)\n"
             "fcntl.flock(fd, fcntl.LOCK_EX)\n"
             "os.write(fd, b'Orvane download folder\\n')\n"
             "print('held', flush=True)\n"
             "time.sleep(300)\n", lock],
            stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return name


assert fcntl  # the holder's lock is the same flock orvane takes

if __name__ == "__main__":
    unittest.main()
