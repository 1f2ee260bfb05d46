"""Shared pieces of the fault tests: a fixture site with a few extra pages,
file systems mounted for one test, and a look at the threads of a process.

The site serves the fixture media (tests/fixtures, reused as is) from a
folder of links, plus pages only these tests need.
"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import orvane_e2e  # noqa: E402  (puts tests/fixtures on the path too)
import pages  # noqa: E402

# Not a media file at all: FFmpeg cannot even find a container in it.
CORRUPT_BYTES = bytes((i * 97 + 13) % 251 for i in range(64 * 1024))

# 100 Japanese characters, 300 bytes of UTF-8.
JAPANESE_TITLE = "\u97f3\u697d" * 50

EXTRA_PAGES = (
    pages.Page("japanese-audio.html", JAPANESE_TITLE, "song.m4a", None,
               "audio item with a title of 300 bytes in Japanese"),
    pages.Page("japanese-video.html", JAPANESE_TITLE, "hls/master.m3u8", None,
               "HLS item with a title of 300 bytes in Japanese"),
    pages.Page("corrupt-video.html", "Broken Clip", "corrupt.mkv", None,
               "video item whose single file is not media"),
    pages.Page("long-video.html", pages.LONG_TITLE, "hls/master.m3u8", None,
               "HLS item with a title of 305 bytes"),
    pages.Page("newline-video.html", "First line\nSecond line \U0001F3B5", "hls/master.m3u8", None,
               "HLS item whose title holds a line feed and an emoji"),
)


def fault_site_folder(root):
    """A folder that serves every fixture file, through links, and the extra pages."""
    media = orvane_e2e.media_dir()
    folder = os.path.join(root, "site")
    os.makedirs(folder)
    for name in os.listdir(media):
        if not name.startswith("."):
            os.symlink(os.path.join(media, name), os.path.join(folder, name))
    with open(os.path.join(folder, "corrupt.mkv"), "wb") as f:
        f.write(CORRUPT_BYTES)
    for page in EXTRA_PAGES:
        with open(os.path.join(folder, page.name), "w", encoding="utf-8") as f:
            f.write(pages._item_page(page))
    return folder


class FaultTestCase(orvane_e2e.OrvaneTestCase):
    """One orvane for the class, against the fault site."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="orvane-faults-")
        cls.media = orvane_e2e.media_dir()
        cls.site = orvane_e2e.media_server.start(fault_site_folder(cls.scratch))
        cls.app = None
        try:
            cls.app = cls.make_app()
            cls.app.start()
        except BaseException:
            if cls.app:
                cls.app.cleanup()
            cls.site.stop()
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            shutil.rmtree(cls.scratch, ignore_errors=True)

    def assert_failed_cleanly(self, body, *needles):
        """An error fragment, no false "Saved file to", and the record idle."""
        self.assertNotIn("Saved file to", body)
        message = self.assert_error(body, *needles)
        self.assert_idle()
        return message


def is_root():
    return os.geteuid() == 0


@contextlib.contextmanager
def mounted_tmpfs(test, path, options):
    """A tmpfs on `path` for the length of the block; the test is skipped
    when this user may not mount."""
    if not is_root():
        test.skipTest("mounting a tmpfs needs root")
    os.makedirs(path, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                          capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        test.skipTest("cannot mount a tmpfs here: " + done.stderr.strip())
    try:
        yield path
    finally:
        subprocess.run(["umount", "-l", path], check=False, timeout=30)


def thread_count(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError(f"no thread count for {pid}")


def downloader_pids(app):
    found = []
    for pid in app.child_pids():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
            # The tool check asks yt-dlp for its version at start: not a download.
            if b"yt-dlp" in cmdline and not cmdline.endswith(b"\0--version\0"):
                found.append(pid)
        except OSError:
            pass
    return found


def run_as_unprivileged(app):
    """Makes chmod count for app's orvane: as root it runs as nobody instead
    (root reads whatever the mode says). Call before app.start()."""
    if not is_root():
        return
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise unittest.SkipTest("running as root without setpriv: cannot take read access away")
    wrapper = os.path.join(app.root, "as-nobody")
    with open(wrapper, "w", encoding="ascii") as f:
        f.write(f'#!/bin/sh\nexec {setpriv} --reuid=65534 --regid=65534 --clear-groups -- "{app.binary}" "$@"\n')
    os.chmod(wrapper, 0o755)
    app.binary = wrapper
    for folder, dirs, files in os.walk(app.root):
        for name in [folder, *(os.path.join(folder, n) for n in dirs + files)]:
            os.lchown(name, 65534, 65534)
    os.chmod(app.root, 0o755)


unittest.TestCase.maxDiff = None
