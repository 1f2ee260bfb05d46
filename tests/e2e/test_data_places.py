"""Where orvane keeps its settings, queue, history and preview image: the
user's own folders whatever the working folder, earlier files found in the
working folder and copied once, the portable marker, --data-dir, and the
command line that starts nothing.

The user is the one Orvane of each case: HOME in its own scratch folder and
no XDG_* variables, so the folders are the defaults below that home.
"""

import json
import os
import shutil
import subprocess
import unittest

from orvane_e2e import PORT, Orvane, SiteTestCase, orvane_process


def read(path):
    with open(path, "rb") as f:
        return f.read()


def project_version():
    """The version in the project's CMakeLists.txt, the one place it is written."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
        return next(line for line in f if line.startswith("project(")).split("VERSION ")[1].split()[0]


def tree(folder):
    """{relative path: bytes} of every file below folder."""
    found = {}
    for parent, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder)] = read(path)
    return found


class DataPlacesCase(SiteTestCase):

    def setUp(self):
        self.app = Orvane()
        self.addCleanup(self.app.cleanup)
        self.config = os.path.join(self.app.home, ".config", "orvane")
        self.state = os.path.join(self.app.home, ".local", "state", "orvane")
        self.cache = os.path.join(self.app.home, ".cache", "orvane")

    def start_in(self, folder, arguments):
        os.makedirs(folder, exist_ok=True)
        self.app.workdir = folder
        self.app.arguments = arguments
        self.app.start()

    def stop(self):
        self.assertEqual(self.app.shutdown(), 0)

    def download(self, folder):
        """One MP3 download into folder: the settings remember the folder,
        the history records it."""
        status, _, body = self.app.post_form("/submit", {
            "url": self.site.url + "/audio-nothumb.html", "save_path": folder, "format": "mp3",
            "embed_art": "no", "quality": "720"}, timeout=120)
        self.assertEqual(status, 200)
        self.assertIn(b"Saved", body, self.app.log_text())

    def page_folder_is(self, folder):
        _, _, page = self.app.get("/")
        self.assertIn(('value="' + folder + '"').encode(), page)

    def history_titles(self):
        return [entry["title"] for entry in json.loads(self.app.get("/history")[2])["entries"]]

    def notice(self):
        return json.loads(self.app.get("/queue")[2])["notice"]


class UserFoldersTest(DataPlacesCase):

    def test_two_working_folders_find_the_same_settings_queue_and_history(self):
        first, second = (os.path.join(self.app.root, name) for name in ("first", "second"))
        saved_to = self.app.new_folder()
        self.start_in(first, [])
        self.download(saved_to)
        # The preview image goes to the cache folder, and at exit it goes.
        status, _, body = self.app.post_form("/fetch-preview", {"url": self.site.url + "/audio.html"})
        self.assertEqual(json.loads(body), {"success": True, "title": "Short Song", "uploader": "", "duration": None})
        self.assertTrue(os.path.isfile(os.path.join(self.cache, "download_preview_temp.jpg")))
        self.stop()
        self.assertEqual(os.listdir(self.cache), [])
        self.assertEqual(sorted(os.listdir(self.config)), ["config.json"])
        self.assertLessEqual({"queue.json", "history.json"}, set(os.listdir(self.state)))
        self.assertEqual(os.listdir(first), [])

        self.start_in(second, [])
        self.page_folder_is(saved_to)
        # The page's About line carries the version.
        self.assertIn(('id="about-line">Orvane ' + project_version() + "<").encode(), self.app.get("/")[2])
        self.assertEqual(self.history_titles(), ["Bare Song"])
        self.assertIsNone(self.notice())
        self.stop()
        self.assertEqual(os.listdir(second), [])

    def test_earlier_files_are_copied_once_and_the_page_says_so(self):
        earlier = os.path.join(self.app.root, "earlier")
        first_folder, later_folder = self.app.new_folder(), self.app.new_folder()
        # An earlier version: everything in the working folder, as
        # --data-dir with that folder keeps it.
        self.start_in(earlier, None)
        self.download(first_folder)
        self.stop()
        os.makedirs(os.path.join(earlier, "queue-info"))
        with open(os.path.join(earlier, "queue-info", "q1.info.json"), "w") as f:
            f.write("{}")
        originals = tree(earlier)
        self.assertLessEqual({"config.json", "queue.json", "history.json"}, set(originals))

        self.start_in(earlier, [])
        notice = self.notice()
        self.assertIn("copied", notice)
        self.assertIn(earlier, notice)
        self.assertIn(self.config, notice)
        self.page_folder_is(first_folder)
        self.assertEqual(self.history_titles(), ["Bare Song"])
        self.assertEqual(read(os.path.join(self.config, "config.json")), originals["config.json"])
        self.download(later_folder)
        self.stop()
        self.assertEqual(tree(earlier), originals)

        # Once only: the user's own files are not replaced by the earlier ones.
        self.start_in(earlier, [])
        self.assertIsNone(self.notice())
        self.page_folder_is(later_folder)
        self.assertEqual(self.history_titles(), ["Bare Song", "Bare Song"])
        self.stop()

    def test_a_folder_that_cannot_be_made_is_named_on_the_page(self):
        # A file where the settings folder's parent should be: no folder can
        # be made there, whoever runs the test.
        with open(os.path.join(self.app.root, "not-a-folder"), "w") as f:
            f.write("x")
        blocked = os.path.join(self.app.root, "not-a-folder", "orvane")
        self.app.env["XDG_CONFIG_HOME"] = self.app.env["XDG_CACHE_HOME"] = os.path.dirname(blocked)
        self.start_in(os.path.join(self.app.root, "work"), [])
        notice = self.notice()
        self.assertIn("Orvane cannot keep its settings in " + blocked, notice)
        # A preview that cannot be kept says why.
        status, _, body = self.app.post_form("/fetch-preview", {"url": self.site.url + "/audio.html"})
        self.assertEqual(json.loads(body), {
            "success": False, "error": "The preview image cannot be saved: the folder " + blocked + " is missing.",
            "details": None, "action": None})
        self.stop()


class ChosenFolderTest(DataPlacesCase):

    def set_cookies(self):
        status, _, _ = self.app.post_form("/cookies-setting", {"cookies_from": "firefox"})
        self.assertEqual(status, 200)

    def test_data_dir_and_the_portable_marker(self):
        program = os.path.join(self.app.root, "program")
        os.makedirs(program)
        shutil.copy2(self.app.binary, os.path.join(program, "orvane"))
        self.app.binary = os.path.join(program, "orvane")
        work = os.path.join(self.app.root, "work")
        cases = (
            # (marker beside the program, arguments, where config.json lands)
            (False, ["--data-dir", "data"], os.path.join(work, "data")),
            (True, [], program),
            (True, ["--data-dir=" + os.path.join(self.app.root, "given")], os.path.join(self.app.root, "given")),
        )
        for marker, arguments, expected in cases:
            with self.subTest(marker=marker, arguments=arguments):
                if marker:
                    open(os.path.join(program, "portable"), "w").close()
                self.start_in(work, arguments)
                self.set_cookies()
                self.stop()
                self.assertTrue(os.path.isfile(os.path.join(expected, "config.json")))
                os.remove(os.path.join(expected, "config.json"))
                self.assertFalse(os.path.exists(self.config))
                self.assertFalse(os.path.exists(os.path.join(work, "config.json")))


class CommandLineTest(unittest.TestCase):
    """Answered at once: no server, no browser, no file."""

    def test_help_version_and_unknown_options(self):
        app = Orvane()
        self.addCleanup(app.cleanup)
        version = project_version()
        cases = (
            (["--help"], 0, "Usage: orvane", ""),
            (["-h"], 0, "--data-dir FOLDER", ""),
            (["--version"], 0, "Orvane " + version + "\n", ""),
            (["--data-dir", app.workdir, "--version"], 0, "Orvane " + version + "\n", ""),
            (["--bogus"], 2, "", "Unknown option: --bogus\nUsage: orvane"),
            (["--data-dir"], 2, "", "--data-dir needs a folder."),
            (["--version", "--get-deno"], 2, "", "cannot be combined"),
        )
        for arguments, code, out, err in cases:
            with self.subTest(arguments=arguments):
                done = subprocess.run([app.binary, *arguments], cwd=app.workdir, env=app.env,
                                      capture_output=True, text=True, timeout=20)
                self.assertEqual(done.returncode, code, done.stderr)
                for stream, expected in ((done.stdout, out), (done.stderr, err)):
                    if expected:
                        self.assertIn(expected, stream)
                    else:
                        self.assertEqual(stream, "")
                self.assertFalse(orvane_process.port_answers(PORT))
        self.assertEqual(os.listdir(app.workdir), [])
        self.assertEqual(os.listdir(app.home), [])
        self.assertFalse(os.path.exists(app.browser_log))


if __name__ == "__main__":
    unittest.main()
