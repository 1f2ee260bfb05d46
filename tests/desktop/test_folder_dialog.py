"""GET /select-folder against the real GTK dialog on a private X server with
a real window manager (openbox), answered by keyboard through xdotool.
"""

import json
import os
import shutil
import tempfile
import threading
import unittest

from desktop_session import (DIALOG_TITLE, BrowserStandIn, Display, Orvane, SessionBus,
                             WindowManager, json_body, wait_for)


class PendingRequest:
    """GET /select-folder on a thread of its own; the dialog holds it open."""

    def __init__(self, orvane, route="/select-folder"):
        self.result = None
        self.thread = threading.Thread(target=self._run, args=(orvane, route), daemon=True)
        self.thread.start()

    def _run(self, orvane, route):
        self.result = orvane.request("GET", route, timeout=60)

    def answer(self, timeout=15):
        self.thread.join(timeout)
        if self.thread.is_alive():
            raise AssertionError("/select-folder did not answer")
        return self.result


class FolderDialogTest(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        # A keyboard with é and ö on keys of their own (Swiss German): for a
        # letter missing from the keyboard xdotool maps a spare key on the
        # fly, and the key press can reach GTK before the new mapping does.
        self.display.run("setxkbmap", "-layout", "ch")
        self.wm = WindowManager(self.display)
        self.addCleanup(self.wm.close)
        self.bus = SessionBus()
        self.addCleanup(self.bus.close)
        self.orvane = Orvane({**self.display.env(), **self.bus.env()})
        self.addCleanup(self.orvane.close)
        self.folders = tempfile.mkdtemp(prefix="orvane-pick-")
        self.addCleanup(shutil.rmtree, self.folders, True)

    def dialogs(self, count):
        return wait_for(lambda: (lambda w: w if len(w) == count else None)(
            self.display.windows_named(DIALOG_TITLE)), 15, what="%d dialog(s)" % count)

    def keys(self, window, *keys):
        self.display.run("xdotool", "windowactivate", "--sync", window)
        self.display.run("xdotool", "key", "--delay", "50", *keys)

    def choose(self, window, folder):
        # Leave the "Recent" view first: there the typed location is not taken.
        self.keys(window, "alt+Home", "ctrl+l")
        self.display.run("xdotool", "type", "--delay", "10", folder)
        self.keys(window, "Return")

    def test_dialog_comes_up_in_front_of_the_browser_with_the_focus(self):
        browser = BrowserStandIn(self.display, self.bus)
        self.addCleanup(browser.close)
        # The user works in the browser: it is active and gets a fresh
        # user time, the case in which a window manager keeps new windows
        # of other programs from taking the focus.
        self.display.run("xdotool", "windowactivate", "--sync", browser.window)
        self.display.run("xdotool", "mousemove", "--window", browser.window, "300", "300",
                         "click", "1")
        wait_for(lambda: self.wm.active_window() == browser.window, 5, what="the browser focus")

        pending = PendingRequest(self.orvane)
        [dialog] = self.dialogs(1)
        wait_for(lambda: self.wm.active_window() == dialog, 5, what="the dialog to take the focus")
        stacking = self.wm.stacking()
        self.assertGreater(stacking.index(dialog), stacking.index(browser.window))
        state = self.display.run("xprop", "-id", dialog, "_NET_WM_STATE").stdout
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.display.screenshot("folder-dialog.png")

        # Clicking the browser again does not bury the dialog.
        self.display.run("xdotool", "mousemove", "--window", browser.window, "50", "650",
                         "click", "1")
        stacking = self.wm.stacking()
        self.assertGreater(stacking.index(dialog), stacking.index(browser.window))
        self.keys(dialog, "Escape")
        self.assertEqual(json_body(pending.answer()[1]), {"path": None})

    def test_typed_folder_is_the_answer_and_escape_answers_null(self):
        folder = os.path.join(self.folders, "Mes vidéos d'été")
        os.mkdir(folder)

        pending = PendingRequest(self.orvane)
        [window] = self.dialogs(1)
        self.choose(window, folder)
        status, body = pending.answer()
        self.assertEqual(status, 200)
        self.assertEqual(json_body(body), {"path": folder})
        wait_for(lambda: not self.display.windows_named(DIALOG_TITLE), 5, what="the dialog to close")

        pending = PendingRequest(self.orvane)
        [window] = self.dialogs(1)
        self.keys(window, "Escape")
        status, body = pending.answer()
        self.assertEqual(status, 200)
        self.assertEqual(json_body(body), {"path": None})

    def test_dialog_opens_in_the_remembered_folder(self):
        remembered = os.path.join(self.folders, "Gespeichert")
        os.makedirs(os.path.join(remembered, "Unterordner"))
        with open(os.path.join(self.orvane.workdir, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"default_path": remembered}, f)
        pending = PendingRequest(self.orvane)
        [window] = self.dialogs(1)
        # A name typed straight away is taken in the remembered folder.
        self.keys(window, "ctrl+l")
        self.display.run("xdotool", "type", "--delay", "10", "Unterordner")
        self.keys(window, "Return")
        status, body = pending.answer()
        self.assertEqual((status, json_body(body)),
                         (200, {"path": os.path.join(remembered, "Unterordner")}))

    def test_two_dialogs_at_once_each_answer_their_own_request(self):
        folder = os.path.join(self.folders, "zweiter ördner")
        os.mkdir(folder)
        first, second = PendingRequest(self.orvane), PendingRequest(self.orvane)
        windows = self.dialogs(2)
        # Side by side for the screenshot; the window manager put one over the other.
        for window, x in zip(windows, ("0", "640")):
            self.display.run("xdotool", "windowsize", "--sync", window, "630", "600")
            self.display.run("xdotool", "windowmove", "--sync", window, x, "100")
        self.display.screenshot("two-folder-dialogs.png")

        self.keys(windows[0], "Escape")
        wait_for(lambda: (first.result or second.result), 15, what="one answer")
        # The answered dialog goes away, the other one stays.
        wait_for(lambda: self.display.windows_named(DIALOG_TITLE) == [windows[1]], 5,
                 what="only the second dialog to be left")
        # The other request is still held by the dialog that is still open.
        self.assertTrue(first.result is None or second.result is None)

        self.choose(windows[1], folder)
        answers = [first.answer(), second.answer()]
        self.assertEqual(sorted((status, json_body(body)["path"] or "") for status, body in answers),
                         [(200, ""), (200, folder)])


class CookiesFileDialogTest(unittest.TestCase):
    """GET /select-cookies-file: the same dialog choosing a file."""

    TITLE = "Select a cookies.txt File"
    setUp = FolderDialogTest.setUp
    keys = FolderDialogTest.keys

    def test_typed_file_is_the_answer_and_escape_answers_null(self):
        # (what to type, the answer, config.json before): a full path, or a
        # name taken in the folder of the file chosen before.
        jar = os.path.join(self.folders, "Kekse d'été", "cookies.txt")
        os.makedirs(os.path.dirname(jar))
        with open(jar, "w", encoding="ascii") as f:
            f.write("# Netscape HTTP Cookie File\n")
        config = os.path.join(self.orvane.workdir, "config.json")
        for typed, expected, before in ((jar, jar, None),
                                        ("cookies.txt", jar, {"cookies_from": "file:" + jar})):
            with self.subTest(typed=typed):
                if before:
                    with open(config, "w", encoding="utf-8") as f:
                        json.dump(before, f)
                pending = PendingRequest(self.orvane, "/select-cookies-file")
                [window] = wait_for(lambda: self.display.windows_named(self.TITLE) or None, 15,
                                    what="the file dialog")
                self.keys(window, "ctrl+l")
                self.display.run("xdotool", "type", "--delay", "10", typed)
                self.keys(window, "Return")
                status, body = pending.answer()
                self.assertEqual((status, json_body(body)), (200, {"path": expected}))
                wait_for(lambda: not self.display.windows_named(self.TITLE), 5, what="the dialog to close")

        pending = PendingRequest(self.orvane, "/select-cookies-file")
        [window] = wait_for(lambda: self.display.windows_named(self.TITLE) or None, 15, what="the file dialog")
        self.keys(window, "Escape")
        self.assertEqual(json_body(pending.answer()[1]), {"path": None})


if __name__ == "__main__":
    unittest.main()
