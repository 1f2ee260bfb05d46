#!/usr/bin/env python3
"""orvane.exe on a Wine desktop: a private Xvfb display and a Wine prefix of
its own (booted on that display, so Wine's tray and dialogs live there).
Keys and clicks are XTEST events from xdotool: a key sent to one window can
stick in Wine.

- Tray: Wine shows icons in its own "Wine System Tray" window when no tray
  host runs. The icon is checked by its colour, the tooltip by a screenshot
  (Wine's tooltip text cannot be read from outside) and by a window coming
  up under the pointer; a left click opens the page ("Open Orvane", seen
  through a stand-in browser registered with the prefix), and the last
  menu item ends the program with 0.
- Folder dialog: its title, a chosen folder and Cancel giving null.

    test_wine_desktop.py ORVANE_EXE RUN_FOLDER
"""
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

from wine_support import boot_prefix, end_prefix, request, wait_listening, winpath
import orvane_process  # noqa: E402  (tests/support is on sys.path through wine_support)
from x_server import XServer  # noqa: E402

ORVANE_EXE = RUN_FOLDER = None
TITLE = "Select Download Destination Folder"


def wait_for(condition, timeout, what):
    # Each look takes a screenshot or a walk of the windows: not too often.
    return orvane_process.wait_for(condition, timeout, what, interval=0.2)


class WineDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.abspath(RUN_FOLDER)
        shutil.rmtree(cls.root, ignore_errors=True)
        os.makedirs(cls.root)
        cls.xvfb = XServer("-screen", "0", "1280x800x24", "-nolisten", "tcp")
        cls.env = dict(os.environ, DISPLAY=cls.xvfb.name, WINEPREFIX=os.path.join(cls.root, "prefix"),
                       WINEDEBUG="-all")
        boot_prefix(cls.env)
        # Wine hands web addresses to this program of the host, which notes them.
        cls.browser_log = os.path.join(cls.root, "browser.log")
        browser = os.path.join(cls.root, "browser.sh")
        with open(browser, "w", encoding="ascii") as f:
            f.write(f'#!/bin/sh\necho "$1" >> "{cls.browser_log}"\n')
        os.chmod(browser, 0o755)
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers",
                        "/t", "REG_SZ", "/d", browser, "/f"], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        end_prefix(cls.env)
        cls.xvfb.close()

    def setUp(self):
        self.orvane = subprocess.Popen(["wine", ORVANE_EXE, "--data-dir", "."], cwd=self.root, env=self.env,
                                       stdout=subprocess.DEVNULL)
        wait_listening(self.orvane, 30)

    def tearDown(self):
        if self.orvane.poll() is None:
            try:
                request("/shutdown-server", {}, timeout=10)
            except OSError:
                pass  # never answered
            self.orvane.wait(timeout=30)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout

    def windows(self):
        return set(self.xdotool("search", "--onlyvisible", "--name", ".*").split())

    def screenshot(self, name):
        path = os.path.join(self.root, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)
        return path

    def pixel(self, screenshot, x, y):
        out = subprocess.run(["convert", screenshot, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:"],
                             capture_output=True, text=True, check=True).stdout
        return out.split()[-2].lower() if "#" in out else out  # "#2C3E50" style

    def browser_opened(self):
        try:
            with open(self.browser_log, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_tray_icon_colour_tooltip_open_and_exit_items(self):
        tray = wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", "Wine System Tray").split(),
                        30, "Wine's tray window")
        geometry = self.xdotool("getwindowgeometry", "--shell", tray[0])
        place = dict(line.split("=") for line in geometry.split())
        x, y = int(place["X"]), int(place["Y"])
        # The first icon slot, a little inside its edge.
        icon_x, icon_y = x + 9, y + 9
        wait_for(lambda: self.pixel(self.screenshot("tray"), icon_x, icon_y) == "#2c3e50", 30,
                 "the tray icon in #2c3e50")

        before = self.windows()
        self.xdotool("mousemove", str(icon_x), str(icon_y))
        wait_for(lambda: self.windows() - before, 10, "a tooltip to come up")
        self.screenshot("tray-tooltip")  # shows "Orvane"

        # The page opens once at start; a left click opens it again.
        opened = wait_for(lambda: len(self.browser_opened()) >= 1 and self.browser_opened(), 30,
                          "the browser's first opening")
        self.xdotool("click", "1")
        wait_for(lambda: len(self.browser_opened()) == len(opened) + 1, 30, "a left click to open the page")
        # Wine hands the address on with a slash for the path.
        self.assertEqual({line.rstrip("/") for line in self.browser_opened()}, {"http://127.0.0.1:5000"})

        self.xdotool("click", "3")
        time.sleep(1)
        self.screenshot("tray-menu")  # "Open Orvane" in bold first, "Exit Orvane" last
        # Up from no selection is the last item.
        self.xdotool("key", "Up", "Return")
        self.assertEqual(self.orvane.wait(timeout=30), 0)

    def select_folder(self, answer):
        reply = {}

        def ask():
            status, body = request("/select-folder", timeout=120)
            if status == 200:
                reply["json"] = json.loads(body)

        asking = threading.Thread(target=ask)
        asking.start()
        wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", "^" + TITLE + "$").split(), 30,
                 "a window titled " + TITLE)
        time.sleep(0.5)
        answer()
        asking.join(timeout=60)
        return reply.get("json")

    def test_folder_dialog_chosen_folder_and_cancel(self):
        # ASCII: xdotool's keymap changes for other letters reach Wine too
        # late and get dropped. Non-ASCII folders are covered by the
        # download runs of test_orvane_exe.py.
        chosen = os.path.join(self.root, "Chosen folder")
        os.makedirs(chosen)
        windows_path = winpath(chosen)

        def choose():
            self.xdotool("type", "--delay", "20", windows_path)
            time.sleep(0.3)
            self.xdotool("key", "Return")  # into the folder
            time.sleep(1)
            self.xdotool("key", "Return")  # and take it

        self.assertEqual(self.select_folder(choose), {"path": windows_path})
        self.assertEqual(self.select_folder(lambda: self.xdotool("key", "Escape")), {"path": None})

    def test_zz_a_download_that_ends_shows_the_tray_notice(self):
        # Last: it starts Wine's desktop (explorer.exe, which holds the tray)
        # again with the tray's trace on, so that the notice shows there.
        # Wine cannot show the Windows 10/11 toast made of it, the Action
        # Center, nor the click on it.
        self.orvane.kill()
        self.orvane.wait(timeout=30)
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)
        trace_path = os.path.join(self.root, "systray-trace.txt")
        with open(trace_path, "w") as trace:
            self.orvane = subprocess.Popen(["wine", ORVANE_EXE], cwd=self.root,
                                           env=dict(self.env, WINEDEBUG="+systray"),
                                           stdout=subprocess.DEVNULL, stderr=trace)
        wait_listening(self.orvane, 30)

        def traced():
            with open(trace_path, errors="replace") as f:
                return f.read()
        # The icon is up before anything is said through it.
        wait_for(lambda: "add_to_standalone_tray" in traced(), 30, "the tray icon")
        # No yt-dlp.exe here: the download fails at once, and that end is told.
        status, _ = request("/queue", {"url": "http://127.0.0.1:9/clip.html", "format": "mp3",
                                       "save_path": winpath(os.path.join(self.root, "out"))})
        self.assertEqual(status, 200)
        # NIF_INFO is 0x10: the balloon's text and title, nothing else changed.
        wait_for(lambda: "modify_icon id=0x1" in traced() and " flags=10\n" in traced(), 30,
                 "the tray notice (NIM_MODIFY with NIF_INFO) in Wine's tray trace")
        # The process carries the id the Start-menu shortcut has.
        self.assertIn('SetCurrentProcessExplicitAppUserModelID L"Orvane.Orvane"', traced())


if __name__ == "__main__":
    ORVANE_EXE, RUN_FOLDER = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
