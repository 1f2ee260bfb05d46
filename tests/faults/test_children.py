"""Child process trees: what yt-dlp starts ends with it, when orvane exits
and when yt-dlp itself is ended in the middle of a download.

The yt-dlp here is a stand-in shell script beside the binary: a real yt-dlp
starts FFmpeg only at moments that cannot be steered, and this one starts a
long-lived helper of its own at once and says which process ids it has.
"""

import http.client
import os
import shutil
import signal
import tempfile
import unittest

import fault_support  # noqa: F401  (puts tests/e2e on the path)
from orvane_e2e import PORT, Background, error_message, isolated_orvane
from orvane_process import running, wait_for  # on the path through orvane_e2e

# {pid_file} gets "<stand-in pid> <helper pid>"; {then} is what the
# stand-in does next.
STAND_IN = """#!/bin/sh
sleep 300 &
echo "$$ $!" > "{pid_file}.part"
mv "{pid_file}.part" "{pid_file}"
{then}
"""

DEADLINE = 30  # seconds; the helper sleeps for 300


class ChildTreeTest(unittest.TestCase):

    def start_download(self, app, then):
        """Starts /submit with the stand-in; returns (job, stand-in pid, helper pid)."""
        pid_file = os.path.join(app.root, "stand-in.pids")
        # /tools answers once the start-up version checks are done, so the
        # stand-in below runs for the download, not for "yt-dlp --version".
        app.get("/tools")
        with open(os.path.join(os.path.dirname(app.binary), "yt-dlp"), "w", encoding="ascii") as f:
            f.write(STAND_IN.format(pid_file=pid_file, then=then))
        job = Background(lambda: app.submit(url="https://www.youtube.com/watch?v=abc",
                                            save_path=app.new_folder(), format="mp3"))
        wait_for(lambda: os.path.exists(pid_file), DEADLINE, "the stand-in to start")
        with open(pid_file, encoding="ascii") as f:
            stand_in, helper = (int(word) for word in f.read().split())
        self.addCleanup(self.kill_leftover, helper)
        return job, stand_in, helper

    @staticmethod
    def kill_leftover(pid):
        if running(pid):
            os.kill(pid, signal.SIGKILL)

    def test_exits_end_the_tree(self):
        # (how orvane is ended, its exit status)
        cases = (("POST /shutdown-server", 0), ("SIGTERM", -signal.SIGTERM),
                 ("SIGINT", -signal.SIGINT))
        for how, status in cases:
            with self.subTest(how), isolated_orvane(self, ["ffmpeg", "sleep", "mv"],
                                                     {"yt-dlp": "#!/bin/sh\n"}, status) as app:
                _, stand_in, helper = self.start_download(app, "wait")
                if how == "SIGTERM":
                    app.proc.send_signal(signal.SIGTERM)
                elif how == "SIGINT":
                    app.proc.send_signal(signal.SIGINT)
                else:
                    # Not app.shutdown(): that also ends the children itself.
                    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
                    try:
                        conn.request("POST", "/shutdown-server", body=b"")
                        conn.getresponse()
                    except (OSError, http.client.HTTPException):
                        pass  # no answer is the expected outcome
                    finally:
                        conn.close()
                self.assertEqual(app.proc.wait(timeout=DEADLINE), status)
                wait_for(lambda: not running(stand_in), DEADLINE, "yt-dlp to end with orvane")
                wait_for(lambda: not running(helper), DEADLINE, "yt-dlp's own child to end with orvane")

    def test_a_hanging_version_check_ends_with_orvane(self):
        # The stand-in is there from the start, so orvane's start-up
        # "yt-dlp --version" is what runs it, and it never answers.
        pid_file = os.path.join(tempfile.mkdtemp(prefix="orvane-children-"), "stand-in.pids")
        self.addCleanup(shutil.rmtree, os.path.dirname(pid_file))
        with isolated_orvane(self, ["ffmpeg", "sleep", "mv"],
                             {"yt-dlp": STAND_IN.format(pid_file=pid_file, then="wait")},
                             -signal.SIGTERM) as app:
            wait_for(lambda: os.path.exists(pid_file), DEADLINE, "the version check to start")
            with open(pid_file, encoding="ascii") as f:
                stand_in, helper = (int(word) for word in f.read().split())
            self.addCleanup(self.kill_leftover, stand_in)
            self.addCleanup(self.kill_leftover, helper)
            app.proc.send_signal(signal.SIGTERM)
            self.assertEqual(app.proc.wait(timeout=DEADLINE), -signal.SIGTERM)
        wait_for(lambda: not running(stand_in), DEADLINE, "the version check to end with orvane")
        wait_for(lambda: not running(helper), DEADLINE, "its child to end with orvane")

    def test_downloader_killed_midway_takes_its_child_along(self):
        # yt-dlp ended from outside (as by the OOM killer) while its child
        # still holds the output pipes: the request answers at once.
        with isolated_orvane(self, ["ffmpeg", "sleep", "mv"], {"yt-dlp": "#!/bin/sh\n"}) as app:
            job, _, helper = self.start_download(app, "kill -KILL $$")
            body = job.wait(timeout=DEADLINE)
            self.assertIsNone(job.error)
            self.assertEqual(error_message(body), "yt-dlp was stopped before the download had finished.")
            wait_for(lambda: not running(helper), DEADLINE, "yt-dlp's own child to end with the request")


if __name__ == "__main__":
    unittest.main()
